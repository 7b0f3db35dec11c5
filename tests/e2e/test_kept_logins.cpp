// Logins kept between runs of the real program: a stand-in portal on one loopback address sends
// the browser to a stand-in login site on another and back, where the portal sets its session
// cookie (no Expires) on the redirect. Runs that keep logins reach the query page without the
// login site; forgetting, expiry, a second process at once and homes that cannot be used are
// each checked against it.
#include "EventLoopWait.h"
#include "ScriptedHttpServer.h"
#include "TestPeer.h"
#include "TestUtil.h"
#include "portals/PortalTable.h"
#include "shell/KeptLogins.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

// The portal (the national one's query page) and the login site it sends visitors to.
class LoginSites
{
public:
    LoginSites()
        : portal([this](const ScriptedHttpServer::Request& r) { return answerPortal(r); }),
          login([this](const ScriptedHttpServer::Request& r) { return answerLogin(r); })
    {
        queryPath = QUrl(BuiltInPortalPathList().at(0).queryPath).path();
        EXPECT_TRUE(portal.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        EXPECT_TRUE(login.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    }

    QString hosts() const { return QStringLiteral("ccc=") + portal.origin(); }
    // What both sites were asked, for a failure's message.
    std::string asked() const
    {
        QStringList all;
        for (const auto& r : portal.requests())
            all.append(portal.origin() + r.target);
        for (const auto& r : login.requests())
            all.append(login.origin() + r.target);
        return all.join(u' ').toStdString();
    }
    qsizetype loginRequests() const { return login.requests().size(); }

    ScriptedHttpServer portal;
    ScriptedHttpServer login;
    QString queryPath;
    // Query pages served to a visitor with the portal's session, in all.
    int sessionsSeen = 0;

private:
    ScriptedHttpServer::Response answerPortal(const ScriptedHttpServer::Request& r)
    {
        if (r.path == queryPath) {
            if (r.header("cookie").contains("portal_session=")) {
                ++sessionsSeen;
                return {200, "<html><body><p>Consulta Cadastro Centralizado</p></body></html>"};
            }
            return Redirect((login.origin() + QStringLiteral("/login?back=") + portal.origin() +
                             QStringLiteral("/callback"))
                                .toUtf8());
        }
        if (r.path == u"/callback") {
            const QString ticket =
                QUrlQuery(QUrl(r.target)).queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded);
            // A session cookie, set on the redirect back, as login sites set them.
            return Redirect(
                (portal.origin() + BuiltInPortalPathList().at(0).queryPath).toUtf8(),
                {{"Set-Cookie", "portal_session=" + ticket.toUtf8() + "; Path=/; HttpOnly"}});
        }
        return {404, "not found"};
    }

    ScriptedHttpServer::Response answerLogin(const ScriptedHttpServer::Request& r)
    {
        const QString back =
            QUrlQuery(QUrl(r.target)).queryItemValue(QStringLiteral("back"), QUrl::FullyDecoded);
        if (r.path == u"/login") {
            // The person logs in: here the form sends itself.
            return {200, "<html><body><form method=get action=/login/submit>"
                         "<input type=hidden name=back value='" +
                             back.toUtf8() +
                             "'><p>Entrar com gov.br</p></form>"
                             "<script>document.forms[0].submit()</script></body></html>"};
        }
        if (r.path == u"/login/submit")
            return Redirect((back + QStringLiteral("?t=") + QString::number(++m_tickets)).toUtf8(),
                            {{"Set-Cookie", "sso=1; Path=/"}});
        return {404, "not found"};
    }

    int m_tickets = 0;
};

// The program started as the host starts it, for the national portal, in a home of the test's.
class ProgramRunning
{
public:
    ProgramRunning(const LoginSites& sites, const QProcessEnvironment& env,
                   const std::function<void()>& inChild = nullptr)
    {
        QProcessEnvironment environment = env;
        environment.insert(QStringLiteral("QUARVEL_PORTAL_HOSTS"), sites.hosts());
        process.setProgram(QStringLiteral(QUARVEL_EXE));
        process.setArguments(
            {QString::number(host.Port()), QStringLiteral("--portal"), QStringLiteral("ccc")});
        process.setWorkingDirectory(QDir::tempPath());
        process.setProcessEnvironment(environment);
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start();
        started = process.waitForStarted(10000) && AcceptTurning(host, 60s, [this] {
                      return process.state() == QProcess::NotRunning;
                  });
    }
    ~ProgramRunning()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // The host's close; true when the program then ended by itself with status 0.
    bool close()
    {
        host.Send("close");
        host.ShutdownWrite();
        host.ReadUntilEnd(30s);
        const bool ended =
            process.state() == QProcess::NotRunning || process.waitForFinished(30000);
        standardError += QString::fromUtf8(process.readAllStandardError());
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    TestPeer host;
    QProcess process;
    bool started = false;
    QString standardError;
};

class KeptLoginsProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Readable by any user: some cases run the program as an unprivileged one.
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
#if defined(__SANITIZE_ADDRESS__)
        // A sanitized renderer cannot map its memory inside the engine's sandbox: the runs as
        // a normal user go without it (as root it is off anyway).
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
#endif
    }

