// Portals that ask for the user's own certificate: the real window over the real engine against
// a TLS server on loopback that requires a client certificate of a test authority (root ->
// intermediate -> leaf). The user's NSS database is one the test makes in a HOME of its own
// before the engine starts; the dialogs are answered in process.
#include "ClientCertificateTest.h"

namespace {

// First in the file: the token is not logged in yet in this process.
TEST_F(ClientCertificateTest, TokenAsksItsPinAgainAfterAWrongOneAndPresentsItsCertificate)
{
    const QString origin = serve("127.0.0.24");
    ASSERT_FALSE(origin.isEmpty());
    pins = {u"0000"_s, kTokenPin};
    use = &pki->onToken;
    answers = {{ClientCertificateAnswer::Use, -1}};
    open(origin);
    w->pick(kEs);
    WaitFor([&] { return !server->chains().isEmpty() || failureShown(); }, 30000);
    ASSERT_TRUE(RunQueuedCalls());
    report("token");
    ASSERT_EQ(pinsAsked.size(), 2);
    EXPECT_EQ(pinsAsked.at(0), std::pair(kTokenLabel, false));
    EXPECT_EQ(pinsAsked.at(1), std::pair(kTokenLabel, true));
    // The PIN came first; the dialog then listed the token's certificate beside the database's.
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_GE(IndexOf(questions.first(), pki->onToken), 0);
    EXPECT_GE(IndexOf(questions.first(), pki->company), 0);
    // The token is registered in the database and, by its package, with p11-kit: listed once.
    EXPECT_EQ(questions.first().certificates.count(
                  QSslCertificate(pki->onToken.certificatePem, QSsl::Pem)),
              1);
    ASSERT_FALSE(server->chains().isEmpty());
    EXPECT_EQ(server->chains().last(), (QStringList{u"EMPRESA DO TOKEN LTDA:11222333000181"_s,
                                                    u"AC Intermediária de Teste"_s}));
}

TEST_F(ClientCertificateTest, DatabaseCertificateIsOfferedChosenAndKeptForTheSite)
{
    const QString origin = serve("127.0.0.21");
    ASSERT_FALSE(origin.isEmpty());
    answers = {{ClientCertificateAnswer::Use, -1}};
    open(origin);
    w->pick(kEs);
    ASSERT_TRUE(WaitFor([&] { return !questions.isEmpty() || !errors.isEmpty(); }, 30000));
    report("database certificate, request naming the root");
    ASSERT_EQ(questions.size(), 1);
    const ClientCertificateQuestion& question = questions.first();
    EXPECT_EQ(question.site, u"127.0.0.21:%1"_s.arg(server->port()));
    const int company = IndexOf(question, pki->company);
    ASSERT_GE(company, 0);
    EXPECT_TRUE(ClientCertificateLabel(ReadCertificateHolder(question.certificates.at(company)))
                    .contains(u"EMPRESA DE TESTE LTDA — CNPJ "_s + kCnpjLabel));

    // The server saw the company's certificate with the intermediate it needs to reach the root.
    WaitFor([&] { return !server->chains().isEmpty() || !errors.isEmpty(); }, 30000);
    report("database certificate chosen");
    ASSERT_FALSE(server->chains().isEmpty());
    EXPECT_EQ(server->chains().first(), (QStringList{u"EMPRESA DE TESTE LTDA:12345678000195"_s,
                                                     u"AC Intermediária de Teste"_s}));
    ASSERT_TRUE(WaitFor(
        [&] {
            return !w->loads.isEmpty() && w->loads.last().main &&
                   w->loads.last().url.startsWith(origin);
        },
        30000));
    EXPECT_TRUE(errors.isEmpty());

    // The choice holds for the site: loading again asks nothing.
    w->window->Chromium1->Reload();
    ASSERT_TRUE(WaitFor([&] { return server->chains().size() >= 2; }, 30000));
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(ClientCertificateTest, CancelledShowsTheCertificatePageAndRetryAsksAgain)
{
    const QString origin = serve("127.0.0.22");
    ASSERT_FALSE(origin.isEmpty());
    answers = {{ClientCertificateAnswer::Cancel, -1}};
    open(origin);
    w->pick(kEs);
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty() && failureShown(); }, 30000))
        << "questions: " << questions.size();
    report("cancelled");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(errors.first().failure.failure, LoadFailureClass::CertificateClient);
    TLoadFailurePage* page = w->window->LoadFailurePage1;
    EXPECT_EQ(page->Heading->text(), ExplainLoadFailure(errors.first().failure, u"ES"_s).heading);
    EXPECT_TRUE(page->Heading->text().contains(u"certificado digital (e-CNPJ ou e-CPF)"_s));
    EXPECT_TRUE(page->SmallPrint->text().contains(u"certificate-client"_s));
    EXPECT_TRUE(server->chains().isEmpty());

    // Nothing was remembered for the site: the retry asks again, and the choice then holds.
    answers = {{ClientCertificateAnswer::Use, 0}};
    page->RetryButton->click();
    ASSERT_TRUE(WaitFor([&] { return !server->chains().isEmpty(); }, 30000))
        << "questions: " << questions.size() << ", errors: " << errors.size();
    EXPECT_EQ(questions.size(), 2);
    ASSERT_TRUE(WaitFor([&] { return !failureShown(); }, 10000));
}

