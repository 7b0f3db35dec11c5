// NSS before Qt: NSS has a struct member named `slots`, which Qt defines away.
#include "shell/TokenLogin.h"

#include <QByteArray>
#include <cert.h>
#include <cstring>
#include <nss.h>
#include <pk11pub.h>
#include <secerr.h>
#include <secmod.h>

namespace {

QString Trimmed(const unsigned char* text, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text), static_cast<qsizetype>(size))
        .trimmed();
}

bool HoldsCertificates(PK11SlotInfo* slot)
{
    CERTCertList* certificates = PK11_ListCertsInSlot(slot);
    const bool any = certificates != nullptr && !CERT_LIST_EMPTY(certificates);
    if (certificates != nullptr)
        CERT_DestroyCertList(certificates);
    return any;
}

} // namespace

QList<TokenInfo> TokensNeedingLogin()
{
    QList<TokenInfo> tokens;
    if (!NSS_IsInitialized())
        return tokens;
    PK11SlotList* list = PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_FALSE, nullptr);
    for (PK11SlotListElement* element = list != nullptr ? list->head : nullptr; element != nullptr;
         element = element->next) {
        PK11SlotInfo* slot = element->slot;
        if (PK11_IsInternal(slot) || PK11_IsInternalKeySlot(slot) || !PK11_IsPresent(slot) ||
            !PK11_NeedLogin(slot) || PK11_IsLoggedIn(slot, nullptr) || !HoldsCertificates(slot))
            continue;
        TokenInfo token;
        token.name = QString::fromUtf8(PK11_GetTokenName(slot)).trimmed();
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        if (PK11_GetTokenInfo(slot, &info) == SECSuccess) {
            if (token.name.isEmpty())
                token.name = Trimmed(info.label, sizeof info.label);
            token.fewTriesLeft = (info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
            token.finalTry = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
            token.locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
        }
        token.moduleId = PK11_GetModuleID(slot);
        token.slotId = PK11_GetSlotID(slot);
        tokens.append(token);
    }
    if (list != nullptr)
        PK11_FreeSlotList(list);
    return tokens;
}

TokenLoginResult LogInToToken(const TokenInfo& token, const QString& pin)
{
    if (!NSS_IsInitialized())
        return TokenLoginResult::Gone;
    PK11SlotInfo* slot = SECMOD_LookupSlot(static_cast<SECMODModuleID>(token.moduleId),
                                           static_cast<CK_SLOT_ID>(token.slotId));
    if (slot == nullptr)
        return TokenLoginResult::Gone;
    TokenLoginResult result = TokenLoginResult::Gone;
    if (PK11_IsPresent(slot)) {
        QByteArray secret = pin.toUtf8();
        if (PK11_CheckUserPassword(slot, secret.constData()) == SECSuccess) {
            result = TokenLoginResult::LoggedIn;
        } else {
            switch (PORT_GetError()) {
            case SEC_ERROR_BAD_PASSWORD:
                result = TokenLoginResult::WrongPin;
                break;
            case SEC_ERROR_LOCKED_PASSWORD:
                result = TokenLoginResult::Locked;
                break;
            default:
                result = PK11_IsPresent(slot) ? TokenLoginResult::WrongPin : TokenLoginResult::Gone;
                break;
            }
        }
        secret.fill('\0');
    }
    PK11_FreeSlot(slot);
    return result;
}
