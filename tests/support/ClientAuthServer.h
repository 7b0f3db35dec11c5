#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <thread>

// An HTTPS server on a loopback address that requires a client certificate chaining to a root
// it is given, as portals that ask for an e-CNPJ do. Its certificate request names the
// authorities it is told to (the root alone, say), so the client must send the intermediates
// itself. It answers every request with one small page, on a thread of its own, and records the
// subjects of each chain a client presented (leaf first).
class ClientAuthServer
{
public:
    ClientAuthServer() = default;
    ~ClientAuthServer();
    ClientAuthServer(const ClientAuthServer&) = delete;
    ClientAuthServer& operator=(const ClientAuthServer&) = delete;

    // False when it cannot listen, or when address is not a loopback address.
    // trustedPem: the roots (and any authority the server itself holds) a client's chain is
    // checked against.
    bool listen(const QString& address, const QByteArray& certificatePem, const QByteArray& keyPem,
                const QList<QByteArray>& trustedPem, const QList<QByteArray>& namedAuthoritiesPem);
    quint16 port() const { return m_port; }
    QString origin() const;

    // The chains presented so far, each as its subjects' common names: the leaf, then what the
    // client sent with it.
    QList<QStringList> chains() const;
    // Handshakes that failed, by the server's reason.
    QStringList failures() const;

    static constexpr char kPageText[] = "Consulta por certificado";

private:
    void run();

    QString m_address;
    quint16 m_port = 0;
    int m_socket = -1;
    void* m_context = nullptr; // SSL_CTX
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable QMutex m_mutex;
    QList<QStringList> m_chains;
    QStringList m_failures;
};
