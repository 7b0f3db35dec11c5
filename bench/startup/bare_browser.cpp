// The yardstick for Quarvel's start-up: a bare Qt WebEngine window that loads about:blank,
// prints "loaded" at its first finished load and stays until its standard input closes.
//
//   bench_bare_browser [--profile DIR]
//
// With --profile its profile keeps cookies (session cookies too) and page storage in DIR, with
// the cache in memory, as Quarvel's does when it keeps logins.
#include <QApplication>
#include <QSocketNotifier>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The same engine settings as the program: no GPU; the sandbox as the caller leaves it,
    // except for root, for whom the engine refuses it.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --disable-gpu-compositing --disable-gpu-shader-disk-cache");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    QWebEngineView view;
    view.resize(996, 608);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype profileAt = arguments.indexOf(QStringLiteral("--profile"));
    QWebEngineProfile* profile = nullptr;
    if (profileAt > 0 && profileAt + 1 < arguments.size()) {
        profile = new QWebEngineProfile(QStringLiteral("logins"), &app);
        profile->setPersistentStoragePath(arguments.at(profileAt + 1));
        profile->setCachePath(arguments.at(profileAt + 1));
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        view.setPage(new QWebEnginePage(profile, &view));
    }
    bool reported = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
        if (reported)
            return;
        reported = true;
        std::printf("loaded\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    view.setUrl(QUrl(QStringLiteral("about:blank")));
    view.show();
    // The view, and the page with it, goes before the profile, a child of the application.
    return app.exec();
}
