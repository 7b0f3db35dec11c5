#include "shell/LoadFailureInfo.h"

LoadFailureClass ClassifyLoadFailure(QWebEngineLoadingInfo::ErrorDomain domain, int errorCode)
{
    return ClassifyLoadFailure(domain == QWebEngineLoadingInfo::HttpStatusCodeDomain
                                   ? LoadErrorDomain::HttpStatus
                                   : LoadErrorDomain::Engine,
                               errorCode);
}

std::optional<LoadFailure> LoadFailureFromLoadingInfo(const QWebEngineLoadingInfo& info)
{
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return std::nullopt;
    // The engine shows a server's own error page as a page, not as its error page.
    if (!info.isErrorPage())
        return std::nullopt;
    // For an HTTP status the engine's text is a line of its error page, markup included.
    const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
    return LoadFailure{ClassifyLoadFailure(info.errorDomain(), info.errorCode()), info.errorCode(),
                       http ? QStringLiteral("HTTP %1").arg(info.errorCode()) : info.errorString()};
}
