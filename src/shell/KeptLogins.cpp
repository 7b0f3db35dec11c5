/*
 * Keeps web logins across runs in a private per-user folder, and decides at start whether this run
 * keeps them at all. Open checks the administrator's setting, makes the folder owner-only, takes
 * its lock, wipes expired state and prunes the engine's folder; any failure returns an
 * off-the-record object carrying a reason instead of an error. The lock held by the returned
 * object is what makes the run one that keeps logins, and MarkLookup, the certificate-path methods
 * and the destructor act only while it is held. ForgetKeptLogins takes the same lock to empty the
 * folder from outside a running window.
 */
#include "shell/KeptLogins.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Callers pass errno straight away, before any other call can change it.
QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates path and its missing parents, each owner only (as the XDG rules ask for the data
// home). An empty result means done; otherwise what failed.
QString MakePrivatePath(const QString& path)
{
    // Walks the cleaned path from the root one component at a time. For
    // "/home/u/.local/share/quarvel" it tries mkdir on "/home", then "/home/u", and so on, each
    // with 0700 (further narrowed by the umask). Components that already exist (EEXIST) keep their
    // modes, so only folders made here are private. The result is always absolute, because current
    // starts with '/'.
    const QStringList parts = QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot create %1: %2").arg(current, SystemError(errno));
    }
    return {};
}

// The folder must be a real folder of this user's, reachable by nobody else.
QString MakeOwnerOnly(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {};
    // lstat rather than stat, so a symlink at path is seen as a link and rejected by the folder
    // check instead of being followed.
    if (::lstat(native.constData(), &info) != 0)
        return QStringLiteral("cannot use %1: %2").arg(path, SystemError(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    // Only group or other bits trigger the chmod. For example, 0755 & 077 = 055, so the folder
    // becomes 0700, while a folder already at 0700 is left untouched.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QStringLiteral("cannot make %1 private: %2").arg(path, SystemError(errno));
    return {};
}

bool IsTrue(QByteArrayView value)
{
    // The parser lowercases values first, so "YES" or "On" match too. A value in neither list is
    // an error line, not a default.
    return value == "yes" || value == "true" || value == "on" || value == "1";
}

bool IsFalse(QByteArrayView value)
{
    return value == "no" || value == "false" || value == "off" || value == "0";
}

// Everything of the kept logins goes, the lock (the folder's owner) excepted: the engine's
// storage, the last lookup, and any other file of kept state beside them.
bool Wipe(const KeptLoginsFolder& folder)
{
    // Only the file name is compared, since every entry is a direct child of root.
    const QFileInfo lock(folder.lockPath());
    bool done = true;
    const QFileInfoList entries =
        QDir(folder.root())
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == lock.fileName())
            continue;
        // A symlinked folder is removed as a link rather than followed, so nothing outside root is
        // deleted.
        if (entry.isDir() && !entry.isSymLink())
            done = QDir(entry.filePath()).removeRecursively() && done;
        else
            done = QFile::remove(entry.filePath()) && done;
    }
    return done;
}

// What a login needs of the engine's storage: cookies, and the pages' local storage and
// databases. The rest of what the engine writes there (history, visited links, icons, its
// network state, its preferences, session storage) is no login and is not kept.
bool IsLoginStorage(const QString& name)
{
    // Names are matched exactly, case included, and only at the top level of the engine's folder.
    static const QStringList kept{QStringLiteral("Cookies"), QStringLiteral("Cookies-journal"),
                                  QStringLiteral("Local Storage"), QStringLiteral("IndexedDB")};
    return kept.contains(name);
}

