#pragma once

#include <QString>

// The engine's user agent without the token that names the toolkit ("QtWebEngine/6.4.2 "): what
// is left names the engine's own Chrome version and nothing else, as the browser it is. Login
// pages take an unknown token for a robot and ask for more captchas.
QString ChromeUserAgent(const QString& engineUserAgent);
