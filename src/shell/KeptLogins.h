#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QLockFile;

// Logins made in the window (gov.br, a portal's own) outlive the run, so that the next lookup of
// the working day needs none. They are kept in a private folder of the user's and forgotten after
// a day's work without a lookup, on the user's or support's request, or when the administrator
// turns keeping off.

// How long kept logins last without a lookup.
inline constexpr std::chrono::hours kLoginLifetime{12};

// Below this much free space the engine's databases could not be written safely: the run stays
// off the record instead.
inline constexpr qint64 kMinimumFreeBytes = 16 * 1024 * 1024;

// The engine's name for the profile that keeps logins. Before it is given its folder, the engine
// writes a file of preferences in its default place for that name (see KeptLogins).
inline constexpr char kEngineStorageName[] = "logins";

// The administrator's setting for the machine.
inline constexpr char kAdminSettingsPath[] = "/etc/quarvel/logins.conf";

struct AdminLoginsSetting
{
    bool keep = true;
    // What could not be understood (the setting then counts as off); empty when all was clear.
    QString problem;
};

// The file's text: lines "keep-logins = yes|no" (also true/false, on/off, 1/0), blank lines and
// "#" comments. A line that cannot be understood turns keeping off: the administrator meant to
// say something, and not keeping is the safe reading.
AdminLoginsSetting ParseAdminLoginsSetting(QByteArrayView text);
// The file at path; a missing file means keeping stays on.
AdminLoginsSetting ReadAdminLoginsSetting(const QString& path);

// Whether logins whose last lookup was at lastLookup are forgotten at now. No known lookup
// counts as expired; so does a lookup as far in the future as the lifetime (a clock put back).
bool LoginsExpired(const std::optional<QDateTime>& lastLookup, const QDateTime& now);

// The folder and its files; nothing here touches the disk.
//   ROOT/            owner only (0700)
//   ROOT/lock        held by the one process that uses the kept logins
//   ROOT/last-lookup its modification time is the last lookup's
//   ROOT/engine/     the engine's storage; between runs only cookies and the pages' storage
//   ROOT/a1-file     the path of the A1 certificate file opened last (the path alone)
// Whatever the folder holds but the lock is forgotten with the logins.
class KeptLoginsFolder
{
public:
    explicit KeptLoginsFolder(QString root) : m_root(std::move(root)) {}
    // "quarvel" under the XDG data home ($XDG_DATA_HOME, else ~/.local/share).
    static KeptLoginsFolder Default();

    QString root() const { return m_root; }
    QString lockPath() const { return m_root + QStringLiteral("/lock"); }
    QString lastLookupPath() const { return m_root + QStringLiteral("/last-lookup"); }
    QString enginePath() const { return m_root + QStringLiteral("/engine"); }
    QString certificateFilePath() const { return m_root + QStringLiteral("/a1-file"); }

private:
    QString m_root;
};

// The kept logins of one run: either this process holds the folder (kept) or it runs off the
// record, and why. When destroyed it keeps only what logins need of the engine's storage, or
// forgets all when that was asked for, and releases the folder: destroy it only once the engine
// has shut down.
class KeptLogins
{
public:
    // Makes the folder private, takes it for this process, forgets what has expired or what the
    // administrator no longer allows. Never fails: a folder that cannot be used means off the
    // record. strayEnginePath: where the engine writes for a profile named kEngineStorageName
    // before it is given its folder; removed at the start and at the end of a run that keeps
    // logins.
    static std::unique_ptr<KeptLogins> Open(const KeptLoginsFolder& folder,
                                            const AdminLoginsSetting& admin, const QDateTime& now,
                                            const QString& strayEnginePath = QString());
    // Off the record, for a run that keeps nothing (and for tests).
    static std::unique_ptr<KeptLogins> OffTheRecord(const QString& why);
    ~KeptLogins();
    KeptLogins(const KeptLogins&) = delete;
    KeptLogins& operator=(const KeptLogins&) = delete;

    bool kept() const { return m_lock != nullptr; }
    // The engine's storage folder; empty off the record.
    QString enginePath() const;
    // Why this run is off the record; empty when it keeps logins or when nothing needs saying.
    QString offTheRecordReason() const { return m_reason; }

    // A lookup happened at now: the logins last another lifetime from here.
    void MarkLookup(const QDateTime& now);
    // The user asked to leave every account: nothing of this run's logins is kept. The folder is
    // emptied when this is destroyed, after the engine; a run that ends before that (a crash)
    // leaves no lookup marked, so the next run forgets all the same.
    void ForgetAtEnd();
    bool forgetting() const { return m_forget; }

    // The A1 certificate file (.pfx, .p12) last opened with its password, so that the next
    // lookup asks only for the password. Only its path is kept, never the password or the key.
    // Empty off the record, once the logins are being forgotten, and when that file is gone.
    QString KeptCertificateFile() const;
    // path was opened with its password; nothing is written off the record or when forgetting.
    void KeepCertificateFile(const QString& path);

private:
    KeptLogins(KeptLoginsFolder folder, std::unique_ptr<QLockFile> lock, QString reason);

    KeptLoginsFolder m_folder;
    QString m_strayEnginePath;
    std::unique_ptr<QLockFile> m_lock;
    QString m_reason;
    bool m_forget = false;
};

// quarvel --forget-logins: forgets every kept login at once. exitCode 0 when nothing is kept any
// more (also when there was nothing), 1 when they could not be forgotten (another Quarvel runs,
// or the folder cannot be written); message says which, for standard error.
struct ForgetLoginsOutcome
{
    int exitCode = 0;
    QString message;
};
ForgetLoginsOutcome ForgetKeptLogins(const KeptLoginsFolder& folder);

// The kept logins of the program's run: the administrator's setting, the user's folder and the
// time now. Says on standard error why the run is off the record.
std::unique_ptr<KeptLogins> OpenRunLogins();
