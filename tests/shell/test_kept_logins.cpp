// The kept logins' folder without the engine: the administrator's setting, when logins expire,
// the private folder, one process at a time, and forgetting.
#include "shell/KeptLogins.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// name labels the generated test and text is the whole settings content; keep is the expected
// result, and problem says only whether a non-empty problem message is expected.
struct SettingCase
{
    const char* name;
    const char* text;
    bool keep;
    bool problem;
};

class AdminSettingTest : public testing::TestWithParam<SettingCase>
{};

// The table shows the parsing rules: blank and '#' lines are ignored, key and value match in any
// case with spaces and trailing comments trimmed, and the last line wins. Any unknown key, unknown
// value or missing '=' turns keeping off and reports a problem.
TEST_P(AdminSettingTest, Reads)
{
    const SettingCase& c = GetParam();
    const AdminLoginsSetting setting = ParseAdminLoginsSetting(c.text);
    EXPECT_EQ(setting.keep, c.keep);
    // The streamed text prints the problem message when the expectation fails.
    EXPECT_EQ(!setting.problem.isEmpty(), c.problem) << qPrintable(setting.problem);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, AdminSettingTest, testing::Values(
    SettingCase{"Empty", "", true, false},
    SettingCase{"CommentsOnly", "# keep-logins = no\n\n   # nothing\n", true, false},
    SettingCase{"Off", "keep-logins = no\n", false, false},
    SettingCase{"OffOtherWords", "  Keep-Logins=FALSE  # for the whole office\n", false, false},
    SettingCase{"On", "keep-logins = yes", true, false},
    SettingCase{"LastLineWins", "keep-logins = no\nkeep-logins = on\r\n", true, false},
    SettingCase{"UnknownValueTurnsOff", "keep-logins = maybe\n", false, true},
    SettingCase{"UnknownKeyTurnsOff", "keep-login = yes\n", false, true},
    SettingCase{"NoEqualsTurnsOff", "keep-logins\n", false, true}),
    [](const testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(AdminSettingFile, MissingKeepsUnreadableDoesNot)
{
    // absent.conf is never created, so a missing file means the default, which is to keep.
    QTemporaryDir dir;
    EXPECT_TRUE(ReadAdminLoginsSetting(dir.filePath(QStringLiteral("absent.conf"))).keep);
    // A folder where the file should be cannot be read as one.
    QDir().mkpath(dir.filePath(QStringLiteral("folder.conf")));
    // A folder cannot be read as a file, so unlike a missing one it turns keeping off, with a
    // problem that names the path.
    const AdminLoginsSetting folder =
        ReadAdminLoginsSetting(dir.filePath(QStringLiteral("folder.conf")));
    EXPECT_FALSE(folder.keep);
    EXPECT_TRUE(folder.problem.contains(QStringLiteral("folder.conf")))
        << qPrintable(folder.problem);
}

TEST(LoginsExpired, TwelveHoursWithoutALookup)
{
    // The lifetime is twelve hours since the last lookup. No lookup, or an invalid time, counts as
    // expired; 11:59:59 ago still keeps, while exactly 12:00:00 ago expires.
    const QDateTime now(QDate(2026, 3, 2), QTime(14, 0));
    EXPECT_TRUE(LoginsExpired(std::nullopt, now));
    EXPECT_TRUE(LoginsExpired(QDateTime(), now));
    EXPECT_FALSE(LoginsExpired(now, now));
    EXPECT_FALSE(LoginsExpired(now.addSecs(-(12 * 3600 - 1)), now));
    EXPECT_TRUE(LoginsExpired(now.addSecs(-12 * 3600), now));
    EXPECT_TRUE(LoginsExpired(now.addDays(-3), now));
    // A clock a little ahead elsewhere is no reason; a lookup a lifetime ahead is no lookup.
    EXPECT_FALSE(LoginsExpired(now.addSecs(60), now));
    EXPECT_TRUE(LoginsExpired(now.addSecs(12 * 3600), now));
}

// Returns the permission bits plus setuid, setgid and sticky (mask 07777), without the file-type
// bits, so a private folder compares equal to 0700. Returns 0 if stat fails, which matches no
// expected mode.
mode_t ModeOf(const QString& path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Parent folders are made first. The ASSERT inside returns only from this helper, so the calling
// test carries on after a failed open.
void WriteFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each test gets a fresh temporary home, with the kept-logins folder placed at share/quarvel
// inside it.
class KeptLoginsTest : public testing::Test
{
protected:
    QTemporaryDir home;
    // Members are initialised in declaration order, so home exists before folder takes a path
    // inside it.
    KeptLoginsFolder folder{home.filePath(QStringLiteral("share/quarvel"))};
    const QDateTime now = QDateTime::currentDateTime();
    // A value-initialised setting, which these tests rely on as keeping on with no problem.
    const AdminLoginsSetting keep{};

    QString cookies() const { return folder.enginePath() + QStringLiteral("/Cookies"); }

    // Logins kept by an earlier run whose last lookup was at lastLookup.
    void keptEarlier(const QDateTime& lastLookup)
    {
        // The lookup time is read from the mark's modification time, not its contents, so the mark
        // is written and then backdated.
        WriteFile(cookies());
        WriteFile(folder.lastLookupPath());
        QFile mark(folder.lastLookupPath());
        // setFileTime works on an open file, hence opening it first.
        ASSERT_TRUE(mark.open(QIODevice::ReadWrite));
        ASSERT_TRUE(mark.setFileTime(lastLookup, QFileDevice::FileModificationTime));
    }
};

TEST_F(KeptLoginsTest, MakesAPrivateFolderAndKeeps)
{
    // With the default setting and no folder yet, Open creates the folder and keeps.
    const auto logins = KeptLogins::Open(folder, keep, now);
    ASSERT_TRUE(logins->kept()) << qPrintable(logins->offTheRecordReason());
    EXPECT_EQ(logins->enginePath(), folder.enginePath());
    // 0700 means owner only, for both the root and the engine folder.
    EXPECT_EQ(ModeOf(folder.root()), 0700u);
    EXPECT_EQ(ModeOf(folder.enginePath()), 0700u);
    // The data home made on the way is private too.
    EXPECT_EQ(ModeOf(home.filePath(QStringLiteral("share"))), 0700u);
}

TEST_F(KeptLoginsTest, AFolderOthersCouldReadIsMadePrivate)
{
    QDir().mkpath(folder.enginePath());
    // This sets root to 0705, readable and enterable by others. Open must narrow it back to 0700
    // and keep, rather than refuse.
    ASSERT_TRUE(QFile::setPermissions(folder.root(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));
    const auto logins = KeptLogins::Open(folder, keep, now);
    ASSERT_TRUE(logins->kept());
    EXPECT_EQ(ModeOf(folder.root()), 0700u);
    EXPECT_EQ(ModeOf(folder.enginePath()), 0700u);
}

TEST_F(KeptLoginsTest, UnusableFoldersRunOffTheRecordSayingWhy)
{
    // A file where the folder should be.
    WriteFile(folder.root());
    // A plain file at root cannot be used as the folder, so Open falls back to off the record,
    // with no engine path and a reason that names root.
    const auto file = KeptLogins::Open(folder, keep, now);
    EXPECT_FALSE(file->kept());
    EXPECT_TRUE(file->enginePath().isEmpty());
    EXPECT_TRUE(file->offTheRecordReason().contains(folder.root()))
        << qPrintable(file->offTheRecordReason());
    // No home at all.
    const auto relative = KeptLogins::Open(KeptLoginsFolder(QStringLiteral("quarvel")), keep, now);
    EXPECT_FALSE(relative->kept());
    EXPECT_FALSE(relative->offTheRecordReason().isEmpty());
}

TEST_F(KeptLoginsTest, OneProcessAtATime)
{
    // first stays alive until the test ends and holds the folder, so the second Open and the
    // forget command below both find it in use.
    const auto first = KeptLogins::Open(folder, keep, now);
    ASSERT_TRUE(first->kept());
    first->MarkLookup(now);
    WriteFile(cookies());
    {
        const auto second = KeptLogins::Open(folder, keep, now);
        EXPECT_FALSE(second->kept());
        EXPECT_TRUE(second->offTheRecordReason().contains(QStringLiteral("in use")))
            << qPrintable(second->offTheRecordReason());
        // Support's command does not pull them away from under the running one either.
        const ForgetLoginsOutcome forget = ForgetKeptLogins(folder);
        // Exit code 1, with the files still present afterwards, shows the command refused while
        // another process holds the folder.
        EXPECT_EQ(forget.exitCode, 1);
        EXPECT_TRUE(forget.message.contains(QStringLiteral("in use")))
            << qPrintable(forget.message);
    }
    EXPECT_TRUE(QFileInfo::exists(cookies()));
    EXPECT_TRUE(QFileInfo::exists(folder.lastLookupPath()));
}

TEST_F(KeptLoginsTest, KeptWithinTheLifetimeForgottenAfterIt)
{
    // Eleven hours is inside the twelve-hour lifetime, so the cookies survive. Thirteen hours is
    // past it, so Open deletes the kept data yet still keeps, leaving an empty engine folder for
    // this run.
    keptEarlier(now.addSecs(-11 * 3600));
    EXPECT_TRUE(KeptLogins::Open(folder, keep, now)->kept());
    EXPECT_TRUE(QFileInfo::exists(cookies()));

    keptEarlier(now.addSecs(-13 * 3600));
    const auto expired = KeptLogins::Open(folder, keep, now);
    EXPECT_TRUE(expired->kept());
    EXPECT_FALSE(QFileInfo::exists(cookies()));
    EXPECT_TRUE(QFileInfo(folder.enginePath()).isDir());
}

TEST_F(KeptLoginsTest, OnlyWhatALoginNeedsIsKept)
{
    keptEarlier(now);
    const QString engine = folder.enginePath() + u'/';
    // A mix of login state and browsing traces, including nested folders and a hidden file, as an
    // earlier run could leave them.
    for (const char* file :
         {"Cookies-journal", "Local Storage/leveldb/CURRENT", "IndexedDB/x/y", "History",
          "History-journal", "Visited Links", "Favicons", "Network Persistent State",
          "Session Storage/CURRENT", "blob_storage/1/2", "user_prefs.json", ".hidden"})
        WriteFile(engine + QLatin1String(file));
    // The only top-level entries allowed to remain, in QDir::Name order so the list compares
    // directly with entries().
    const QStringList kept{QStringLiteral("Cookies"), QStringLiteral("Cookies-journal"),
                           QStringLiteral("IndexedDB"), QStringLiteral("Local Storage")};
    // Lists top-level names, hidden ones included, so a leftover .hidden would show up.
    const auto entries = [&] {
        return QDir(engine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    };
    {
        // What a run that crashed left is cleared before the engine starts.
        const auto logins = KeptLogins::Open(folder, keep, now);
        ASSERT_TRUE(logins->kept());
        EXPECT_EQ(entries(), kept);
        // And what this run's engine writes, once it is done.
        WriteFile(engine + QStringLiteral("History"));
        WriteFile(engine + QStringLiteral("Visited Links"));
    }
    EXPECT_EQ(entries(), kept);
    // A kept folder keeps its contents, not only its name.
    EXPECT_TRUE(QFileInfo::exists(engine + QStringLiteral("Local Storage/leveldb/CURRENT")));
}

TEST_F(KeptLoginsTest, ALookupMarksTheTime)
{
    const QDateTime then = now.addSecs(-3600);
    {
        // Open and the lookup both happen an hour ago, so the later checks measure from that
        // lookup.
        const auto logins = KeptLogins::Open(folder, keep, then);
        logins->MarkLookup(then);
        WriteFile(cookies());
    }
    // Compared in whole seconds, as a file system can store modification times more coarsely than
    // QDateTime does.
    EXPECT_EQ(QFileInfo(folder.lastLookupPath()).lastModified().toSecsSinceEpoch(),
              then.toSecsSinceEpoch());
    // Eleven hours after the lookup they are still there, though thirteen after the run began.
    EXPECT_TRUE(KeptLogins::Open(folder, keep, then.addSecs(11 * 3600))->kept());
    EXPECT_TRUE(QFileInfo::exists(cookies()));
}

TEST_F(KeptLoginsTest, ForgottenAtTheEndOfARunThatAskedForIt)
{
    keptEarlier(now);
    {
        const auto logins = KeptLogins::Open(folder, keep, now);
        ASSERT_TRUE(logins->kept());
        // Once ForgetAtEnd is called, the cookies stay for the rest of this run but the lookup
        // mark goes at once.
        logins->ForgetAtEnd();
        // From now on a crash forgets them too: no lookup is marked any more.
        EXPECT_FALSE(QFileInfo::exists(folder.lastLookupPath()));
        logins->MarkLookup(now);
        EXPECT_FALSE(QFileInfo::exists(folder.lastLookupPath()));
        EXPECT_TRUE(QFileInfo::exists(cookies()));
    }
    // Leaving the block ends the run and removes the whole engine folder; the next Open still
    // keeps, starting empty.
    EXPECT_FALSE(QFileInfo::exists(folder.enginePath()));
    EXPECT_TRUE(KeptLogins::Open(folder, keep, now)->kept());
}

TEST_F(KeptLoginsTest, TheAdministratorTurnsKeepingOffAndWhatWasKeptGoes)
{
    keptEarlier(now);
    // The setting here is keep false with no problem. Open runs off the record, its reason names
    // kAdminSettingsPath, and the cookies and lookup mark left by the earlier run are deleted.
    const auto logins = KeptLogins::Open(folder, AdminLoginsSetting{false, {}}, now);
    EXPECT_FALSE(logins->kept());
    EXPECT_TRUE(logins->offTheRecordReason().contains(QLatin1String(kAdminSettingsPath)));
    EXPECT_FALSE(QFileInfo::exists(cookies()));
    EXPECT_FALSE(QFileInfo::exists(folder.lastLookupPath()));
}

TEST_F(KeptLoginsTest, SupportForgetsAtOnce)
{
    // Nothing kept yet: nothing to do, and nothing made.
    const ForgetLoginsOutcome none = ForgetKeptLogins(folder);
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(folder.root()));

    keptEarlier(now);
    // Other kept state beside the logins goes with them.
    WriteFile(folder.root() + QStringLiteral("/other-state"));
    // Root itself may stay, but everything kept under it goes, not only the engine folder and the
    // lookup mark.
    const ForgetLoginsOutcome forgot = ForgetKeptLogins(folder);
    EXPECT_EQ(forgot.exitCode, 0) << qPrintable(forgot.message);
    EXPECT_FALSE(QFileInfo::exists(folder.enginePath()));
    EXPECT_FALSE(QFileInfo::exists(folder.lastLookupPath()));
    EXPECT_FALSE(QFileInfo::exists(folder.root() + QStringLiteral("/other-state")));
}

// The A1 file used last: its path alone, beside the logins, and gone with them whichever way they
// are forgotten.
TEST_F(KeptLoginsTest, TheA1FileIsKeptAsItsPathAndForgottenWithTheLogins)
{
    // The path has a space and non-ASCII letters, to show it round-trips through the kept file.
    const QString a1 = home.filePath(QStringLiteral("Certificados/empresa ção.pfx"));
    WriteFile(a1, "not read here");
    // Keeps the A1 path during a run that did a lookup, so the logins are kept too. The ASSERT
    // inside returns only from the lambda.
    const auto keepA1 = [&] {
        const auto logins = KeptLogins::Open(folder, keep, now);
        ASSERT_TRUE(logins->kept());
        logins->MarkLookup(now);
        WriteFile(cookies());
        logins->KeepCertificateFile(a1);
        EXPECT_EQ(logins->KeptCertificateFile(), a1);
    };
    keepA1();
    QFile kept(folder.certificateFilePath());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The kept file holds just the path in QFile::encodeName form, and it is 0600, readable by the
    // owner only.
    EXPECT_EQ(kept.readAll(), QFile::encodeName(a1));
    EXPECT_EQ(ModeOf(folder.certificateFilePath()), 0600u);
    // A new run offers the same path back.
    EXPECT_EQ(KeptLogins::Open(folder, keep, now)->KeptCertificateFile(), a1);

    // Each way of forgetting starts from the same state, which keepA1 rebuilds inside the loop.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"menu entry",
         [&] {
             const auto logins = KeptLogins::Open(folder, keep, now);
             logins->ForgetAtEnd();
             // Not offered again in the run that forgot it, nor written.
             EXPECT_TRUE(logins->KeptCertificateFile().isEmpty());
             logins->KeepCertificateFile(a1);
             EXPECT_FALSE(QFileInfo::exists(folder.certificateFilePath()));
         }},
        {"--forget-logins", [&] { EXPECT_EQ(ForgetKeptLogins(folder).exitCode, 0); }},
        {"12 hours without a lookup",
         [&] { EXPECT_TRUE(KeptLogins::Open(folder, keep, now.addSecs(13 * 3600))->kept()); }},
        {"administrator's setting off",
         [&] {
             // With keeping turned off by the administrator, the A1 path is dropped as soon as
             // Open runs, not at the end of the run.
             const auto logins = KeptLogins::Open(folder, AdminLoginsSetting{false, {}}, now);
             EXPECT_TRUE(logins->KeptCertificateFile().isEmpty());
         }},
    };
    // SCOPED_TRACE labels any failure with the way being tried.
    for (const auto& [name, forget] : ways) {
        SCOPED_TRACE(name);
        keepA1();
        ASSERT_TRUE(QFileInfo::exists(folder.certificateFilePath()));
        forget();
        EXPECT_FALSE(QFileInfo::exists(folder.certificateFilePath()));
        // After each way, a fresh keeping run offers nothing.
        EXPECT_TRUE(KeptLogins::Open(folder, keep, now)->KeptCertificateFile().isEmpty());
    }

    // A kept file gone since is not offered.
    keepA1();
    ASSERT_TRUE(QFile::remove(a1));
    EXPECT_TRUE(KeptLogins::Open(folder, keep, now)->KeptCertificateFile().isEmpty());
}

TEST_F(KeptLoginsTest, OffTheRecordNoA1FileIsRememberedOrWritten)
{
    const QString a1 = home.filePath(QStringLiteral("empresa.pfx"));
    WriteFile(a1);
    // OffTheRecord takes only a reason and no folder; a path kept on it cannot be read back.
    const auto offTheRecord = KeptLogins::OffTheRecord(QStringLiteral("test"));
    offTheRecord->KeepCertificateFile(a1);
    EXPECT_TRUE(offTheRecord->KeptCertificateFile().isEmpty());

    const auto turnedOff = KeptLogins::Open(folder, AdminLoginsSetting{false, {}}, now);
    turnedOff->KeepCertificateFile(a1);
    EXPECT_TRUE(turnedOff->KeptCertificateFile().isEmpty());
    // An Open with keeping turned off does not even create root.
    EXPECT_FALSE(QFileInfo::exists(folder.root()));

    // A second process runs off the record: it neither replaces nor reads the first one's file.
    const auto first = KeptLogins::Open(folder, keep, now);
    ASSERT_TRUE(first->kept());
    // second finds the folder in use and runs off the record. Its KeepCertificateFile writes
    // nothing, and its KeptCertificateFile stays empty even after first writes one.
    const auto second = KeptLogins::Open(folder, keep, now);
    ASSERT_FALSE(second->kept());
    second->KeepCertificateFile(a1);
    EXPECT_FALSE(QFileInfo::exists(folder.certificateFilePath()));
    first->KeepCertificateFile(a1);
    EXPECT_TRUE(second->KeptCertificateFile().isEmpty());
}

} // namespace
