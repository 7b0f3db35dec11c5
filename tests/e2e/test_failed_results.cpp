// A result page that fails to load is no result: the real window over the real engine against the
// ES and CCC samples served so that their result page fails, then answers again.
#include "EventLoopWait.h"
#include "QtPrinters.h"
#include "SamplePortals.h"
#include "TestHost.h"
#include "TestWindow.h"
#include "ui/LoadFailurePage.h"

#include <QPushButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace Qt::Literals::StringLiterals;
using Answer = HttpFixtureServer::Page::Answer;

namespace {

struct FailedResultCase
{
    const char* name;
    Portal portal;
    HttpFixtureServer::Page page;
    // The engine shows its own error page (and the window its failure page); otherwise the
    // portal's own error page is shown as it is.
    bool failurePage;
};

void PrintTo(const FailedResultCase& c, std::ostream* os)
{
    *os << c.name;
}

const HttpFixtureServer::Page k503Empty{.body = {}, .status = 503};
const HttpFixtureServer::Page k500WithPage{
    .body = "<!DOCTYPE html><title>Erro</title><p>Erro interno do servidor</p>", .status = 500};
const HttpFixtureServer::Page kClosed{.body = {}, .answer = Answer::Close};
const HttpFixtureServer::Page kNeverAnswers{.body = {}, .answer = Answer::Never};

const FailedResultCase kCases[] = {
    {"Es503WithNoBody", kEs, k503Empty, true},
    {"Es500WithAPage", kEs, k500WithPage, false},
    {"EsConnectionClosed", kEs, kClosed, true},
    {"EsNoAnswerUntilTheLoadTimeout", kEs, kNeverAnswers, true},
    {"Ccc503WithNoBody", kCcc, k503Empty, true},
    {"Ccc500WithAPage", kCcc, k500WithPage, false},
    {"CccConnectionClosed", kCcc, kClosed, true},
    {"CccNoAnswerUntilTheLoadTimeout", kCcc, kNeverAnswers, true},
};

class FailedResultTest : public testing::TestWithParam<FailedResultCase>
{
protected:
    void TearDown() override
    {
        w.reset();
        qunsetenv("QUARVEL_PORTAL_HOSTS");
    }

    // A main-frame load at or below url ended after the first `after` loads.
    bool waitMainLoadFrom(const QString& url, qsizetype after)
    {
        return WaitFor(
            [&] {
                return std::any_of(
                    w->loads.cbegin() + std::min(after, w->loads.size()), w->loads.cend(),
                    [&](const LoadEnd& load) { return load.main && load.url.startsWith(url); });
            },
            30000);
    }

    void submitQuery()
    {
        w->window->Chromium1->GetMainFrame()->ExecuteJavaScript(
            u"document.getElementById('consulta').requestSubmit();"_s, QString(), 0);
    }

    TestHost host;
    std::unique_ptr<TestWindow> w;
};

TEST_P(FailedResultTest, HostGetsNothingUntilTheRetryFindsTheResult)
{
    const FailedResultCase& c = GetParam();
    const BuiltInPortalPaths& paths = BuiltInPortalPathList().at(c.portal);
    HttpFixtureServer server;
    server.setRoot(QStringLiteral(QUARVEL_SAMPLES_DIR "/") + paths.key);
    // CCC's result page is the folder its form goes to.
    const QString resultPath = c.portal == kCcc ? u"/NFE/CCC/Consulta"_s : paths.resultPath;
    server.setPage(resultPath, c.page);
    ASSERT_TRUE(server.listen(QHostAddress(u"127.0.0.40"_s)));
    qputenv("QUARVEL_PORTAL_HOSTS", (paths.key + u'=' + server.origin()).toUtf8());

    w = std::make_unique<TestWindow>(QStringList{host.port()});
    w->window->Chromium1->LoadTimeoutMs = 3000;
    w->window->show();
    ASSERT_TRUE(w->waitReady());
    ASSERT_TRUE(host.waitForConnection());
    w->pick(c.portal);
    ASSERT_TRUE(w->waitMainLoad(server.url(paths.queryPath)));
    submitQuery();

    const QString resultUrl = server.url(resultPath);
    TLoadFailurePage* failure = nullptr;
    if (c.failurePage) {
        ASSERT_TRUE(WaitFor(
            [&] {
                failure = w->window->LoadFailurePage1;
                return failure != nullptr && failure->isVisible();
            },
            30000));
    } else {
        ASSERT_TRUE(waitMainLoadFrom(resultUrl, 0));
    }
    ASSERT_TRUE(RunQueuedCalls());
    // The watch of CCC's page stops on the failed page: no text is asked for any more.
    EXPECT_FALSE(w->window->Timer2->isActive());
    const qsizetype textsAtFailure = w->texts.size();
    Spin(kQuietPeriodMs);
    EXPECT_EQ(w->texts.size(), textsAtFailure);
    EXPECT_TRUE(host.received().isEmpty());
    EXPECT_TRUE(w->boxes.isEmpty()) << qPrintable(w->boxTexts().join(u' '));

    // The portal answers again: the failure page's button, or the portal's own form.
    server.setPage(resultPath, server.pageFromRoot(resultPath));
    if (c.failurePage) {
        failure->RetryButton->click();
    } else {
        const qsizetype before = w->loads.size();
        w->pick(c.portal);
        ASSERT_TRUE(waitMainLoadFrom(server.url(paths.queryPath), before));
        submitQuery();
    }
    // One block, exactly the result's: nothing went out before it (the link closes after a block).
    ASSERT_TRUE(host.waitForEnd()) << qPrintable(w->boxTexts().join(u' '));
    EXPECT_EQ(host.received(), ResultBlock(kSampleLines.at(c.portal))) << Readable(host.received());
    EXPECT_TRUE(w->boxes.isEmpty()) << qPrintable(w->boxTexts().join(u' '));
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedResultTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FailedResultCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
