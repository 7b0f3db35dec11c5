#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// Certificates made on the spot for tests: a root of its own and leaves it signs, with the
// names, validity and key the test asks for. Nothing is read from or written to the machine's
// stores.
struct TestLeaf
{
    QByteArray certificatePem;
    QByteArray keyPem;
};

class TestAuthority
{
public:
    explicit TestAuthority(const QString& commonName);
    // An intermediate authority that issuer signs.
    TestAuthority(const QString& commonName, const TestAuthority& issuer);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    struct LeafDetails
    {
        // DNS names or IPv4 addresses, as subject alternative names.
        QStringList names;
        QDateTime notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
        QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(30);
        int keyBits = 2048;
        // The subject CN when not empty (else the first of names).
        QString commonName = QString();
        // Further subject alternative names as OpenSSL's configuration writes them, e.g.
        // "otherName:2.16.76.1.3.3;UTF8:12345678000195".
        QStringList alternativeNames = QStringList();
        // A client's certificate (TLS client authentication) instead of a server's.
        bool client = false;
    };
    TestLeaf issue(const LeafDetails& details) const;

    QByteArray certificatePem() const;
    // Writes the root into dir as update-ca-certificates leaves it: NAME.pem and the hashed
    // link HASH.0 that OpenSSL looks up. False when it cannot.
    bool installInto(const QString& dir) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// An A1 file (PKCS#12) holding leaf, its key and the authorities given (PEM), protected by
// password; legacy: RC2-40 and 3DES with SHA-1, as many issuers still deliver them, instead of
// AES-256 with PBKDF2.
QByteArray TestPkcs12(const TestLeaf& leaf, const QList<QByteArray>& authoritiesPem,
                      const QByteArray& password, bool legacy = false);
