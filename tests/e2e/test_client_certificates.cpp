// Portals that ask for the user's own certificate: the real window over the real engine against
// a TLS server on loopback that requires a client certificate of a test authority (root ->
// intermediate -> leaf). The user's NSS database is one the test makes in a HOME of its own
// before the engine starts; the dialogs are answered in process.
#include "BuiltInTable.h"
#include "ClientAuthServer.h"
#include "EngineTests.h"
#include "EventLoopWait.h"
#include "QtPrinters.h"
#include "TestCertificates.h"
#include "TestHost.h"
#include "TestWindow.h"
#include "shell/KeptLogins.h"
#include "ui/ClientCertificateChooser.h"
#include "ui/LoadFailurePage.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kCnpjLabel = u"12.345.678/0001-95"_s;
const QByteArray kA1Password = "s3nh@ A1";
const QString kTokenLabel = u"Token de Teste"_s;
const QString kTokenPin = u"4321"_s;
const QString kSoftHsm = u"/usr/lib/softhsm/libsofthsm2.so"_s;

TestLeaf ClientLeaf(const TestAuthority& issuer, const QString& commonName,
                    const QString& alternativeName)
{
    TestAuthority::LeafDetails details;
    details.commonName = commonName;
    details.alternativeNames = {alternativeName};
    details.client = true;
    return issuer.issue(details);
}

// The test's authorities, its HOME with the NSS database, and the A1 file: made once, before
// the engine reads the database.
struct ClientPki
{
    TestAuthority root{u"AC Raiz de Teste Quarvel"_s};
    TestAuthority intermediate{u"AC Intermediária de Teste"_s, root};
    TestLeaf server =
        root.issue({.names = {u"127.0.0.21"_s, u"127.0.0.22"_s, u"127.0.0.23"_s, u"127.0.0.24"_s,
                              u"127.0.0.25"_s, u"127.0.0.26"_s, u"127.0.0.27"_s}});
    TestLeaf company = ClientLeaf(intermediate, u"EMPRESA DE TESTE LTDA:12345678000195"_s,
                                  u"otherName:2.16.76.1.3.3;UTF8:12345678000195"_s);
    TestLeaf onToken = ClientLeaf(intermediate, u"EMPRESA DO TOKEN LTDA:11222333000181"_s,
                                  u"otherName:2.16.76.1.3.3;UTF8:11222333000181"_s);
    TestLeaf person = ClientLeaf(intermediate, u"FULANA DE TESTE:12345678909"_s,
                                 u"otherName:2.16.76.1.3.1;UTF8:0101198012345678909"_s);
    QTemporaryDir home;
    QTemporaryDir trustStore;
    QString a1File;
    QString error;

    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            error = program + u": "_s + QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        return true;
    }

    bool make()
    {
        if (!root.installInto(trustStore.path()))
            return false;
        const QString db = u"sql:"_s + home.filePath(u".pki/nssdb"_s);
        if (!QDir().mkpath(home.filePath(u".pki/nssdb"_s)) ||
            !run(u"certutil"_s, {u"-N"_s, u"-d"_s, db, u"--empty-password"_s}))
            return false;
        // The company's e-CNPJ with its chain, as an issuer's installer leaves it.
        const QString companyFile = home.filePath(u"empresa.p12"_s);
        QFile file(companyFile);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(TestPkcs12(company, {intermediate.certificatePem(), root.certificatePem()},
                                  "importar")) <= 0)
            return false;
        file.close();
        if (!run(u"pk12util"_s, {u"-i"_s, companyFile, u"-d"_s, db, u"-W"_s, u"importar"_s}))
            return false;
        // An A3 token (SoftHSM2 with a configuration of the test's own) holding a company's key
        // and certificate, its module registered in the database.
        const QString tokens = home.filePath(u"softhsm/tokens"_s);
        const QString configuration = home.filePath(u"softhsm/softhsm2.conf"_s);
        QFile conf(configuration);
        if (!QDir().mkpath(tokens) || !conf.open(QIODevice::WriteOnly) ||
            conf.write("directories.tokendir = " + QFile::encodeName(tokens) +
                       "\nobjectstore.backend = file\nlog.level = ERROR\n") <= 0)
            return false;
        conf.close();
        qputenv("SOFTHSM2_CONF", QFile::encodeName(configuration));
        const QString keyFile = home.filePath(u"token-key.pem"_s);
        const QString certificateFile = home.filePath(u"token-certificate.der"_s);
        QFile key(keyFile);
        QFile certificate(certificateFile);
        if (!key.open(QIODevice::WriteOnly) || key.write(onToken.keyPem) <= 0 ||
            !certificate.open(QIODevice::WriteOnly) ||
            certificate.write(QSslCertificate(onToken.certificatePem, QSsl::Pem).toDer()) <= 0)
            return false;
        key.close();
        certificate.close();
        if (!run(u"softhsm2-util"_s, {u"--init-token"_s, u"--free"_s, u"--label"_s, kTokenLabel,
                                      u"--pin"_s, kTokenPin, u"--so-pin"_s, u"87654321"_s}) ||
            !run(u"softhsm2-util"_s,
                 {u"--import"_s, keyFile, u"--token"_s, kTokenLabel, u"--label"_s, u"chave"_s,
                  u"--id"_s, u"01"_s, u"--pin"_s, kTokenPin}) ||
            !run(u"pkcs11-tool"_s,
                 {u"--module"_s, kSoftHsm, u"--token-label"_s, kTokenLabel, u"--login"_s,
                  u"--pin"_s, kTokenPin, u"--write-object"_s, certificateFile, u"--type"_s,
                  u"cert"_s, u"--id"_s, u"01"_s, u"--label"_s, u"certificado"_s}) ||
            !run(u"modutil"_s, {u"-dbdir"_s, db, u"-add"_s, u"SoftHSM de teste"_s, u"-libfile"_s,
                                kSoftHsm, u"-force"_s}))
            return false;
        QFile::remove(keyFile);

        // A person's e-CPF as an A1 file, protected the older way.
        a1File = home.filePath(u"pessoa.pfx"_s);
        QFile a1(a1File);
        return a1.open(QIODevice::WriteOnly) &&
               a1.write(TestPkcs12(person, {intermediate.certificatePem()}, kA1Password, true)) > 0;
    }
};

