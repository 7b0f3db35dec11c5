#pragma once

#include <QString>
#include <chrono>

class QObject;
class QWebEngineProfile;

// The engine's profile as far as its storage goes: off the record when storagePath is empty
// (nothing written to disk), else one whose cookies (session cookies too) and page storage live
// in storagePath. The HTTP cache stays in memory either way, and the user agent names the
// engine's Chrome without the toolkit's token.
QWebEngineProfile* NewProfileStorage(QObject* parent, const QString& storagePath);

// Leaves every account at once: every cookie of the profile goes, session cookies included,
// with the visited links. What the pages stored goes with the folder when the run ends.
void ForgetProfileLogins(QWebEngineProfile& profile);

// How long the end of a run waits at most for the engine to write the kept cookies.
inline constexpr std::chrono::milliseconds kCookieWriteWait{5000};

// Deletes the profile (its pages must be gone). With storage, returns once the engine has
// written its cookie database and closed it, at most `wait`: the engine writes the cookies of a
// run only when the profile goes, on threads that its own shutdown does not always wait for, so
// a login made just before the end could otherwise be lost.
void DeleteProfileStorage(QWebEngineProfile* profile,
                          std::chrono::milliseconds wait = kCookieWriteWait);