    QString dataHome() const { return home.filePath(QStringLiteral("data")); }
    KeptLoginsFolder folder() const
    {
        return KeptLoginsFolder(dataHome() + QStringLiteral("/quarvel"));
    }

    // One run to the query page; whether the login site was asked on the way.
    struct Lookup
    {
        bool reached = false;
        bool loggedIn = false;
        bool closed = false;
        QString standardError;
    };
    Lookup lookup(const QProcessEnvironment& environment,
                  const std::function<void()>& inChild = nullptr)
    {
        const qsizetype loginsBefore = sites.loginRequests();
        const int sessionsBefore = sites.sessionsSeen;
        ProgramRunning run(sites, environment, inChild);
        Lookup result;
        if (run.started)
            result.reached = WaitFor([&] { return sites.sessionsSeen > sessionsBefore; }, 60000);
        result.loggedIn = sites.loginRequests() > loginsBefore;
        result.closed = run.started && run.close();
        result.standardError = run.standardError;
        for (const QString& line : result.standardError.split(u'\n')) {
            if (line.contains(QStringLiteral("off the record")))
                std::printf("[ stderr   ] %s\n", qPrintable(line));
        }
        return result;
    }

    QTemporaryDir home;
    QProcessEnvironment env = ProgramTestEnvironment();
    LoginSites sites;
};

// Every file of the folder, relative to it, sorted.
QStringList Listing(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.append(QDir(root).relativeFilePath(it.filePath()) +
                     (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    files.sort();
    return files;
}

void SetTimes(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileAccessTime));
}