ClientPki* pki = nullptr;

class ClientCertificateTest : public testing::Test
{
protected:
    void TearDown() override
    {
        w.reset();
        qunsetenv("QUARVEL_PORTAL_HOSTS");
    }

    // A server at address requiring a client certificate of the test's root. By default its
    // request names the root alone and it holds no intermediate: the intermediate must come from
    // the client. namingIntermediate: the request names the intermediate, which the server holds.
    QString serve(const char* address, bool namingIntermediate = false)
    {
        server = std::make_unique<ClientAuthServer>();
        const QByteArray root = pki->root.certificatePem();
        const QByteArray intermediate = pki->intermediate.certificatePem();
        if (!server->listen(QLatin1String(address), pki->server.certificatePem, pki->server.keyPem,
                            namingIntermediate ? QList<QByteArray>{root, intermediate}
                                               : QList<QByteArray>{root},
                            {namingIntermediate ? intermediate : root}))
            return {};
        return server->origin();
    }

    void open(const QString& origin)
    {
        qputenv("QUARVEL_PORTAL_HOSTS", (u"es="_s + origin).toUtf8());
        w = std::make_unique<TestWindow>(QStringList{host.port()});
        w->window->Chromium1->CertificateStore = {QString(), pki->trustStore.path()};
        TClientCertificateChooser* chooser = w->window->ClientCertificates1;
        chooser->Ask = [this](const ClientCertificateQuestion& question) {
            questions.append(question);
            ClientCertificateAnswer answer =
                answers.isEmpty() ? ClientCertificateAnswer{} : answers.takeFirst();
            // Use without an index: the company's certificate (or the one named).
            if (answer.kind == ClientCertificateAnswer::Use && answer.index < 0)
                answer.index = IndexOf(question, use != nullptr ? *use : pki->company);
            return answer;
        };
        chooser->ChooseFile = [this] {
            ++filesChosen;
            return pki->a1File;
        };
        chooser->AskPassword = [this](const QString&, bool wrongBefore) {
            passwordAsked.append(wrongBefore);
            return passwords.isEmpty() ? std::nullopt
                                       : std::optional<QString>(passwords.takeFirst());
        };
        chooser->ShowBox = [this](const MessageBoxSpec& box) { w->boxes.append(box); };
        // Unless a test says otherwise, the token's PIN is typed right.
        chooser->AskPin = [this](const TokenInfo& token, bool wrongBefore) {
            pinsAsked.append({token.name, wrongBefore});
            return std::optional<QString>(pins.isEmpty() ? kTokenPin : pins.takeFirst());
        };
        QObject::connect(w->window->Chromium1, &TChromium::OnLoadError,
                         [this](const QString& url, const LoadFailure& failure) {
                             errors.append({url, failure});
                         });
        w->window->show();
        ASSERT_TRUE(w->waitReady());
        ASSERT_TRUE(host.waitForConnection());
    }

    static int IndexOf(const ClientCertificateQuestion& question, const TestLeaf& leaf)
    {
        return question.certificates.indexOf(QSslCertificate(leaf.certificatePem, QSsl::Pem));
    }

    bool failureShown() const
    {
        return w->window->LoadFailurePage1 != nullptr && w->window->LoadFailurePage1->isVisible();
    }

    void report(const char* what) const
    {
        std::printf("observed on Qt %s: %s: errors [", qVersion(), what);
        for (const Error& error : errors)
            std::printf(" %d %s", error.failure.errorCode, qPrintable(error.failure.errorText));
        std::printf(" ], chains seen [");
        for (const QStringList& chain : server->chains())
            std::printf(" (%s)", qPrintable(chain.join(u" < "_s)));
        std::printf(" ], server refused: [%s]\n", qPrintable(server->failures().join(u"; "_s)));
    }

    TestHost host;
    std::unique_ptr<ClientAuthServer> server;
    std::unique_ptr<TestWindow> w;
    QList<ClientCertificateQuestion> questions;
    QList<ClientCertificateAnswer> answers;
    int filesChosen = 0;
    QList<bool> passwordAsked;
    QStringList passwords;
    const TestLeaf* use = nullptr;
    QList<std::pair<QString, bool>> pinsAsked;
    QStringList pins;
    struct Error
    {
        QString url;
        LoadFailure failure;
    };
    QList<Error> errors;
};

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
    // Made in the test process only, not in each engine helper.
    std::unique_ptr<ClientPki> made;
    return RunEngineTests(argc, argv, [&made] {
        made = std::make_unique<ClientPki>();
        pki = made.get();
        if (!pki->make()) {
            std::fprintf(stderr, "client certificate fixtures: %s\n", qPrintable(pki->error));
            std::exit(1);
        }
        // The engine reads the user's NSS database from HOME.
        qputenv("HOME", QFile::encodeName(pki->home.path()));
    });
}
