#include "shell/UserAgent.h"

#include <QRegularExpression>

QString ChromeUserAgent(const QString& engineUserAgent)
{
    static const QRegularExpression toolkitToken(QStringLiteral("QtWebEngine/[^ ]* ?"));
    return engineUserAgent.trimmed().remove(toolkitToken).trimmed();
}
