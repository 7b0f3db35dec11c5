// The program's profile over the real engine: the user agent it gives pages, and the context
// menu's entry that leaves every account.
#include "ContextMenu.h"
#include "EventLoopWait.h"
#include "ScriptedHttpServer.h"
#include "shell/Chromium.h"
#include "shell/KeptLogins.h"
#include "shell/QuarvelPage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The page shows the user agent it received and the one its script reads, and the client hints
// of either side.
ScriptedHttpServer::Response ShowUserAgent(const ScriptedHttpServer::Request& r)
{
    const QByteArray html =
        "<html><body><pre id=out></pre><script>"
        "const hints = navigator.userAgentData ? navigator.userAgentData.brands.map("
        "  b => b.brand + ' ' + b.version).join(', ') : '(none)';"
        "document.getElementById('out').textContent ="
        "  'header: ' + " +
        ('"' + r.header("user-agent").toBase64() + '"') +
        " + '\\n' +"
        "  'hints header: ' + " +
        ('"' + r.header("sec-ch-ua").toBase64() + '"') +
        " + '\\n' +"
        "  'script: ' + btoa(navigator.userAgent) + '\\n' +"
        "  'hints script: ' + btoa(hints) + '\\nend';"
        "</script></body></html>";
    return {200, html};
}

QString Decoded(const QString& text, const QString& label)
{
    const QRegularExpression line(QRegularExpression::escape(label) + QStringLiteral(": (.*)"));
    return QString::fromUtf8(QByteArray::fromBase64(line.match(text).captured(1).toLatin1()));
}

// The page's text once its script has written it.
QString LoadedText(QWebEnginePage& page, const QString& url)
{
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(QUrl(url));
    if (!loaded.wait(20000))
        return {};
    QString text;
    WaitFor(
        [&] {
            page.toPlainText([&text](const QString& t) { text = t; });
            Spin(50);
            return text.contains(QStringLiteral("end"));
        },
        10000);
    return text;
}

TEST(ProfileUserAgent, TheEnginesChromeInTheHeaderAndTheScriptAlike)
{
    ScriptedHttpServer server(ShowUserAgent);
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "logins kept" : "off the record");
        QTemporaryDir storage;
        QWebEngineProfile* profile = NewQuarvelProfile(
            nullptr, kept ? storage.filePath(QStringLiteral("engine")) : QString());
        {
            QWebEnginePage page(profile);
            const QString text = LoadedText(page, server.origin() + QStringLiteral("/ua"));
            const QString header = Decoded(text, QStringLiteral("header"));
            const QString script = Decoded(text, QStringLiteral("script"));
            std::printf("[ page     ] header: %s\n[ page     ] script: %s\n"
                        "[ page     ] hints: header \"%s\", script \"%s\"\n",
                        qPrintable(header), qPrintable(script),
                        qPrintable(Decoded(text, QStringLiteral("hints header"))),
                        qPrintable(Decoded(text, QStringLiteral("hints script"))));
            const QString chrome =
                QStringLiteral("Chrome/") + QLatin1String(qWebEngineChromiumVersion()) + u' ';
            EXPECT_TRUE(header.contains(chrome)) << qPrintable(header);
            EXPECT_FALSE(header.contains(QStringLiteral("QtWebEngine"))) << qPrintable(header);
            EXPECT_EQ(script, header);
            // One Chrome version and no other: any brand the hints give names the same major.
            const QString major =
                QString::fromLatin1(qWebEngineChromiumVersion()).section(u'.', 0, 0);
            const QString hintsHeader = Decoded(text, QStringLiteral("hints header"));
            const QString hintsScript = Decoded(text, QStringLiteral("hints script"));
            static const QRegularExpression headerVersion(QStringLiteral("v=\"([0-9]+)\""));
            static const QRegularExpression scriptVersion(QStringLiteral(" ([0-9]+)(,|$)"));
            for (auto it = headerVersion.globalMatch(hintsHeader); it.hasNext();) {
                const QString version = it.next().captured(1);
                EXPECT_TRUE(version == major || version == u"99" || version == u"8" ||
                            version == u"24")
                    << qPrintable(hintsHeader);
            }
            EXPECT_FALSE(hintsHeader.contains(QStringLiteral("QtWebEngine")));
            EXPECT_FALSE(hintsScript.contains(QStringLiteral("QtWebEngine")));
            EXPECT_EQ(hintsHeader.contains(QStringLiteral("Chromium")),
                      hintsScript.contains(QStringLiteral("Chromium")))
                << qPrintable(hintsHeader) << " / " << qPrintable(hintsScript);
            for (auto it = scriptVersion.globalMatch(hintsScript); it.hasNext();) {
                const QString version = it.next().captured(1);
                EXPECT_TRUE(version == major || version == u"99" || version == u"8" ||
                            version == u"24")
                    << qPrintable(hintsScript);
            }
        }
        delete profile;
    }
}

// A site that logs in a visitor at /login with a session cookie and greets it on /page.
ScriptedHttpServer::Response SessionSite(const ScriptedHttpServer::Request& r)
{
    if (r.path == u"/login")
        return Redirect("/page", {{"Set-Cookie", "session=1; Path=/"}});
    const bool in = r.header("cookie").contains("session=1");
    return {200, in ? "<p>com sessao</p>" : "<p>sem sessao</p>"};
}

