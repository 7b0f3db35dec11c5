#pragma once

#include "shell/LoadFailure.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

class QUrl;
class QWebEnginePage;

// Ends a page's main-frame load that takes too long, the one way the window and quarvel-probe
// do it. The engine itself waits without end for a server that accepts the connection and never
// answers: such a load is stopped and reported as LoadTimeoutFailure(), the class the engine's
// own timeouts have.
class LoadWatch : public QObject
{
    Q_OBJECT

public:
    // Lives as long as the page, whose child it is.
    explicit LoadWatch(QWebEnginePage* page);

    // Times the main-frame load of url from now: unless stop() or the page's load end comes
    // first, at limit the load ends as a timeout, if the page is still loading then (a navigation
    // that ended without a load's end, as a refused download, is not waited for).
    void start(const QUrl& url, std::chrono::milliseconds limit);
    // The load is no longer timed: its document is there, or someone else is waiting now.
    void stop();
    // Ends the load now as one that ran out of time, whatever the limit: stopped if the page is
    // still loading, then reported.
    void expire();
    // The URL of the load last started, encoded; the page's own before any.
    QString url() const;

Q_SIGNALS:
    // The page has been stopped already.
    void timedOut(const QString& url, const LoadFailure& failure);

private:
    void onLimitReached();

    QPointer<QWebEnginePage> m_page;
    QTimer m_timer;
    QString m_url;
};
