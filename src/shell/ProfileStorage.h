#pragma once

#include <QString>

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
