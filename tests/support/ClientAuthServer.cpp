#include "ClientAuthServer.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

X509* ReadCertificate(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

QString CommonName(X509* certificate)
{
    char buffer[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, buffer,
                              sizeof buffer);
    return QString::fromUtf8(buffer);
}

QString LastError()
{
    char buffer[256] = {};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

} // namespace

ClientAuthServer::~ClientAuthServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

bool ClientAuthServer::listen(const QString& address, const QByteArray& certificatePem,
                              const QByteArray& keyPem, const QList<QByteArray>& trustedPem,
                              const QList<QByteArray>& namedAuthoritiesPem)
{
    if (!QHostAddress(address).isLoopback())
        return false;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    m_context = context;
    X509* certificate = ReadCertificate(certificatePem);
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const bool loaded = certificate != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!loaded)
        return false;
    for (const QByteArray& pem : trustedPem) {
        X509* trusted = ReadCertificate(pem);
        if (trusted == nullptr)
            return false;
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context), trusted);
        X509_free(trusted);
    }
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    for (const QByteArray& pem : namedAuthoritiesPem) {
        X509* authority = ReadCertificate(pem);
        if (authority != nullptr)
            sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(authority)));
        X509_free(authority);
    }
    SSL_CTX_set_client_CA_list(context, names);
    // Every connection a full handshake: a resumed session would not show what the client
    // presents now.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    if (m_socket < 0 ||
        inet_pton(AF_INET, address.toLatin1().constData(), &socketAddress.sin_addr) != 1 ||
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(m_socket, 16) != 0)
        return false;
    socklen_t length = sizeof socketAddress;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&socketAddress), &length);
    m_port = ntohs(socketAddress.sin_port);
    m_address = address;
    m_thread = std::thread([this] { run(); });
    return true;
}

QString ClientAuthServer::origin() const
{
    return QStringLiteral("https://%1:%2").arg(m_address).arg(m_port);
}

QList<QStringList> ClientAuthServer::chains() const
{
    QMutexLocker lock(&m_mutex);
    return m_chains;
}

QStringList ClientAuthServer::failures() const
{
    QMutexLocker lock(&m_mutex);
    return m_failures;
}

void ClientAuthServer::run()
{
    while (!m_stop) {
        pollfd wait{m_socket, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A client that stops midway does not hold the server for long.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) != 1) {
            const long verify = SSL_get_verify_result(ssl);
            QMutexLocker lock(&m_mutex);
            m_failures.append(verify != X509_V_OK
                                  ? QString::fromLatin1(X509_verify_cert_error_string(verify))
                                  : LastError());
        } else {
            QStringList chain;
            X509* leaf = SSL_get1_peer_certificate(ssl);
            if (leaf != nullptr)
                chain.append(CommonName(leaf));
            X509_free(leaf);
            // On a server, what the client sent after its leaf.
            STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
            for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i)
                chain.append(CommonName(sk_X509_value(sent, i)));
            {
                QMutexLocker lock(&m_mutex);
                m_chains.append(chain);
            }
            char request[4096];
            QByteArray head;
            while (!head.contains("\r\n\r\n")) {
                const int read = SSL_read(ssl, request, sizeof request);
                if (read <= 0)
                    break;
                head.append(request, read);
            }
            const QByteArray body =
                QByteArray("<!DOCTYPE html><title>Consulta</title><p>") + kPageText + "</p>";
            const QByteArray response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            SSL_write(ssl, response.constData(), static_cast<int>(response.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }
}
