#pragma once

#include <QString>
#include <QWebEngineUrlRequestInterceptor>

// Tokens registered with p11-kit (the system's smart-card and token drivers register there) are
// made visible to the engine's NSS through p11-kit's proxy module, each token once: a token the
// user's NSS database already reaches stays reached through that database only. Must run before
// the engine's first secure connection: a host whose handshake saw no certificate stays refused
// for the rest of the run (TokensBeforeFirstSecureRequest sees to that).
struct P11KitTokensOutcome
{
    bool proxyLoaded = false;
    int tokensAdded = 0;      // present tokens reached through the proxy alone
    int duplicatesHidden = 0; // proxy slots whose token the database already reaches
};

// nssDatabase: the directory of the user's NSS database; proxyModule: p11-kit's proxy library
// (absent: nothing is done).
P11KitTokensOutcome ShowP11KitTokens(const QString& nssDatabase, const QString& proxyModule);

// The same with the database the engine reads ($HOME/.pki/nssdb) and the proxy beside the
// system's libnss3.
P11KitTokensOutcome ShowP11KitTokens();

// A page's interceptor that shows the p11-kit tokens when the page's first secure request is about
// to go out. Not earlier: NSS started at once would make the user's NSS database in a run that
// opens no secure page, where the engine makes none (it makes the same database at its first
// secure connection).
class TokensBeforeFirstSecureRequest : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    bool m_shown = false;
};