TEST_F(KeptLoginsProgramTest, KeptBetweenRunsUntilForgottenOrExpired)
{
    const Lookup first = lookup(env);
    ASSERT_TRUE(first.reached) << qPrintable(first.standardError.right(3000)) << sites.asked();
    EXPECT_TRUE(first.loggedIn);
    EXPECT_TRUE(first.closed) << qPrintable(first.standardError.right(3000));
    EXPECT_FALSE(first.standardError.contains(QStringLiteral("off the record")))
        << qPrintable(first.standardError);

    // What the engine keeps after a login.
    const QStringList files = Listing(folder().root());
    std::printf("[ folder   ] %s\n", qPrintable(files.join(QStringLiteral("\n[ folder   ] "))));
    EXPECT_TRUE(files.contains(QStringLiteral("engine/Cookies"))) << qPrintable(files.join(u' '));
    // Cookies and the pages' storage, nothing else: no cache, history, icons or passwords.
    static const QRegularExpression allowed(QStringLiteral(
        "^(last-lookup|engine/|engine/(Cookies|Cookies-journal|Local Storage|IndexedDB)(/.*)?)$"));
    for (const QString& file : files)
        EXPECT_TRUE(allowed.match(file).hasMatch()) << qPrintable(file);
    // Nothing of the engine's anywhere else in the home.
    for (const QString& file : Listing(home.path())) {
        EXPECT_TRUE(file == u"data/" || file.startsWith(QStringLiteral("data/quarvel/")))
            << qPrintable(file);
    }
    EXPECT_EQ(QFileInfo(folder().root()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());

    const Lookup second = lookup(env);
    ASSERT_TRUE(second.reached) << qPrintable(second.standardError.right(3000));
    EXPECT_FALSE(second.loggedIn) << "the kept login was not used";
    EXPECT_TRUE(second.closed);

    // Support's command, with no window.
    QProcessEnvironment commandEnv = env;
    const ProgramRun forget =
        RunProgram(QStringLiteral(QUARVEL_EXE), {QStringLiteral("--forget-logins")}, QString(),
                   20000, commandEnv);
    ASSERT_TRUE(forget.finished);
    EXPECT_EQ(forget.exitCode, 0) << forget.standardError.constData();
    EXPECT_TRUE(forget.standardError.contains("forgotten")) << forget.standardError.constData();
    const Lookup afterForget = lookup(env);
    ASSERT_TRUE(afterForget.reached) << qPrintable(afterForget.standardError.right(3000));
    EXPECT_TRUE(afterForget.loggedIn);
    EXPECT_TRUE(afterForget.closed);

    // Twelve hours without a lookup, as the folder's times tell.
    const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-(12 * 3600 + 60));
    for (const QString& file : Listing(folder().root())) {
        if (!file.endsWith(u'/'))
            SetTimes(folder().root() + u'/' + file, longAgo);
    }
    const Lookup afterADay = lookup(env);
    ASSERT_TRUE(afterADay.reached) << qPrintable(afterADay.standardError.right(3000));
    EXPECT_TRUE(afterADay.loggedIn);
    EXPECT_TRUE(afterADay.closed);
}

// The engine writes the logins of a run to disk only while it shuts down: a run ended by a
// signal (the session ending, a supervisor stopping it) must still shut it down in order.
TEST_F(KeptLoginsProgramTest, ALoginSurvivesARunEndedByASignal)
{
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ASSERT_EQ(ForgetKeptLogins(folder()).exitCode, 0);
        const qsizetype loginsBefore = sites.loginRequests();
        const int sessionsBefore = sites.sessionsSeen;
        {
            ProgramRunning run(sites, env);
            ASSERT_TRUE(run.started);
            // Right after the login, as soon as the portal has seen its session.
            ASSERT_TRUE(WaitFor([&] { return sites.sessionsSeen > sessionsBefore; }, 60000))
                << sites.asked();
            ASSERT_GT(sites.loginRequests(), loginsBefore);
            ASSERT_EQ(::kill(static_cast<pid_t>(run.process.processId()), signalNumber), 0);
            ASSERT_TRUE(run.process.waitForFinished(30000));
            EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit)
                << "ended by the signal itself, without shutting down";
        }
        const Lookup next = lookup(env);
        ASSERT_TRUE(next.reached) << qPrintable(next.standardError.right(3000));
        EXPECT_FALSE(next.loggedIn) << "the login made before the signal was lost";
        EXPECT_TRUE(next.closed);
    }
}

TEST_F(KeptLoginsProgramTest, ASecondProcessAtOnceRunsOffTheRecordAndSpoilsNothing)
{
    const Lookup login = lookup(env);
    ASSERT_TRUE(login.reached) << qPrintable(login.standardError.right(3000));
    ASSERT_TRUE(login.loggedIn);

    // The first holds the kept logins until the second is done.
    const int sessionsBefore = sites.sessionsSeen;
    ProgramRunning first(sites, env);
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(WaitFor([&] { return sites.sessionsSeen > sessionsBefore; }, 60000));
    const Lookup second = lookup(env);
    EXPECT_TRUE(second.reached) << qPrintable(second.standardError.right(3000));
    EXPECT_TRUE(second.loggedIn) << "the second process used the first one's logins";
    EXPECT_TRUE(second.closed);
    EXPECT_TRUE(second.standardError.contains(QStringLiteral("in use by another Quarvel")))
        << qPrintable(second.standardError.right(3000));
    EXPECT_TRUE(first.close()) << qPrintable(first.standardError.right(3000));

    const Lookup third = lookup(env);
    ASSERT_TRUE(third.reached) << qPrintable(third.standardError.right(3000));
    EXPECT_FALSE(third.loggedIn) << "the kept login was lost";
}