// The engine's memory store offers an A1 certificate only to a server whose request names its
// direct issuer, and sends the leaf alone (Qt 6.4); such a server holds the intermediate itself.
TEST_F(ClientCertificateTest, A1FileAfterAWrongPasswordIsPresented)
{
    const QString origin = serve("127.0.0.23", true);
    ASSERT_FALSE(origin.isEmpty());
    answers = {{ClientCertificateAnswer::OpenFile, -1}};
    passwords = {u"senha errada"_s, QString::fromUtf8(kA1Password)};
    open(origin);
    w->pick(kEs);
    ASSERT_TRUE(WaitFor([&] { return !server->chains().isEmpty() || errors.size() > 0; }, 30000))
        << "questions: " << questions.size();
    ASSERT_TRUE(RunQueuedCalls());
    report("A1 file");
    EXPECT_EQ(filesChosen, 1);
    EXPECT_EQ(passwordAsked, (QList<bool>{false, true}));
    EXPECT_EQ(questions.size(), 1); // the file's certificate is used without asking again
    EXPECT_TRUE(w->boxes.isEmpty()) << qPrintable(w->boxTexts().join(u' '));
    ASSERT_FALSE(server->chains().isEmpty()) << "errors: " << errors.size();
    EXPECT_EQ(server->chains().last().value(0), u"FULANA DE TESTE:12345678909"_s);
}

// The A1 file opened in one run is kept with the logins: the next run offers it first, and taking
// it asks only for its password.
TEST_F(ClientCertificateTest, KeptA1FileAsksOnlyItsPasswordInTheNextRun)
{
    QTemporaryDir keptHome;
    const KeptLoginsFolder folder(keptHome.filePath(u"quarvel"_s));
    const QString origin = serve("127.0.0.27", true);
    ASSERT_FALSE(origin.isEmpty());
    for (const bool nextRun : {false, true}) {
        SCOPED_TRACE(nextRun ? "next run" : "first run");
        const auto logins = KeptLogins::Open(folder, {}, QDateTime::currentDateTime());
        ASSERT_TRUE(logins->kept()) << qPrintable(logins->offTheRecordReason());
        questions.clear();
        errors.clear();
        filesChosen = 0;
        passwordAsked.clear();
        // What the dialog offers first, as Enter takes it.
        answers = {
            {nextRun ? ClientCertificateAnswer::OpenKeptFile : ClientCertificateAnswer::OpenFile}};
        passwords = {QString::fromUtf8(kA1Password)};
        host.link.reset();
        open(origin);
        // Only the chooser reads the kept logins here: the profile stays off the record.
        w->window->Chromium1->Logins = logins.get();
        const qsizetype seen = server->chains().size();
        w->pick(kEs);
        const bool presented =
            WaitFor([&] { return server->chains().size() > seen || !errors.isEmpty(); }, 30000);
        ASSERT_TRUE(RunQueuedCalls());
        logins->MarkLookup(QDateTime::currentDateTime());
        w->window->Chromium1->Logins = nullptr;
        w.reset();
        ASSERT_TRUE(presented) << "errors: " << errors.size();
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions.first().keptFile, nextRun ? pki->a1File : QString());
        EXPECT_EQ(filesChosen, nextRun ? 0 : 1);
        EXPECT_EQ(passwordAsked, QList<bool>{false});
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_EQ(server->chains().last().value(0), u"FULANA DE TESTE:12345678909"_s);
    }
    // What is kept is the file's path alone.
    QFile kept(folder.certificateFilePath());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QFile::encodeName(pki->a1File));
}

// The token pulled out after its certificate was chosen: the next load does not hang on it.
TEST_F(ClientCertificateTest, TokenRemovedEndsInTheCertificatePage)
{
    const QString origin = serve("127.0.0.26");
    ASSERT_FALSE(origin.isEmpty());
    use = &pki->onToken;
    answers = {{ClientCertificateAnswer::Use, -1}};
    open(origin);
    w->pick(kEs);
    ASSERT_TRUE(WaitFor([&] { return !server->chains().isEmpty(); }, 30000));
    ASSERT_TRUE(
        WaitFor([&] { return !w->window->Chromium1->GetBrowser()->page()->isLoading(); }, 30000));
    ASSERT_TRUE(pki->run(u"softhsm2-util"_s, {u"--delete-token"_s, u"--token"_s, kTokenLabel}))
        << qPrintable(pki->error);
    w->window->Chromium1->Reload();
    const bool failed = WaitFor([&] { return !errors.isEmpty() && failureShown(); }, 30000);
    ASSERT_TRUE(RunQueuedCalls());
    report("token removed");
    ASSERT_TRUE(failed) << "chains: " << server->chains().size();
    EXPECT_EQ(errors.last().failure.failure, LoadFailureClass::CertificateClient);
    // The engine forgot the choice it could no longer use and asked again, without the token's
    // certificate; the user had nothing to choose. How often it asks again (a second connection
    // of the same load may ask too) is the engine's business.
    ASSERT_GE(questions.size(), 2);
    for (qsizetype i = 1; i < questions.size(); ++i)
        EXPECT_LT(IndexOf(questions.at(i), pki->onToken), 0) << "question " << i;
}

// A server that accepts certificates of another authority only: nothing here matches, so the
// engine asks nothing and fails the load itself.
TEST_F(ClientCertificateTest, NoMatchingCertificateEndsInTheCertificatePage)
{
    const TestAuthority stranger(u"AC de Outra Hierarquia"_s);
    server = std::make_unique<ClientAuthServer>();
    ASSERT_TRUE(server->listen(u"127.0.0.25"_s, pki->server.certificatePem, pki->server.keyPem,
                               {stranger.certificatePem()}, {stranger.certificatePem()}));
    open(server->origin());
    w->pick(kEs);
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty() && failureShown(); }, 30000));
    report("no matching certificate");
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(errors.first().failure.failure, LoadFailureClass::CertificateClient);
    EXPECT_TRUE(w->window->LoadFailurePage1->SmallPrint->text().contains(u"certificate-client"_s));
}

} // namespace

int main(int argc, char** argv)
{
    return RunClientCertificateTests(argc, argv, true);
}
