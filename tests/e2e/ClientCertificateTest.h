// The client-certificate engine tests' fixtures: the test's authorities, a HOME of the test's own
// with its NSS database, an A3 token (SoftHSM2) and an A1 file, all made before the engine reads
// the database; and the window whose certificate dialogs are answered in process.
#pragma once

#include "BuiltInTable.h"
#include "ClientAuthServer.h"
#include "EngineTests.h"
#include "EventLoopWait.h"
#include "QtPrinters.h"
#include "TestCertificates.h"
#include "TestHost.h"
#include "TestUtil.h"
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
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;

inline const QString kCnpjLabel = u"12.345.678/0001-95"_s;
inline const QByteArray kA1Password = "s3nh@ A1";
inline const QString kTokenLabel = u"Token de Teste"_s;
inline const QString kTokenPin = u"4321"_s;
inline const QString kSoftHsm = u"/usr/lib/softhsm/libsofthsm2.so"_s;

inline TestLeaf ClientLeaf(const TestAuthority& issuer, const QString& commonName,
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
    // Where the engine finds the company's certificate and the token: the company's e-CNPJ in the
    // NSS database, the token's module registered in it (and, by its package, with p11-kit);
    // otherwise the token is registered with p11-kit alone, for this user, and is the only
    // certificate the engine can find besides A1 files.
    bool inDatabase = true;

    TestAuthority root{u"AC Raiz de Teste Quarvel"_s};
    TestAuthority intermediate{u"AC Intermediária de Teste"_s, root};
    TestLeaf server = root.issue({.names = {u"127.0.0.21"_s, u"127.0.0.22"_s, u"127.0.0.23"_s,
                                            u"127.0.0.24"_s, u"127.0.0.25"_s, u"127.0.0.26"_s,
                                            u"127.0.0.27"_s, u"127.0.0.28"_s, u"127.0.0.29"_s}});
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
        return RunFixtureTool(program, arguments, error);
    }

    // The token's module registered with p11-kit for the user, as a driver's package registers
    // it for the machine.
    bool writeP11KitModule()
    {
        const QString modules = home.filePath(u".config/pkcs11/modules"_s);
        QFile module(modules + u"/softhsm2.module"_s);
        return QDir().mkpath(modules) && module.open(QIODevice::WriteOnly) &&
               module.write("module: " + QFile::encodeName(kSoftHsm) + '\n') > 0;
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
        if (inDatabase &&
            !run(u"pk12util"_s, {u"-i"_s, companyFile, u"-d"_s, db, u"-W"_s, u"importar"_s}))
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
            !(inDatabase ? run(u"modutil"_s, {u"-dbdir"_s, db, u"-add"_s, u"SoftHSM de teste"_s,
                                              u"-libfile"_s, kSoftHsm, u"-force"_s})
                         : writeP11KitModule()))
            return false;
        QFile::remove(keyFile);
        // Without the database, the intermediate the engine needs to reach the root a server
        // names comes from the token, as issuers load their A3 tokens.
        const QString intermediateFile = home.filePath(u"intermediate.der"_s);
        QFile intermediateCertificate(intermediateFile);
        if (!inDatabase &&
            (!intermediateCertificate.open(QIODevice::WriteOnly) ||
             intermediateCertificate.write(
                 QSslCertificate(intermediate.certificatePem(), QSsl::Pem).toDer()) <= 0 ||
             (intermediateCertificate.close(), false) ||
             !run(u"pkcs11-tool"_s,
                  {u"--module"_s, kSoftHsm, u"--token-label"_s, kTokenLabel, u"--login"_s,
                   u"--pin"_s, kTokenPin, u"--write-object"_s, intermediateFile, u"--type"_s,
                   u"cert"_s, u"--id"_s, u"02"_s, u"--label"_s, u"AC Intermediaria"_s})))
            return false;

        // A person's e-CPF as an A1 file, protected the older way.
        a1File = home.filePath(u"pessoa.pfx"_s);
        QFile a1(a1File);
        return a1.open(QIODevice::WriteOnly) &&
               a1.write(TestPkcs12(person, {intermediate.certificatePem()}, kA1Password, true)) > 0;
    }
};

inline ClientPki* pki = nullptr;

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

// Makes the fixtures in the test process only (not in each engine helper) and runs the tests with
// HOME at the fixtures' home, where the engine reads the user's NSS database.
inline int RunClientCertificateTests(int argc, char** argv, bool inDatabase)
{
    std::unique_ptr<ClientPki> made;
    return RunEngineTests(argc, argv, [&made, inDatabase] {
        made = std::make_unique<ClientPki>();
        made->inDatabase = inDatabase;
        pki = made.get();
        if (!pki->make()) {
            std::fprintf(stderr, "client certificate fixtures: %s\n", qPrintable(pki->error));
            std::exit(1);
        }
        qputenv("HOME", QFile::encodeName(pki->home.path()));
    });
}