// The superuser writes anywhere: an unusable home needs another user.
void BecomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(111);
}

TEST_F(KeptLoginsProgramTest, WithoutAUsableHomeRunsOffTheRecordSayingWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as user 65534";

    // As the user has it: HOME a folder that does not exist, no data home of its own.
    QProcessEnvironment nobody = env;
    nobody.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    nobody.remove(QStringLiteral("XDG_DATA_HOME"));
    const Lookup noHome = lookup(nobody, BecomeNobody);
    EXPECT_TRUE(noHome.reached) << qPrintable(noHome.standardError.right(3000));
    EXPECT_TRUE(noHome.closed);
    EXPECT_TRUE(noHome.standardError.contains(QStringLiteral(
        "logins are not kept in this run (off the record): cannot create /nonexistent")))
        << qPrintable(noHome.standardError.right(3000));

    // A data home the user cannot write to: read-only for it.
    ASSERT_TRUE(QDir().mkpath(dataHome()));
    const Lookup readOnly = lookup(env, BecomeNobody);
    EXPECT_TRUE(readOnly.reached) << qPrintable(readOnly.standardError.right(3000));
    EXPECT_TRUE(readOnly.closed);
    EXPECT_TRUE(readOnly.standardError.contains(QStringLiteral("off the record): cannot create ") +
                                                dataHome() + QStringLiteral("/quarvel")))
        << qPrintable(readOnly.standardError.right(3000));
    EXPECT_FALSE(QFileInfo::exists(folder().root()));
}

TEST_F(KeptLoginsProgramTest, AnUnprivilegedUserKeepsThemInItsOwnDataHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as user 65534";
    ASSERT_TRUE(QDir().mkpath(dataHome()));
    ASSERT_EQ(::chown(QFile::encodeName(dataHome()).constData(), kNobody, kNobody), 0);
    const Lookup first = lookup(env, BecomeNobody);
    ASSERT_TRUE(first.reached) << qPrintable(first.standardError.right(3000));
    EXPECT_TRUE(first.loggedIn);
    EXPECT_TRUE(first.closed);
    EXPECT_FALSE(first.standardError.contains(QStringLiteral("off the record")));
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(folder().root()).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const Lookup second = lookup(env, BecomeNobody);
    ASSERT_TRUE(second.reached) << qPrintable(second.standardError.right(3000));
    EXPECT_FALSE(second.loggedIn) << "the kept login was not used";
    EXPECT_TRUE(second.closed);
}

// A disk of the child's own as the data home: mounted read-only, or small and filled up.
TEST_F(KeptLoginsProgramTest, OnAReadOnlyOrFullDiskRunsOffTheRecordSayingWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a disk for the program";
    ASSERT_TRUE(QDir().mkpath(dataHome()));
    const QByteArray data = QFile::encodeName(dataHome());
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        const Lookup run = lookup(env, [data, readOnly] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", data.constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
                        "size=1m,mode=0755") != 0)
                ::_exit(112);
            const QByteArray filler = data + "/filler";
            const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT, 0600);
            static char block[4096];
            while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
            }
            ::close(fd);
        });
        EXPECT_TRUE(run.reached) << qPrintable(run.standardError.right(3000));
        EXPECT_TRUE(run.closed);
        const QString expected = readOnly ? QStringLiteral("Read-only file system")
                                          : QStringLiteral("is full (0 KiB free)");
        EXPECT_TRUE(run.standardError.contains(QStringLiteral("off the record): ")) &&
                    run.standardError.contains(expected))
            << qPrintable(run.standardError.right(3000));
    }
}

} // namespace