// A browser over kept logins (in a window of its own) that has logged in at the site's /login:
// the texts of its pages, as they loaded.
struct LoggedInBrowser
{
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    std::unique_ptr<TChromium> chromium = std::make_unique<TChromium>();
    QStringList texts;

    testing::AssertionResult logIn(KeptLogins* logins, const QString& origin)
    {
        host->resize(800, 600);
        host->show();
        TChromium* browser = chromium.get();
        browser->Logins = logins;
        QObject::connect(browser, &TChromium::OnTextResultAvailable,
                         [this](const QString& text) { texts.append(text); });
        QObject::connect(browser, &TChromium::OnLoadEnd, [browser](const TCefFrame& frame, int) {
            if (frame.IsMain())
                browser->RetrieveText();
        });
        QSignalSpy created(browser, &TChromium::OnAfterCreated);
        if (!browser->CreateBrowser(host.get()) || !created.wait(10000))
            return testing::AssertionFailure() << "the browser did not start";
        browser->LoadURL(origin + QStringLiteral("/login"));
        if (!WaitFor([this] { return texts.contains(QStringLiteral("com sessao")); }, 20000))
            return testing::AssertionFailure() << "no session: " << qPrintable(texts.join(u'|'));
        return testing::AssertionSuccess();
    }
};

TEST(ProfileLogins, TheMenuEntryLeavesEveryAccountAtOnceAndForgetsTheKeptOnes)
{
    ScriptedHttpServer site(SessionSite);
    ASSERT_TRUE(site.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QTemporaryDir home;
    const KeptLoginsFolder folder(home.filePath(QStringLiteral("quarvel")));
    std::unique_ptr<KeptLogins> logins = KeptLogins::Open(folder, {}, QDateTime::currentDateTime());
    ASSERT_TRUE(logins->kept()) << qPrintable(logins->offTheRecordReason());
    logins->MarkLookup(QDateTime::currentDateTime());

    LoggedInBrowser browser;
    ASSERT_TRUE(browser.logIn(logins.get(), site.origin()));
    QStringList& texts = browser.texts;

    // The entry, as the user reaches it: a right click in the page.
    QWebEngineView* view = browser.chromium->GetBrowser();
    QPointer<QMenu> menu = OpenContextMenu(view, QPoint(200, 200));
    ASSERT_FALSE(menu.isNull());
    QAction* forget = nullptr;
    for (QAction* entry : menu->actions()) {
        if (entry->text() == u"Sair das contas (esquecer logins)")
            forget = entry;
    }
    ASSERT_NE(forget, nullptr);
    texts.clear();
    forget->trigger();
    menu->close();

    // The page, loaded again, sees a visitor without a session.
    EXPECT_TRUE(WaitFor([&] { return texts.contains(QStringLiteral("sem sessao")); }, 20000))
        << qPrintable(texts.join(u'|'));
    EXPECT_FALSE(QFileInfo::exists(folder.lastLookupPath()));

    browser.chromium.reset();
    browser.host.reset();
    logins.reset();
    // The engine may still write its network state after its profile is gone (the program
    // forgets only after the engine has shut down); no login is left, and with no lookup
    // marked the next run starts from nothing.
    EXPECT_FALSE(QFileInfo::exists(folder.enginePath() + QStringLiteral("/Cookies")));
    EXPECT_FALSE(QFileInfo::exists(folder.lastLookupPath()));
    const auto next = KeptLogins::Open(folder, {}, QDateTime::currentDateTime());
    ASSERT_TRUE(next->kept());
    EXPECT_TRUE(QDir(folder.enginePath()).isEmpty());
}

// The engine writes a run's cookies only once their profile goes, on threads of its own: the
// login must be on disk when the browser's end returns, before anything shuts the engine down.
TEST(ProfileLogins, ALoginIsOnDiskOnceTheBrowserIsGone)
{
    ScriptedHttpServer site(
        [](const ScriptedHttpServer::Request& r) -> ScriptedHttpServer::Response {
            if (r.path == u"/login")
                return Redirect("/page", {{"Set-Cookie", "kept_probe=c0ffee4711; Path=/"}});
            return {200, r.header("cookie").contains("kept_probe=") ? "<p>com sessao</p>"
                                                                    : "<p>sem sessao</p>"};
        });
    ASSERT_TRUE(site.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QTemporaryDir home;
    const KeptLoginsFolder folder(home.filePath(QStringLiteral("quarvel")));
    std::unique_ptr<KeptLogins> logins = KeptLogins::Open(folder, {}, QDateTime::currentDateTime());
    ASSERT_TRUE(logins->kept()) << qPrintable(logins->offTheRecordReason());

    LoggedInBrowser browser;
    ASSERT_TRUE(browser.logIn(logins.get(), site.origin()));

    browser.chromium.reset();
    // Read at once: no event has run since, and the engine is still up.
    QFile cookies(folder.enginePath() + QStringLiteral("/Cookies"));
    ASSERT_TRUE(cookies.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cookies.readAll().contains("c0ffee4711")) << "the login is not on disk yet";
}

} // namespace
