#include "shell/ProfileStorage.h"

#include "shell/KeptLogins.h"
#include "shell/OpenFiles.h"
#include "shell/UserAgent.h"

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

QWebEngineProfile* NewProfileStorage(QObject* parent, const QString& storagePath)
{
    QWebEngineProfile* profile = nullptr;
    if (storagePath.isEmpty()) {
        // No storage name: off the record.
        profile = new QWebEngineProfile(parent);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    } else {
        profile = new QWebEngineProfile(QLatin1String(kEngineStorageName), parent);
        profile->setPersistentStoragePath(storagePath);
        // The cache folder is never written with a memory cache, but an unset one would point
        // outside the private folder.
        profile->setCachePath(storagePath);
        // Login sites set session cookies: without this they would end with the run.
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    }
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setSpellCheckEnabled(false);
    profile->setHttpUserAgent(ChromeUserAgent(profile->httpUserAgent()));
    return profile;
}

void ForgetProfileLogins(QWebEngineProfile& profile)
{
    profile.cookieStore()->deleteAllCookies();
    profile.clearAllVisitedLinks();
}

void DeleteProfileStorage(QWebEngineProfile* profile, std::chrono::milliseconds wait)
{
    if (profile == nullptr)
        return;
    const QString cookies = profile->isOffTheRecord()
                                ? QString()
                                : profile->persistentStoragePath() + QStringLiteral("/Cookies");
    delete profile;
    if (!cookies.isEmpty() && !WaitUntilClosed(cookies, wait))
        qWarning("quarvel: the engine had not written the kept logins after %lld ms; logins "
                 "made in this run may be lost",
                 static_cast<long long>(wait.count()));
}
