#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

struct TestAuthority::Impl
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

namespace {

EVP_PKEY* NewKey(int bits)
{
    return EVP_RSA_gen(static_cast<unsigned int>(bits));
}

void SetTime(ASN1_TIME* field, const QDateTime& at)
{
    ASN1_TIME_set(field, static_cast<time_t>(at.toSecsSinceEpoch()));
}

void AddExtension(X509* certificate, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    if (extension != nullptr) {
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

X509* NewCertificate(const QString& commonName, EVP_PKEY* key, const QDateTime& notBefore,
                     const QDateTime& notAfter)
{
    static long serial = 1000;
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
    SetTime(X509_getm_notBefore(certificate), notBefore);
    SetTime(X509_getm_notAfter(certificate), notAfter);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    return certificate;
}

QByteArray Pem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray Pem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

} // namespace

TestAuthority::TestAuthority(const QString& commonName) : m_impl(std::make_unique<Impl>())
{
    m_impl->key = NewKey(2048);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_impl->certificate = NewCertificate(commonName, m_impl->key, now.addDays(-2), now.addYears(5));
    X509_set_issuer_name(m_impl->certificate, X509_get_subject_name(m_impl->certificate));
    AddExtension(m_impl->certificate, m_impl->certificate, NID_basic_constraints,
                 "critical,CA:TRUE");
    AddExtension(m_impl->certificate, m_impl->certificate, NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    AddExtension(m_impl->certificate, m_impl->certificate, NID_subject_key_identifier, "hash");
    X509_sign(m_impl->certificate, m_impl->key, EVP_sha256());
}

TestAuthority::TestAuthority(const QString& commonName, const TestAuthority& issuer)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->key = NewKey(2048);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_impl->certificate = NewCertificate(commonName, m_impl->key, now.addDays(-2), now.addYears(4));
    X509* parent = issuer.m_impl->certificate;
    X509_set_issuer_name(m_impl->certificate, X509_get_subject_name(parent));
    AddExtension(m_impl->certificate, parent, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(m_impl->certificate, parent, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(m_impl->certificate, parent, NID_subject_key_identifier, "hash");
    AddExtension(m_impl->certificate, parent, NID_authority_key_identifier, "keyid");
    X509_sign(m_impl->certificate, issuer.m_impl->key, EVP_sha256());
}

TestAuthority::~TestAuthority()
{
    X509_free(m_impl->certificate);
    EVP_PKEY_free(m_impl->key);
}

TestLeaf TestAuthority::issue(const LeafDetails& details) const
{
    EVP_PKEY* key = NewKey(details.keyBits);
    X509* certificate =
        NewCertificate(details.commonName.isEmpty() ? details.names.value(0) : details.commonName,
                       key, details.notBefore, details.notAfter);
    X509_set_issuer_name(certificate, X509_get_subject_name(m_impl->certificate));
    QStringList alternatives;
    for (const QString& name : details.names) {
        const bool address = !name.isEmpty() && name.front().isDigit();
        alternatives.append((address ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + name);
    }
    alternatives += details.alternativeNames;
    if (!alternatives.isEmpty())
        AddExtension(certificate, m_impl->certificate, NID_subject_alt_name,
                     alternatives.join(u',').toUtf8());
    AddExtension(certificate, m_impl->certificate, NID_basic_constraints, "CA:FALSE");
    AddExtension(certificate, m_impl->certificate, NID_ext_key_usage,
                 details.client ? "clientAuth" : "serverAuth");
    AddExtension(certificate, m_impl->certificate, NID_authority_key_identifier, "keyid");
    X509_sign(certificate, m_impl->key, EVP_sha256());
    TestLeaf leaf{Pem(certificate), Pem(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return leaf;
}

QByteArray TestAuthority::certificatePem() const
{
    return Pem(m_impl->certificate);
}

bool TestAuthority::installInto(const QString& dir) const
{
    if (!QDir().mkpath(dir))
        return false;
    const QString name = QStringLiteral("quarvel-test-root.pem");
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(certificatePem()) < 0)
        return false;
    file.close();
    const QString hash =
        QStringLiteral("%1.0").arg(X509_subject_name_hash(m_impl->certificate), 8, 16, QChar(u'0'));
    return QFile::link(name, QDir(dir).filePath(hash));
}

QByteArray TestPkcs12(const TestLeaf& leaf, const QList<QByteArray>& authoritiesPem,
                      const QByteArray& password, bool legacy)
{
    if (legacy) {
        // Loaded once for the process and unloaded at exit, before OpenSSL's own clean-up.
        static const std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> provider(
            OSSL_PROVIDER_try_load(nullptr, "legacy", 1), &OSSL_PROVIDER_unload);
    }
    const auto readCertificate = [](const QByteArray& pem) {
        BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return certificate;
    };
    X509* certificate = readCertificate(leaf.certificatePem);
    BIO* keyBio = BIO_new_mem_buf(leaf.keyPem.constData(), static_cast<int>(leaf.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    STACK_OF(X509)* authorities = sk_X509_new_null();
    for (const QByteArray& pem : authoritiesPem)
        sk_X509_push(authorities, readCertificate(pem));
    const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certificateNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    PKCS12* pkcs12 = PKCS12_create(password.constData(), "Certificado de teste", key, certificate,
                                   authorities, keyNid, certificateNid, 0, 0, 0);
    QByteArray der;
    if (pkcs12 != nullptr) {
        unsigned char* bytes = nullptr;
        const int length = i2d_PKCS12(pkcs12, &bytes);
        if (length > 0)
            der = QByteArray(reinterpret_cast<const char*>(bytes), length);
        OPENSSL_free(bytes);
        PKCS12_free(pkcs12);
    }
    sk_X509_pop_free(authorities, X509_free);
    EVP_PKEY_free(key);
    X509_free(certificate);
    return der;
}
