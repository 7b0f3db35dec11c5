#include "LoadWatch.h"

#include <QUrl>
#include <QWebEnginePage>

LoadWatch::LoadWatch(QWebEnginePage* page) : QObject(page), m_page(page)
{
    m_timer.setSingleShot(true);
    // Not a coarse timer, which may fire a little early: the time allowed is the time given.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LoadWatch::onLimitReached);
    connect(page, &QWebEnginePage::loadFinished, &m_timer, &QTimer::stop);
}

void LoadWatch::start(const QUrl& url, std::chrono::milliseconds limit)
{
    m_url = url.toString(QUrl::FullyEncoded);
    m_timer.start(limit);
}

void LoadWatch::stop()
{
    m_timer.stop();
}

QString LoadWatch::url() const
{
    if (m_url.isEmpty() && m_page != nullptr)
        return m_page->url().toString(QUrl::FullyEncoded);
    return m_url;
}

void LoadWatch::onLimitReached()
{
    if (m_page != nullptr && m_page->isLoading())
        expire();
}

void LoadWatch::expire()
{
    m_timer.stop();
    const QString watched = url();
    // Stopped, the load ends without a failure of its own: the signal is the only report of it.
    if (m_page != nullptr && m_page->isLoading())
        m_page->triggerAction(QWebEnginePage::Stop);
    Q_EMIT timedOut(watched, LoadTimeoutFailure());
}
