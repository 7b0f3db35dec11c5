#include "QtPrinters.h"
#include "portals/PortalTable.h"

#include <QtGlobal>
#include <gtest/gtest.h>

namespace {

struct OverrideCase
{
    const char* name;
    QString value;
    PortalHosts expected;      // the defaults with the accepted elements applied
    QStringList errorMentions; // one entry per expected error: a text the message contains
};

PortalHosts With(QString PortalHosts::*member, const QString& origin, PortalHosts hosts = {})
{
    hosts.*member = origin;
    return hosts;
}

void PrintTo(const OverrideCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostOverrideTest : public testing::TestWithParam<OverrideCase>
{};

TEST_P(HostOverrideTest, AppliesGoodElementsAndReportsEachBadOne)
{
    const OverrideCase& c = GetParam();
    PortalHosts hosts;
    const QStringList errors = ApplyPortalHostsOverride(c.value, hosts);

    EXPECT_EQ(hosts.ccc, c.expected.ccc);
    EXPECT_EQ(hosts.am, c.expected.am);
    EXPECT_EQ(hosts.es, c.expected.es);
    EXPECT_EQ(hosts.ba, c.expected.ba);
    EXPECT_EQ(hosts.sp, c.expected.sp);
    ASSERT_EQ(errors.size(), c.errorMentions.size()) << errors.join(u'|').toStdString();
    for (qsizetype i = 0; i < errors.size(); ++i) {
        EXPECT_TRUE(errors[i].contains(c.errorMentions[i]))
            << errors[i].toStdString() << " lacks " << c.errorMentions[i].toStdString();
        EXPECT_FALSE(errors[i].contains(u'\n')) << "one line per error";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostOverrideTest,
    testing::Values(
        OverrideCase{"empty", QString(), PortalHosts(), {}},
        OverrideCase{"two_portals",
                     QStringLiteral("am=http://127.0.0.2:8081,sp=http://127.0.0.5:8085"),
                     With(&PortalHosts::sp, QStringLiteral("http://127.0.0.5:8085"),
                          With(&PortalHosts::am, QStringLiteral("http://127.0.0.2:8081"))),
                     {}},
        OverrideCase{
            "all_keys",
            QStringLiteral("ccc=https://127.0.0.1:1,am=http://127.0.0.1:2,es=http://"
                           "127.0.0.1:3,ba=http://127.0.0.1:4,sp=https://127.0.0.1:5"),
            PortalHosts{QStringLiteral("https://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:2"),
                        QStringLiteral("http://127.0.0.1:3"), QStringLiteral("http://127.0.0.1:4"),
                        QStringLiteral("https://127.0.0.1:5")},
            {}},
        OverrideCase{"trailing_slash_dropped",
                     QStringLiteral("ccc=https://127.0.0.1:8443/"),
                     With(&PortalHosts::ccc, QStringLiteral("https://127.0.0.1:8443")),
                     {}},
        OverrideCase{"written_as_the_browser_shows_it",
                     QStringLiteral("es=HTTP://LocalHost:80,ba=https://Example.ORG:443"),
                     With(&PortalHosts::ba, QStringLiteral("https://example.org"),
                          With(&PortalHosts::es, QStringLiteral("http://localhost"))),
                     {}},
        OverrideCase{"ipv6",
                     QStringLiteral("am=http://[::1]:8080"),
                     With(&PortalHosts::am, QStringLiteral("http://[::1]:8080")),
                     {}},
        OverrideCase{"blanks_empty_elements_last_wins",
                     QStringLiteral(" am = http://127.0.0.2:1 ,, am=http://127.0.0.2:2,"),
                     With(&PortalHosts::am, QStringLiteral("http://127.0.0.2:2")),
                     {}},
        OverrideCase{"partial",
                     QStringLiteral("am=ftp://127.0.0.2,sp=http://127.0.0.5:8085,xx=http://h"),
                     With(&PortalHosts::sp, QStringLiteral("http://127.0.0.5:8085")),
                     {QStringLiteral("\"am=ftp://127.0.0.2\""), QStringLiteral("\"xx\"")}},
        OverrideCase{"keys_are_lower_case",
                     QStringLiteral("AM=http://127.0.0.2"),
                     PortalHosts(),
                     {QStringLiteral("unknown portal key \"AM\"")}},
        OverrideCase{"no_equals",
                     QStringLiteral("am"),
                     PortalHosts(),
                     {QStringLiteral("expected key=scheme://host[:port]")}},
        OverrideCase{"no_url", QStringLiteral("am="), PortalHosts(), {QStringLiteral("no URL")}},
        OverrideCase{"no_scheme",
                     QStringLiteral("am=127.0.0.2:8081"),
                     PortalHosts(),
                     {QStringLiteral("http or https")}},
        OverrideCase{"no_host",
                     QStringLiteral("am=http://"),
                     PortalHosts(),
                     {QStringLiteral("\"am=http://\"")}},
        OverrideCase{"path",
                     QStringLiteral("am=http://127.0.0.2/sintegra"),
                     PortalHosts(),
                     {QStringLiteral("without a path")}},
        OverrideCase{"query",
                     QStringLiteral("am=http://127.0.0.2?x=1"),
                     PortalHosts(),
                     {QStringLiteral("without a query")}},
        OverrideCase{"fragment",
                     QStringLiteral("am=http://127.0.0.2#top"),
                     PortalHosts(),
                     {QStringLiteral("fragment")}},
        OverrideCase{"user_info",
                     QStringLiteral("am=http://user:secret@127.0.0.2"),
                     PortalHosts(),
                     {QStringLiteral("user names")}},
        OverrideCase{"bad_port",
                     QStringLiteral("am=http://127.0.0.2:99999"),
                     PortalHosts(),
                     {QStringLiteral("not a valid URL")}},
        OverrideCase{"control_characters_escaped",
                     QStringLiteral("a\x01m=http://h"),
                     PortalHosts(),
                     {QStringLiteral("\"a\\x01m\"")}}),
    [](const testing::TestParamInfo<OverrideCase>& info) { return std::string(info.param.name); });

TEST(HostOverrideEnvironmentTest, ReadsTheVariableAndReportsBadElementsOnStandardError)
{
    qputenv("QUARVEL_PORTAL_HOSTS", "am=http://127.0.0.2:8081,bogus,sp=gopher://x");
    testing::internal::CaptureStderr();
    const PortalHosts hosts = PortalHostsFromEnvironment();
    const std::string err = testing::internal::GetCapturedStderr();
    qunsetenv("QUARVEL_PORTAL_HOSTS");

    EXPECT_EQ(hosts.am, QStringLiteral("http://127.0.0.2:8081"));
    EXPECT_EQ(hosts.sp, PortalHosts().sp);
    const QStringList lines = QString::fromStdString(err).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << err;
    EXPECT_TRUE(lines[0].startsWith(u"QUARVEL_PORTAL_HOSTS: ")) << err;
    EXPECT_TRUE(lines[0].contains(u"\"bogus\"")) << err;
    EXPECT_TRUE(lines[1].contains(u"\"sp=gopher://x\"")) << err;
}

TEST(HostOverrideEnvironmentTest, WithoutTheVariableTheBuiltInHostsStand)
{
    qunsetenv("QUARVEL_PORTAL_HOSTS");
    testing::internal::CaptureStderr();
    const PortalHosts hosts = PortalHostsFromEnvironment();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(hosts.ccc, PortalHosts().ccc);
    EXPECT_EQ(hosts.ba, PortalHosts().ba);
}

} // namespace
