/*
 * Turns a failed load's error domain and code into one of a few named failure classes, and builds
 * the two failures the window detects on its own. ClassifyLoadFailure treats HTTP statuses
 * separately. For engine codes it tries the listed codes first, then the certificate and DNS code
 * ranges, and gives Other for anything else. LoadFailureClassName gives the fixed text for each
 * class.
 */
#include "shell/LoadFailure.h"

namespace {

// The engine's network error codes this classification names (net/base/net_error_list.h).
enum NetError : int
{
    TimedOut = -7,
    NetworkChanged = -21,
    ConnectionClosed = -100,
    ConnectionReset = -101,
    ConnectionRefused = -102,
    ConnectionAborted = -103,
    ConnectionFailed = -104,
    NameNotResolved = -105,
    InternetDisconnected = -106,
    AddressUnreachable = -109,
    SslClientAuthCertNeeded = -110,
    BadSslClientAuthCert = -117,
    ConnectionTimedOut = -118,
    SslClientAuthPrivateKeyAccessDenied = -134,
    SslClientAuthCertNoPrivateKey = -135,
    SslClientAuthSignatureFailed = -141,
    SslClientAuthCertBadFormat = -164,
    SslClientAuthNoCommonAlgorithms = -177,
    NameResolutionFailed = -137,
    PinnedKeyNotInChain = -150,
    CertCommonNameInvalid = -200,
    CertDateInvalid = -201,
    CertAuthorityInvalid = -202,
    EmptyResponse = -324,
    HttpResponseCodeFailure = -379,
    DnsTimedOut = -803,
};

bool IsCertificateCode(int code)
{
    // -150 lies outside the -200 to -299 block, so it is named on its own. For example, -203 falls
    // in the range and is classed CertificateOther.
    return code == PinnedKeyNotInChain || (code <= -200 && code > -300);
}

bool IsDnsCode(int code)
{
    // The -800 to -899 block. -803 never gets here, because the switch already made it Timeout.
    return code <= -800 && code > -900;
}

} // namespace

QString LoadFailureClassName(LoadFailureClass failure)
{
    switch (failure) {
    case LoadFailureClass::Offline:
        return QStringLiteral("offline");
    case LoadFailureClass::Refused:
        return QStringLiteral("refused");
    case LoadFailureClass::Timeout:
        return QStringLiteral("timeout");
    case LoadFailureClass::CertificateUntrusted:
        return QStringLiteral("certificate-untrusted");
    case LoadFailureClass::CertificateExpired:
        return QStringLiteral("certificate-expired");
    case LoadFailureClass::CertificateName:
        return QStringLiteral("certificate-name");
    case LoadFailureClass::CertificateOther:
        return QStringLiteral("certificate-other");
    case LoadFailureClass::CertificateClient:
        return QStringLiteral("certificate-client");
    case LoadFailureClass::HttpError:
        return QStringLiteral("http-error");
    case LoadFailureClass::Other:
        // Other breaks out to the shared return, which also serves any value outside the named
        // enumerators.
        break;
    }
    return QStringLiteral("other");
}

LoadFailureClass ClassifyLoadFailure(LoadErrorDomain domain, int errorCode)
{
    if (domain == LoadErrorDomain::HttpStatus)
        return errorCode >= 400 ? LoadFailureClass::HttpError : LoadFailureClass::Other;
    // Exact codes win over the ranges below: -200, -201 and -202 get their own certificate
    // classes, and -803 becomes Timeout rather than Offline.
    switch (errorCode) {
    case InternetDisconnected:
    case NameNotResolved:
    case NameResolutionFailed:
    case AddressUnreachable:
    case NetworkChanged:
        return LoadFailureClass::Offline;
    case ConnectionRefused:
    case ConnectionReset:
    case ConnectionClosed:
    case ConnectionAborted:
    case ConnectionFailed:
    case EmptyResponse:
        return LoadFailureClass::Refused;
    case TimedOut:
    case ConnectionTimedOut:
    case DnsTimedOut:
        return LoadFailureClass::Timeout;
    case CertAuthorityInvalid:
        return LoadFailureClass::CertificateUntrusted;
    case CertDateInvalid:
        return LoadFailureClass::CertificateExpired;
    case CertCommonNameInvalid:
        return LoadFailureClass::CertificateName;
    case HttpResponseCodeFailure:
        return LoadFailureClass::HttpError;
    case SslClientAuthCertNeeded:
    case BadSslClientAuthCert:
    case SslClientAuthPrivateKeyAccessDenied:
    case SslClientAuthCertNoPrivateKey:
    case SslClientAuthSignatureFailed:
    case SslClientAuthCertBadFormat:
    case SslClientAuthNoCommonAlgorithms:
        return LoadFailureClass::CertificateClient;
    default:
        break;
    }
    if (IsCertificateCode(errorCode))
        return LoadFailureClass::CertificateOther;
    if (IsDnsCode(errorCode))
        return LoadFailureClass::Offline;
    return LoadFailureClass::Other;
}

LoadFailure LoadTimeoutFailure()
{
    // Uses the engine's own timeout code and name, so the window's limit reads the same as an
    // engine timeout in the capture index and probe output.
    return {LoadFailureClass::Timeout, TimedOut, QStringLiteral("net::ERR_TIMED_OUT")};
}

LoadFailure ClientCertificateRefusedFailure()
{
    // Same code and text as the engine's own refusal, so both are classed CertificateClient alike.
    return {LoadFailureClass::CertificateClient, SslClientAuthCertNeeded,
            QStringLiteral("net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED")};
}
