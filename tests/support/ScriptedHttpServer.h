#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <utility>

// An HTTP/1.0 server on a loopback address whose every answer is made by the test from the
// request (its headers included): a site that sets and reads cookies, redirects, or shows what
// it received. Every response closes its connection.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString target; // path and query
        QString path;
        // Header names in lower case, values as sent.
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray& lowerName) const;
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers = {
            {"Content-Type", "text/html; charset=utf-8"}};
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(Handler handler, QObject* parent = nullptr);

    // False when it cannot listen, or when address is not a loopback address.
    bool listen(const QHostAddress& address);
    QString origin() const; // "http://ADDRESS:PORT"
    QList<Request> requests() const { return m_requests; }
    // The requests whose path is path.
    qsizetype requestsTo(const QString& path) const;

private:
    void onNewConnection();

    Handler m_handler;
    QTcpServer m_server;
    QList<Request> m_requests;
};

// A 302 to location, with more headers.
ScriptedHttpServer::Response Redirect(const QByteArray& location,
                                      QList<std::pair<QByteArray, QByteArray>> headers = {});
