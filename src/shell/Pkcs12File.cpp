#include "shell/Pkcs12File.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void FreeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeX509Stack>>;

// RC2-40 lives in OpenSSL 3's legacy provider; loading it keeps the default one as it is.
void LoadLegacyProvider()
{
    // Unloaded at exit, before OpenSSL's own clean-up, so that nothing of it outlives the process.
    static const std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> legacy(
        OSSL_PROVIDER_try_load(nullptr, "legacy", 1), &OSSL_PROVIDER_unload);
}

QSslCertificate Certificate(X509* x509)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    if (length <= 0)
        return QSslCertificate();
    QSslCertificate certificate(QByteArray(reinterpret_cast<const char*>(der), length), QSsl::Der);
    OPENSSL_free(der);
    return certificate;
}

QSslKey Key(EVP_PKEY* key)
{
    QSsl::KeyAlgorithm algorithm;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        algorithm = QSsl::Rsa;
        break;
    case EVP_PKEY_EC:
        algorithm = QSsl::Ec;
        break;
    default:
        return {};
    }
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key, &der);
    if (length <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    QSslKey result(bytes, algorithm, QSsl::Der, QSsl::PrivateKey);
    // The key's only copy is the one Qt holds.
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return result;
}

} // namespace

Pkcs12Contents ReadPkcs12(const QByteArray& contents, const QByteArray& password)
{
    LoadLegacyProvider();
    Pkcs12Contents result;
    const auto* data = reinterpret_cast<const unsigned char*>(contents.constData());
    Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &data, contents.size()));
    if (!pkcs12)
        return result;
    // The password is checked against the file's MAC first: a wrong one is told apart from a
    // damaged file. An empty password may be stored as no password at all.
    const char* pass = password.constData();
    if (PKCS12_mac_present(pkcs12.get())) {
        if (PKCS12_verify_mac(pkcs12.get(), pass, static_cast<int>(password.size())) != 1) {
            if (!password.isEmpty() || PKCS12_verify_mac(pkcs12.get(), nullptr, 0) != 1) {
                result.status = Pkcs12Contents::WrongPassword;
                return result;
            }
            pass = nullptr;
        }
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawAuthorities = nullptr;
    if (PKCS12_parse(pkcs12.get(), pass, &rawKey, &rawCertificate, &rawAuthorities) != 1)
        return result;
    const KeyPtr key(rawKey);
    const X509Ptr certificate(rawCertificate);
    const X509StackPtr authorities(rawAuthorities);
    if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1)
        return result;
    result.certificate = Certificate(certificate.get());
    result.key = Key(key.get());
    for (int i = 0; authorities && i < sk_X509_num(authorities.get()); ++i)
        result.authorities.append(Certificate(sk_X509_value(authorities.get(), i)));
    if (result.certificate.isNull() || result.key.isNull())
        return Pkcs12Contents();
    result.status = Pkcs12Contents::Ok;
    return result;
}
