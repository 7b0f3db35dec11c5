// The lookup without a browser: tables of what happens and what the window is told to do.
#include "lookup/LookupSession.h"

#include "QtPrinters.h"

#include <QList>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace Qt::Literals::StringLiterals;
using Kind = LookupAnswer::Kind;

void PrintTo(const LookupAnswer& answer, std::ostream* os)
{
    static const char* const names[] = {
        "LoadUrl",         "ReadText",     "RunScript",   "FillQuery",       "WatchAgain",
        "StopWatch",       "WatchChanges", "AskTaxpayer", "KeepComprovante", "SendLines",
        "ShowInformation", "ShowError",    "Close"};
    *os << names[int(answer.kind)];
    if (!answer.text.isEmpty())
        *os << '(' << answer.text.toStdString() << ')';
    if (!answer.lines.isEmpty())
        *os << '[' << answer.lines.join(u'|').toStdString() << ']';
}

namespace {

// A portal recognised by its result URL and one recognised by a text of its result page.
const QString kByUrl = u"UR"_s;
const QString kByContent = u"CT"_s;
const QString kUrlQuery = u"http://u.test/"_s;
const QString kUrlResult = u"http://u.test/resultado"_s;
const QString kContentQuery = u"http://c.test/consulta"_s;
const QString kContentResult = u"http://c.test/consulta/resposta"_s;

TURIEstados Portals()
{
    TFieldDefList fields;
    AddField(u"cnpj"_s, u"CNPJ: ([\\d./-]+)"_s, fields);
    AddField(u"nome"_s, u"Nome: ([^\\n]*)"_s, fields);
    TURIEstado byUrl{.estado = kByUrl,
                     .URLconsulta = kUrlQuery,
                     .consultaReadyScript = u"ready()"_s,
                     .consultaFillScript = u"(r) => fill(r)"_s,
                     .URLresposta = kUrlResult,
                     .responseStringDetection = {},
                     .fieldDefs = fields};
    TURIEstado byContent{.estado = kByContent,
                         .URLconsulta = kContentQuery,
                         .consultaReadyScript = {},
                         .consultaFillScript = {},
                         .URLresposta = {},
                         .responseStringDetection = u"Identificação do Contribuinte"_s,
                         .fieldDefs = fields};
    return {byUrl, byContent};
}

const QString kResult = u"Identificação do Contribuinte\nCNPJ: 11.222.333/0001-81\nNome: ACME"_s;
const QString kOtherTaxpayer =
    u"Identificação do Contribuinte\nCNPJ: 11.444.777/0001-61\nNome: OUTRA"_s;
const QString kNoData = u"Identificação do Contribuinte\nNada encontrado"_s;
const QString kQueryPage = u"Consulta pública\nCNPJ:"_s;
const QStringList kResultLines{u"cnpj=11.222.333/0001-81"_s, u"nome=ACME"_s};
const QStringList kOtherLines{u"cnpj=11.444.777/0001-61"_s, u"nome=OUTRA"_s};

FrameLoad Main(const QString& url, int status = 200)
{
    return {.url = url, .name = {}, .isMain = true, .httpStatus = status};
}

FrameLoad Sub(const QString& url, const QString& name)
{
    return {.url = url, .name = name, .isMain = false, .httpStatus = 200};
}

// One event and the answers it must get.
struct Step
{
    std::string event;
    std::function<LookupAnswers(LookupSession&)> run;
    LookupAnswers expected;
};

// The list's entry carries the portal's query URL.
Step Choose(const QString& estado, LookupAnswers expected)
{
    const QString url = estado == kByUrl       ? kUrlQuery
                        : estado == kByContent ? kContentQuery
                                               : u"http://x.test/"_s;
    return {"choose " + estado.toStdString(),
            [estado, url](LookupSession& s) { return s.PortalChosen(estado, url); },
            std::move(expected)};
}

Step Started(LookupAnswers expected)
{
    return {"main frame load started", [](LookupSession& s) { return s.MainFrameStarted(); },
            std::move(expected)};
}

Step Load(const FrameLoad& frame, LookupAnswers expected)
{
    return {"load " + frame.url.toStdString() + " status " + std::to_string(frame.httpStatus),
            [frame](LookupSession& s) { return s.LoadEnded(frame); }, std::move(expected)};
}

Step Failed(LookupAnswers expected)
{
    return {"main frame failed", [](LookupSession& s) { return s.MainFrameFailed(); },
            std::move(expected)};
}

// A text read for the portal shown in the list, the main frame at mainUrl.
Step Text(const QString& text, const QString& mainUrl, LookupAnswers expected,
          TextSource source = TextSource::Read, const QString& selected = QString())
{
    return {"text \"" + text.left(20).toStdString() + "\" at " + mainUrl.toStdString(),
            [=](LookupSession& s) {
                return s.TextArrived(text, source,
                                     selected.isEmpty() ? s.CurrentSearch() : selected, mainUrl);
            },
            std::move(expected)};
}

Step Watch(LookupAnswers expected)
{
    return {"watch fired", [](LookupSession& s) { return s.WatchFired(); }, std::move(expected)};
}

Step Answer(bool yes, LookupAnswers expected)
{
    return {yes ? "user says yes" : "user says no",
            [yes](LookupSession& s) { return s.TaxpayerAnswered(yes); }, std::move(expected)};
}

Step Sent(bool delivered, LookupAnswers expected)
{
    return {delivered ? "block delivered" : "link failed",
            [delivered](LookupSession& s) { return s.ResultSent(delivered); }, std::move(expected)};
}

Step Kept(const ComprovanteOutcome& outcome, LookupAnswers expected)
{
    return {outcome.written() ? "comprovante kept" : "comprovante failed",
            [outcome](LookupSession& s) { return s.ComprovanteKept(outcome); },
            std::move(expected)};
}

const LookupAnswer kStop{Kind::StopWatch};
const LookupAnswer kWatch{Kind::WatchAgain};
const LookupAnswer kReadMain{Kind::ReadText};
const LookupAnswer kChanges{Kind::WatchChanges};
const LookupAnswer kReady{Kind::RunScript, u"ready()"_s};
const LookupAnswer kClose{Kind::Close};

LookupAnswer Send(const QStringList& lines)
{
    return {Kind::SendLines, {}, lines};
}

struct Scenario
{
    const char* name;
    QString cnpj = {};           // the host's request
    QString comprovanteDir = {}; // likewise
    QList<Step> steps = {};
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

const Scenario kScenarios[] = {
    {.name = "NothingBeforeAPortalIsChosen",
     .steps = {Load(Main(kUrlResult), {}), Text(kResult, kUrlResult, {}, TextSource::Read, u"UR"_s),
               Watch({}), Failed({kStop})}},
    {.name = "PortalOfAnUnknownNameJudgesNoLoad",
     .steps = {Choose(u"XX"_s, {kStop, {Kind::LoadUrl, u"http://x.test/"_s}}),
               Load(Main(kUrlResult), {}), Text(kResult, kUrlResult, {})}},
    {.name = "ByUrlQueryPageGetsReadinessScriptAndNoRead",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}), Load(Main(kUrlQuery), {kReady}),
               // The query page's text does not count and starts no watch.
               Text(kQueryPage, kUrlQuery, {})}},
    {.name = "ByUrlResultReadThenSent",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               // The result URL also begins with the query URL: read first, then the script.
               Load(Main(kUrlResult), {kReadMain, kReady}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)}), Sent(true, {kClose}),
               // Late texts and loads after the block read nothing more.
               Text(kResult, kUrlResult, {}), Watch({})}},
    {.name = "ByUrlLettersCaseCounts",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Load(Main(u"http://u.test/Resultado"_s), {kReady}),
               Text(kResult, u"http://u.test/Resultado"_s, {})}},
    {.name = "SubFrameReadByItsNameOnlyWithTheResultPrefix",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Load(Sub(kUrlResult + u"/frame"_s, u"f1"_s), {{Kind::ReadText, u"f1"_s}, kReady}),
               Load(Sub(u"https://captcha.example/anchor"_s, u"c1"_s), {}),
               // Its text counts only with the main frame at the result URL.
               Text(kResult, kUrlQuery, {}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)})}},
    {.name = "NoFieldMatchedSendsTheEmptyLinesThenTheBox",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(u"Nada"_s, kUrlResult, {kStop, Send({u"cnpj="_s, u"nome="_s})}),
               Sent(true, {{Kind::ShowInformation,
                            u"Cadastro não disponível na Sefaz da UF escolhida."_s},
                           kClose})}},
    {.name = "LostLinkShowsItsBoxThenCloses",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)}),
               Sent(false,
                    {{Kind::ShowError, u"Conexão perdida com o Norva TI. Tente novamente."_s},
                     kClose})}},
    {.name = "ByContentWatchedUntilTheResultShows",
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Load(Main(kContentQuery), {kReadMain, kChanges}),
               Text(kQueryPage, kContentQuery, {kWatch}), Watch({kReadMain}),
               Text(kQueryPage, kContentQuery, {kWatch}),
               // A look after a change that fails starts no second watch; the next look is armed.
               Text(kQueryPage, kContentQuery, {kChanges}, TextSource::Change), Watch({kReadMain}),
               // Detection is the page's content, whatever its URL.
               Text(kResult, kContentResult, {kStop, Send(kResultLines)}), Sent(true, {kClose}),
               Watch({})}},
    {.name = "ByContentEveryFrameReadAndOneWatch",
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Load(Main(kContentQuery), {kReadMain, kChanges}),
               Load(Sub(u"https://captcha.example/a"_s, u"a"_s), {{Kind::ReadText, u"a"_s}}),
               Load(Sub(u"https://captcha.example/b"_s, u"b"_s), {{Kind::ReadText, u"b"_s}}),
               // Three texts that fail restart the same one timer.
               Text(kQueryPage, kContentQuery, {kWatch}),
               Text(u"captcha"_s, kContentQuery, {kWatch}),
               Text(u"captcha"_s, kContentQuery, {kWatch})}},
    {.name = "AnotherPortalPickedStopsTheOldWatch",
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Text(kQueryPage, kContentQuery, {kWatch}),
               Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               // Judged against the portal chosen now.
               Text(kResult, kContentQuery, {}), Text(kResult, kUrlQuery, {})}},
    {.name = "LooksAfterAChangeOnlyForPagesRecognisedByContent",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(kResult, kUrlResult, {}, TextSource::Change),
               Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Text(kResult, kContentQuery, {kStop, Send(kResultLines)}, TextSource::Change)}},
    {.name = "TextForAPortalNoLongerShownInTheList",
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Text(kResult, kContentQuery, {}, TextSource::Read, u"UR"_s)}},
    // --- Failed loads are no result ---
    {.name = "EngineErrorPageAtTheResultUrlIsNoResult",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}), Failed({kStop}),
               // The engine's load end of its error page: no read, no script.
               Load(Main(kUrlResult, 0), {kStop}),
               // A text asked for before the failure arrives late.
               Text(u"Esta página não está funcionando"_s, kUrlResult, {}),
               // Retried, the page answers: the same lookup goes on.
               Load(Main(kUrlResult), {kReadMain, kReady}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)})}},
    {.name = "HttpErrorWithThePortalsOwnPageIsNoResult",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Load(Main(kUrlResult, 500), {kStop}),
               Load(Sub(kUrlResult + u"/frame"_s, u"f1"_s), {}),
               Text(u"Erro interno"_s, kUrlResult, {}), Load(Main(kUrlResult, 404), {kStop}),
               Load(Main(kUrlQuery, 399), {kReady}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)})}},
    // A frame ends its load before the page that holds it: it is judged by that page's end, not
    // by the page shown before.
    {.name = "FrameOfAFailingPageThatEndsFirstIsNoResult",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}), Load(Main(kUrlQuery), {kReady}),
               Started({}), Load(Sub(kUrlResult + u"/frame"_s, u"f1"_s), {kReady}),
               Load(Main(kUrlResult, 500), {kStop}),
               // Read for another reason, its text is still no result.
               Text(kResult, kUrlResult, {})}},
    {.name = "FrameOfAGoodPageAfterAFailedOneIsRead",
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Load(Main(kUrlResult, 503), {kStop}), Started({}),
               Load(Sub(kUrlResult + u"/frame"_s, u"f1"_s), {}),
               Load(Sub(u"https://captcha.example/anchor"_s, u"c1"_s), {}),
               Load(Main(kUrlResult), {{Kind::ReadText, u"f1"_s}, kReadMain, kReady}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)})}},
    {.name = "ByContentFramesOfALoadingPageAreReadWithIt",
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}), Started({}),
               Load(Sub(u"https://captcha.example/a"_s, u"a"_s), {}),
               Load(Sub(u"https://captcha.example/a"_s, u"a"_s), {}),
               Load(Main(kContentQuery), {{Kind::ReadText, u"a"_s}, kReadMain, kChanges}),
               // Once the page has loaded, a frame that loads is read at once.
               Load(Sub(u"https://captcha.example/b"_s, u"b"_s), {{Kind::ReadText, u"b"_s}}),
               // A page that fails drops what its frames would have read.
               Started({}), Load(Sub(u"https://captcha.example/c"_s, u"c"_s), {}), Failed({kStop}),
               Load(Main(kContentResult, 0), {kStop}), Watch({})}},
    {.name = "FailedPageStopsTheWatchUntilAGoodLoad",
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Load(Main(kContentQuery), {kReadMain, kChanges}),
               Text(kQueryPage, kContentQuery, {kWatch}), Failed({kStop}),
               // The tick already queued, and any text, read nothing.
               Watch({}), Text(u"Não foi possível"_s, kContentQuery, {}),
               Text(kResult, kContentQuery, {}, TextSource::Change),
               Load(Main(kContentResult), {kReadMain, kChanges}),
               Text(kResult, kContentResult, {kStop, Send(kResultLines)})}},
    // --- The host's taxpayer ---
    {.name = "SameTaxpayerGoesWithoutAQuestion",
     .cnpj = u"11222333000181"_s,
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Load(Main(kUrlQuery),
                    {kReady,
                     {Kind::FillQuery,
                      u"((r) => fill(r))({\"cnpj\":\"11222333000181\",\"cnpjPunctuated\":"
                      u"\"11.222.333/0001-81\",\"uf\":\"\",\"ufCode\":\"\"});"_s}}),
               Text(kResult, kUrlResult, {kStop, Send(kResultLines)})}},
    {.name = "OtherTaxpayerAskedThenSentOnYes",
     .cnpj = u"11222333000181"_s,
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(kOtherTaxpayer, kUrlResult,
                    {{Kind::AskTaxpayer, u"O resultado mostra o CNPJ 11.444.777/0001-61, mas o "
                                         u"Norva TI pediu o CNPJ 11.222.333/0001-81. Enviar "
                                         u"assim mesmo?"_s}}),
               // No second question while one is open.
               Text(kOtherTaxpayer, kUrlResult, {}), Answer(true, {kStop, Send(kOtherLines)})}},
    {.name = "OtherTaxpayerRefusedKeepsWatchingAndIsNotAskedAgain",
     .cnpj = u"11222333000181"_s,
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Text(kOtherTaxpayer, kContentResult, {{Kind::AskTaxpayer, {}}}),
               Answer(false, {kWatch}), Text(kOtherTaxpayer, kContentResult, {kWatch}),
               Text(kResult, kContentResult, {kStop, Send(kResultLines)})}},
    {.name = "RefusedOnAPageByUrlIsAskedAgainAtItsNextText",
     .cnpj = u"11222333000181"_s,
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(kOtherTaxpayer, kUrlResult, {{Kind::AskTaxpayer, {}}}), Answer(false, {}),
               Text(kOtherTaxpayer, kUrlResult, {{Kind::AskTaxpayer, {}}})}},
    {.name = "AnswerAfterTheFailureOfThePageIsNoResultEither",
     .cnpj = u"11222333000181"_s,
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Text(kOtherTaxpayer, kContentResult, {{Kind::AskTaxpayer, {}}}), Failed({kStop}),
               Answer(false, {})}},
    // Asked for a comprovante: the page is kept first, then the block names the file.
    {.name = "ComprovanteKeptThenNamedInTheBlock",
     .comprovanteDir = u"/tmp/c"_s,
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(kResult, kUrlResult, {kStop, {Kind::KeepComprovante, {}, kResultLines}}),
               // Nothing else goes out while the PDF is made.
               Text(kResult, kUrlResult, {}), Watch({}),
               Kept({.path = u"/tmp/c/UR.pdf"_s, .error = {}},
                    {Send(kResultLines + QStringList{u"comprovante=/tmp/c/UR.pdf"_s})}),
               Kept({.path = u"/tmp/c/UR.pdf"_s, .error = {}}, {}), Sent(true, {kClose})}},
    {.name = "ComprovanteThatFailedLeavesItsLineEmpty",
     .comprovanteDir = u"/tmp/c"_s,
     .steps = {Choose(kByContent, {kStop, {Kind::LoadUrl, kContentQuery}}),
               Text(kNoData, kContentResult,
                    {kStop, {Kind::KeepComprovante, {}, {u"cnpj="_s, u"nome="_s}}}),
               Kept({.path = {}, .error = u"disco cheio"_s},
                    {Send({u"cnpj="_s, u"nome="_s, u"comprovante="_s})}),
               Sent(true, {{Kind::ShowInformation,
                            u"Cadastro não disponível na Sefaz da UF escolhida."_s},
                           kClose})}},
    {.name = "UnreadableCnpjGoesWithoutAQuestion",
     .cnpj = u"11222333000181"_s,
     .steps = {Choose(kByUrl, {kStop, {Kind::LoadUrl, kUrlQuery}}),
               Text(kNoData, kUrlResult, {kStop, Send({u"cnpj="_s, u"nome="_s})})}},
};

