// The engine named as the Chrome it is: only the toolkit's token goes.
#include "shell/UserAgent.h"

#include <gtest/gtest.h>

namespace {

TEST(ChromeUserAgent, DropsTheToolkitTokenOnly)
{
    // As the engines of Debian 12 and 13 give it.
    EXPECT_EQ(ChromeUserAgent(QStringLiteral(
                  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36")),
              QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
                             "Gecko) Chrome/102.0.5005.177 Safari/537.36"));
    EXPECT_EQ(ChromeUserAgent(QStringLiteral(
                  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "QtWebEngine/6.8.2 Chrome/122.0.6261.171 Safari/537.36")),
              QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
                             "Gecko) Chrome/122.0.6261.171 Safari/537.36"));
    // Nothing to drop: unchanged.
    const QString chrome = QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 "
                                          "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
    EXPECT_EQ(ChromeUserAgent(chrome), chrome);
    // The token last, without a blank after it.
    EXPECT_EQ(ChromeUserAgent(QStringLiteral("Chrome/102.0.5005.177 QtWebEngine/6.4.2")),
              QStringLiteral("Chrome/102.0.5005.177"));
}

} // namespace
