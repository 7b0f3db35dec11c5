#pragma once

#include <QString>

// The classification of failed loads needs no browser: the window, quarvel-probe and the tests
// share it. The engine's side (its loading info) is in LoadFailureInfo.h.

// What went wrong when a page failed to load, in the words support and the tools use. The names
// ("offline", "refused", ...) appear in the capture index, the probe's output and the docs.
enum class LoadFailureClass
{
    Offline,              // no network, name not found
    Refused,              // connection refused or reset
    Timeout,              // nothing came back in time
    CertificateUntrusted, // chain ends at a root nobody here trusts
    CertificateExpired,   // expired or not yet valid
    CertificateName,      // issued for another name
    CertificateOther,     // revoked, weak key or signature, malformed...
    CertificateClient,    // the server asks for the user's own certificate, and got none it took
    HttpError,            // a 4xx/5xx answer without a page of its own
    Other,
};

// "offline", "refused", "timeout", "certificate-untrusted", "certificate-expired",
// "certificate-name", "certificate-other", "certificate-client", "http-error", "other".
QString LoadFailureClassName(LoadFailureClass failure);

// Where an error code comes from: the engine (its network error codes are negative), or the
// server's HTTP status.
enum class LoadErrorDomain
{
    Engine,
    HttpStatus,
};

// The class of a failed load from its error domain and code.
LoadFailureClass ClassifyLoadFailure(LoadErrorDomain domain, int errorCode);

// A failed load as the window and the probe report it.
struct LoadFailure
{
    LoadFailureClass failure = LoadFailureClass::Other;
    int errorCode = 0;
    QString errorText; // the engine's own name for the error, e.g. "net::ERR_CONNECTION_REFUSED"
};

// The window's own limit for a main-frame load whose server accepts and never answers (the
// engine waits without end), reported like the engine's own timeouts.
LoadFailure LoadTimeoutFailure();

// The engine's code when a handshake needed a token nobody has logged in to
// (net::ERR_SOCKET_NOT_CONNECTED): it then depends on the tokens whether this is a certificate's
// question.
inline constexpr int kSocketNotConnected = -15;

// The user gave no certificate to a server that asks for one, reported like the engine's own
// refusal of a load without one.
LoadFailure ClientCertificateRefusedFailure();