// Run only while the engine does not use the folder.
void KeepOnlyLoginStorage(const QString& enginePath)
{
    // Failures are ignored: a leftover entry is simply tried again at the next prune, at the start
    // or the end of a run.
    const QDir engine(enginePath);
    const QFileInfoList entries =
        engine.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (IsLoginStorage(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// The engine's preferences file in its default place, and the folders made for it alone.
void RemoveStray(const QString& strayEnginePath)
{
    // Covers the empty default argument and a path that was never created.
    if (strayEnginePath.isEmpty() || !QFileInfo(strayEnginePath).isDir())
        return;
    QDir(strayEnginePath).removeRecursively();
    // Its parents ("QtWebEngine", the application's folder) go only when nothing else is there.
    QDir parent = QFileInfo(strayEnginePath).dir();
    // At most two levels up. After the stray folder goes, its parent is removed if empty; then,
    // only if that worked and the next parent is empty too, that one. cdUp moves to the
    // grandparent before rmdir removes the child by name.
    for (int level = 0; level < 2 && parent.isEmpty(); ++level) {
        const QString name = parent.dirName();
        parent.cdUp();
        parent.rmdir(name);
    }
}

std::optional<QDateTime> LastLookup(const KeptLoginsFolder& folder)
{
    const QFileInfo mark(folder.lastLookupPath());
    // No mark file gives nullopt, which LoginsExpired counts as expired.
    if (!mark.isFile())
        return std::nullopt;
    return mark.lastModified();
}

QString LockFailure(QLockFile& lock, const QString& path)
{
    // LockFailedError means a live process holds the lock. Any other error, such as no permission
    // to create the lock file, is reported as the folder not being writable.
    if (lock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString app;
        // When the holder's details cannot be read, the message simply has no process number.
        if (lock.getLockInfo(&pid, &host, &app))
            return QStringLiteral("kept logins are in use by another Quarvel (process %1)")
                .arg(pid);
        return QStringLiteral("kept logins are in use by another Quarvel");
    }
    return QStringLiteral("cannot write in %1").arg(path);
}

} // namespace

// Stops at the first line it cannot understand, so a later valid line cannot turn keeping back on.
// Otherwise the last line wins: "keep-logins=no" then "keep-logins=yes" leaves keep true. Empty
// text keeps the default (on, no problem).
AdminLoginsSetting ParseAdminLoginsSetting(QByteArrayView text)
{
    AdminLoginsSetting setting;
    int number = 0;
    for (QByteArrayView line : QByteArray(text.data(), text.size()).split('\n')) {
        // Blank and comment lines are counted too, so number matches the line in the file.
        ++number;
        // A '#' anywhere ends the line, even inside a value.
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line = line.first(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf('=');
        // A line without '=' gets an empty key and falls through to the error branch. Keys and
        // values are lowercased, so "Keep-Logins = ON" is accepted.
        const QByteArray key =
            equals < 0 ? QByteArray() : line.first(equals).trimmed().toByteArray().toLower();
        const QByteArray value =
            equals < 0 ? QByteArray() : line.sliced(equals + 1).trimmed().toByteArray().toLower();
        if (key == "keep-logins" && IsTrue(value)) {
            setting.keep = true;
        } else if (key == "keep-logins" && IsFalse(value)) {
            setting.keep = false;
        } else {
            // Reset even if an earlier line had turned keeping on.
            setting.keep = false;
            setting.problem = QStringLiteral("line %1 not understood: %2")
                                  .arg(number)
                                  .arg(QString::fromUtf8(line.data(), line.size()));
            return setting;
        }
    }
    return setting;
}

AdminLoginsSetting ReadAdminLoginsSetting(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // An unreadable file turns keeping off, with the reason as the problem.
    if (!file.open(QIODevice::ReadOnly))
        return {false, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    // Only the first 64 KiB are read; anything after that is never parsed.
    AdminLoginsSetting setting = ParseAdminLoginsSetting(file.read(64 * 1024));
    if (!setting.problem.isEmpty())
        setting.problem = path + QStringLiteral(": ") + setting.problem;
    return setting;
}

bool LoginsExpired(const std::optional<QDateTime>& lastLookup, const QDateTime& now)
{
    if (!lastLookup || !lastLookup->isValid())
        return true;
    // msecsTo is positive when now is later. With the 12-hour lifetime, a lookup at 08:00 still
    // counts at 19:59 (age 11h59m) and expires at 20:00. A mark dated 12 hours or more ahead gives
    // -age >= 12h and expires too.
    const auto age = std::chrono::milliseconds(lastLookup->msecsTo(now));
    return age >= kLoginLifetime || -age >= kLoginLifetime;
}

KeptLoginsFolder KeptLoginsFolder::Default()
{
    // Qt gives $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    return KeptLoginsFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/quarvel"));
}

KeptLogins::KeptLogins(KeptLoginsFolder folder, std::unique_ptr<QLockFile> lock, QString reason)
    : m_folder(std::move(folder)), m_lock(std::move(lock)), m_reason(std::move(reason))
{}

std::unique_ptr<KeptLogins> KeptLogins::OffTheRecord(const QString& why)
{
    // Empty root and no lock make kept() false, so every member that checks it, the destructor
    // included, does nothing.
    return std::unique_ptr<KeptLogins>(new KeptLogins(KeptLoginsFolder(QString()), nullptr, why));
}

std::unique_ptr<KeptLogins> KeptLogins::Open(const KeptLoginsFolder& folder,
                                             const AdminLoginsSetting& admin, const QDateTime& now,
                                             const QString& strayEnginePath)
{
    const QString root = folder.root();
    const auto offTheRecord = [](const QString& why) {
        return OffTheRecord(QStringLiteral("quarvel: logins are not kept in this run (off the "
                                           "record): ") +
                            why);
    };
    // Refused before anything is created, because MakePrivatePath builds absolute paths from the
    // components.
    if (QFileInfo(root).isRelative())
        return offTheRecord(QStringLiteral("no usable home folder"));

    if (!admin.keep) {
        // What an earlier run kept goes too, when no other Quarvel holds it.
        if (QFileInfo::exists(root)) {
            QLockFile lock(folder.lockPath());
            lock.setStaleLockTime(0);
            // Earlier state is wiped only if the lock is free right now. If another run holds it,
            // its files stay. Either way this run goes off the record, and the lock is released
            // when it leaves scope (Wipe spares the lock file itself).
            if (lock.tryLock(0))
                Wipe(folder);
        }
        // An unreadable or misunderstood setting reports its problem; a clear "no" gets the fixed
        // message.
        return offTheRecord(admin.problem.isEmpty()
                                ? QStringLiteral("turned off by the administrator (%1)")
                                      .arg(QLatin1String(kAdminSettingsPath))
                                : admin.problem);
    }

    if (QString problem = MakePrivatePath(root); !problem.isEmpty())
        return offTheRecord(problem);
    // Runs after MakePrivatePath, because a root that already existed was left as it was: here a
    // link, another user's folder, or an open mode is caught.
    if (QString problem = MakeOwnerOnly(root); !problem.isEmpty())
        return offTheRecord(problem);
    const QStorageInfo storage(root);
    if (storage.isReadOnly())
        return offTheRecord(QStringLiteral("%1 is on a read-only disk").arg(root));
    // When the disk's details cannot be read, the free-space check is skipped rather than failing
    // the run.
    if (storage.isValid() && storage.bytesAvailable() < kMinimumFreeBytes)
        return offTheRecord(QStringLiteral("the disk of %1 is full (%2 KiB free)")
                                .arg(root)
                                .arg(storage.bytesAvailable() / 1024));

    auto lock = std::make_unique<QLockFile>(folder.lockPath());
    // Stale only when the process that took it is gone, however long ago it started.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return offTheRecord(LockFailure(*lock, root));

    // Checked only once the lock is held, so no other run can be using what gets wiped. A wipe
    // that fails leaves the run off the record instead of reusing expired logins.
    if (LoginsExpired(LastLookup(folder), now) && !Wipe(folder))
        return offTheRecord(QStringLiteral("cannot forget the expired logins in %1").arg(root));
    // Created after the wipe, which removes the engine folder along with the rest.
    if (QString problem = MakePrivatePath(folder.enginePath()); !problem.isEmpty())
        return offTheRecord(problem);
    if (QString problem = MakeOwnerOnly(folder.enginePath()); !problem.isEmpty())
        return offTheRecord(problem);
    // Left by a run that ended before it could do this itself.
    KeepOnlyLoginStorage(folder.enginePath());
    RemoveStray(strayEnginePath);
    // The lock moves into the object, which is what makes kept() true. The stray path is stored
    // only here, for the destructor.
    auto logins = std::unique_ptr<KeptLogins>(new KeptLogins(folder, std::move(lock), QString()));
    logins->m_strayEnginePath = strayEnginePath;
    return logins;
}

KeptLogins::~KeptLogins()
{
    // The destructor body runs before m_lock is destroyed, so pruning or wiping happens while this
    // process still holds the folder.
    if (!kept())
        return;
    if (m_forget)
        Wipe(m_folder);
    else
        KeepOnlyLoginStorage(m_folder.enginePath());
    RemoveStray(m_strayEnginePath);
}

QString KeptLogins::enginePath() const
{
    return kept() ? m_folder.enginePath() : QString();
}

void KeptLogins::MarkLookup(const QDateTime& now)
{
    // Once forgetting, no mark is written, so a run that dies before its destructor leaves the
    // next Open seeing expired logins.
    if (!kept() || m_forget)
        return;
    // The file's time is the mark; the file stays empty.
    QFile mark(m_folder.lastLookupPath());
    // ReadWrite creates the empty file when it is missing, without truncating. If the open fails,
    // the old mark simply stays.
    if (mark.open(QIODevice::ReadWrite))
        mark.setFileTime(now, QFileDevice::FileModificationTime);
}

void KeptLogins::ForgetAtEnd()
{
    m_forget = true;
    if (kept()) {
        // Removed at once, not at the end, so a crash before the destructor already leaves nothing
        // that keeps the logins alive or remembers the certificate.
        QFile::remove(m_folder.lastLookupPath());
        QFile::remove(m_folder.certificateFilePath());
    }
}

QString KeptLogins::KeptCertificateFile() const
{
    if (!kept() || m_forget)
        return {};
    QFile file(m_folder.certificateFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A path is far shorter; anything longer is not ours.
    const QByteArray bytes = file.read(16 * 1024);
    const QString path = QFile::decodeName(bytes);
    // Only an absolute path to a file that exists now is returned; a moved or deleted file gives
    // empty.
    if (path.isEmpty() || QFileInfo(path).isRelative() || !QFileInfo(path).isFile())
        return {};
    return path;
}

void KeptLogins::KeepCertificateFile(const QString& path)
{
    if (!kept() || m_forget || path.isEmpty())
        return;
    // Stored absolute so that the absolute-path check in KeptCertificateFile accepts it whatever
    // the current folder is.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // QSaveFile replaces a1-file only on commit, so a failed write leaves the previous path in
    // place.
    QSaveFile file(m_folder.certificateFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QFile::encodeName(absolute));
    if (file.commit())
        QFile::setPermissions(m_folder.certificateFilePath(), QFile::ReadOwner | QFile::WriteOwner);
}

ForgetLoginsOutcome ForgetKeptLogins(const KeptLoginsFolder& folder)
{
    const QString root = folder.root();
    // Nothing to forget still counts as success (exit code 0).
    if (QFileInfo(root).isRelative() || !QFileInfo::exists(root))
        return {0, QStringLiteral("quarvel: no logins are kept")};
    QLockFile lock(folder.lockPath());
    lock.setStaleLockTime(0);
    // Does not wait: a running window holding the lock makes this fail with exit code 1.
    if (!lock.tryLock(0))
        return {1, QStringLiteral("quarvel: logins not forgotten: ") + LockFailure(lock, root) +
                       QStringLiteral("; close it and try again")};
    if (!Wipe(folder))
        return {
            1,
            QStringLiteral("quarvel: logins not forgotten: cannot remove them from %1").arg(root)};
    // The lock is released on return; the lock file itself stays in the folder.
    return {0, QStringLiteral("quarvel: kept logins forgotten (%1)").arg(root)};
}

std::unique_ptr<KeptLogins> OpenRunLogins()
{
    // Where the engine puts a named profile's files until it is given a folder.
    const QString stray = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                          QStringLiteral("/QtWebEngine/") + QLatin1String(kEngineStorageName);
    std::unique_ptr<KeptLogins> logins = KeptLogins::Open(
        KeptLoginsFolder::Default(), ReadAdminLoginsSetting(QLatin1String(kAdminSettingsPath)),
        QDateTime::currentDateTime(), stray);
    // An off-the-record run always carries a reason from Open, so this warns for every run that
    // keeps nothing.
    if (!logins->offTheRecordReason().isEmpty())
        qWarning("%s", qUtf8Printable(logins->offTheRecordReason()));
    return logins;
}