class LookupSessionTest : public testing::TestWithParam<Scenario>
{};

TEST_P(LookupSessionTest, AnswersEachEvent)
{
    const Scenario& scenario = GetParam();
    HostRequest request;
    request.cnpj = scenario.cnpj;
    request.comprovanteDir = scenario.comprovanteDir;
    LookupSession session(Portals(), request);
    for (const Step& step : scenario.steps) {
        SCOPED_TRACE(step.event);
        LookupAnswers answers = step.run(session);
        LookupAnswers expected = step.expected;
        // A question's wording is checked where the row gives it.
        for (qsizetype i = 0; i < std::min(answers.size(), expected.size()); ++i) {
            if (expected[i].kind == Kind::AskTaxpayer && expected[i].text.isEmpty())
                answers[i].text.clear();
        }
        EXPECT_EQ(answers, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, LookupSessionTest, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

TEST(LookupSessionVerdictTest, SaysWhatTheLastTextWasTakenFor)
{
    LookupSession session(Portals(), HostRequest());
    session.TextArrived(kResult, TextSource::Read, kByUrl, kUrlResult);
    EXPECT_FALSE(session.LastVerdict().examined);
    session.PortalChosen(kByContent, kContentQuery);
    session.TextArrived(kQueryPage, TextSource::Read, kByContent, kContentQuery);
    EXPECT_TRUE(session.LastVerdict().examined);
    EXPECT_FALSE(session.LastVerdict().recognised);
    session.TextArrived(kNoData, TextSource::Read, kByContent, kContentQuery);
    EXPECT_TRUE(session.LastVerdict().recognised);
    EXPECT_EQ(session.LastVerdict().fieldsMatched, 0);
    EXPECT_TRUE(session.Finished());
}

} // namespace
