#include "shell/TokenModules.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QWebEngineUrlRequestInfo>
#include <cstring>
#include <dlfcn.h>
#include <nss.h>
#include <pk11pub.h>
#include <secmod.h>

namespace {

// A token is the same token whichever module reaches it: same label, maker and serial.
QByteArray TokenIdentity(PK11SlotInfo* slot)
{
    CK_TOKEN_INFO info;
    if (PK11_GetTokenInfo(slot, &info) != SECSuccess)
        return {};
    QByteArray identity(reinterpret_cast<const char*>(info.label), sizeof info.label);
    identity.append(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID);
    identity.append(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    return identity;
}

} // namespace

P11KitTokensOutcome ShowP11KitTokens(const QString& nssDatabase, const QString& proxyModule)
{
    P11KitTokensOutcome outcome;
    if (!QFileInfo(proxyModule).isFile())
        return outcome;
    if (!NSS_IsInitialized()) {
        // The same database the engine opens (and makes) at its first secure connection; NSS
        // keeps the first initialisation, which the engine's own later one joins.
        if (!QDir().mkpath(nssDatabase))
            return outcome;
        const QByteArray directory = "sql:" + QFile::encodeName(nssDatabase);
        if (NSS_InitReadWrite(directory.constData()) != SECSuccess)
            return outcome;
    }
    SECMODModule* loaded = SECMOD_FindModule("p11-kit-proxy");
    if (loaded != nullptr) { // once per process: loaded twice, every token would be seen twice
        SECMOD_DestroyModule(loaded);
        return outcome;
    }
    // NSS takes the module's name and library as quoted parameters; a path with a quote is not
    // loaded.
    const QByteArray library = QFile::encodeName(proxyModule);
    if (library.contains('"'))
        return outcome;
    const QByteArray parameters = "name=\"p11-kit-proxy\" library=\"" + library + '"';
    SECMODModule* proxy =
        SECMOD_LoadUserModule(const_cast<char*>(parameters.constData()), nullptr, PR_FALSE);
    if (proxy == nullptr)
        return outcome;
    if (!proxy->loaded) {
        SECMOD_DestroyModule(proxy);
        return outcome;
    }
    outcome.proxyLoaded = true;
    QList<QByteArray> reachedElsewhere;
    PK11SlotList* list = PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_FALSE, nullptr);
    if (list != nullptr) {
        for (PK11SlotListElement* e = list->head; e != nullptr; e = e->next) {
            if (PK11_GetModule(e->slot) != proxy && PK11_IsPresent(e->slot))
                reachedElsewhere.append(TokenIdentity(e->slot));
        }
        PK11_FreeSlotList(list);
    }
    for (int i = 0; i < proxy->slotCount; ++i) {
        PK11SlotInfo* slot = proxy->slots[i];
        if (!PK11_IsPresent(slot))
            continue;
        // Client keys on tokens sit behind a PIN; the rest (p11-kit's own trust anchors) must not
        // change which servers the engine trusts.
        if (!PK11_NeedLogin(slot)) {
            PK11_UserDisableSlot(slot);
            continue;
        }
        if (reachedElsewhere.contains(TokenIdentity(slot))) {
            PK11_UserDisableSlot(slot);
            ++outcome.duplicatesHidden;
        } else {
            ++outcome.tokensAdded;
        }
    }
    SECMOD_DestroyModule(proxy);
    return outcome;
}

P11KitTokensOutcome ShowP11KitTokens()
{
    // The proxy lives in the multiarch directory of the libnss3 the engine uses.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&NSS_IsInitialized), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    const QString proxy =
        QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + u"/p11-kit-proxy.so";
    return ShowP11KitTokens(QDir::homePath() + u"/.pki/nssdb", proxy);
}

void TokensBeforeFirstSecureRequest::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (m_shown)
        return;
    const QString scheme = info.requestUrl().scheme();
    if (scheme != u"https" && scheme != u"wss")
        return;
    m_shown = true;
    ShowP11KitTokens();
}
