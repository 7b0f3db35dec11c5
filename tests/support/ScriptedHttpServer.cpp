#include "ScriptedHttpServer.h"

#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

QByteArray ScriptedHttpServer::Request::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

bool ScriptedHttpServer::listen(const QHostAddress& address)
{
    return address.isLoopback() && m_server.listen(address, 0);
}

QString ScriptedHttpServer::origin() const
{
    return QStringLiteral("http://%1:%2")
        .arg(m_server.serverAddress().toString())
        .arg(m_server.serverPort());
}

qsizetype ScriptedHttpServer::requestsTo(const QString& path) const
{
    return std::count_if(m_requests.cbegin(), m_requests.cend(),
                         [&](const Request& r) { return r.path == path; });
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            const QByteArray head = socket->peek(64 * 1024);
            const qsizetype headerEnd = head.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            QList<QByteArray> lines = head.left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
            if (requestLine.size() < 2)
                return;
            Request request;
            request.method = requestLine.at(0);
            request.target = QString::fromLatin1(requestLine.at(1));
            request.path = QUrl(request.target).path();
            qsizetype bodyLength = 0;
            for (const QByteArray& line : std::as_const(lines)) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    bodyLength = value.toLongLong();
                request.headers.append({name, value});
            }
            // Wait for a form's body too, so that the peer never sees a reset.
            if (socket->bytesAvailable() < headerEnd + 4 + bodyLength)
                return;
            socket->readAll();
            socket->setProperty("answered", true);
            m_requests.append(request);
            const Response response = m_handler(request);
            QByteArray bytes = "HTTP/1.0 " + QByteArray::number(response.status) + " Status\r\n";
            for (const auto& [name, value] : response.headers)
                bytes += name + ": " + value + "\r\n";
            bytes += "Content-Length: " + QByteArray::number(response.body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + response.body;
            socket->write(bytes);
            socket->disconnectFromHost();
        });
    }
}

ScriptedHttpServer::Response Redirect(const QByteArray& location,
                                      QList<std::pair<QByteArray, QByteArray>> headers)
{
    headers.append(std::pair<QByteArray, QByteArray>("Location", location));
    headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/plain"));
    return {302, QByteArray(), headers};
}
