#pragma once

#include <QList>
#include <QString>

// A3 tokens and smart cards, through the NSS the engine itself uses (the system's libnss3, in
// this process): the engine offers a token's certificates only once someone has logged in to
// it, and gives NSS no way to ask for the PIN.
struct TokenInfo
{
    QString name;
    unsigned long moduleId = 0;
    unsigned long slotId = 0;
    bool fewTriesLeft = false; // the token says a wrong PIN was typed before
    bool finalTry = false;     // one more wrong PIN locks it
    bool locked = false;
};

// Tokens present, holding certificates, that need a login not made yet. Empty until the engine
// has started NSS (its first secure connection).
QList<TokenInfo> TokensNeedingLogin();

enum class TokenLoginResult
{
    LoggedIn,
    WrongPin,
    Locked,
    Gone, // removed, or no longer known
};

// One login with pin; never retried here.
TokenLoginResult LogInToToken(const TokenInfo& token, const QString& pin);
