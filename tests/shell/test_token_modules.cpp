// Tokens registered with p11-kit, through the system's p11-kit proxy and a SoftHSM2 token of the
// test's own, in a HOME of the test's own (each test runs in a process of its own: NSS is
// started once per process).
// NSS before Qt: NSS has a struct member named `slots`, which Qt defines away.
#include "TestCertificates.h"
#include "TestUtil.h"
#include "shell/TokenLogin.h"
#include "shell/TokenModules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <cert.h>
#include <gtest/gtest.h>
#include <nss.h>
#include <pk11pub.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTokenLabel = u"Token do p11-kit"_s;
const QString kTokenPin = u"2468"_s;
const QString kSoftHsm = u"/usr/lib/softhsm/libsofthsm2.so"_s;

class TokenModulesTest : public testing::Test
{
protected:
    QTemporaryDir home;
    QString database;
    QString error;

    bool run(const QString& program, const QStringList& arguments)
    {
        return RunFixtureTool(program, arguments, error);
    }

    bool write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // An empty NSS database, and a token holding a key and its certificate registered with
    // p11-kit for this user only (the module file p11-kit reads from the user's configuration).
    bool make()
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        database = home.filePath(u".pki/nssdb"_s);
        if (!QDir().mkpath(database) ||
            !run(u"certutil"_s, {u"-N"_s, u"-d"_s, u"sql:"_s + database, u"--empty-password"_s}))
            return false;
        const QString configuration = home.filePath(u"softhsm/softhsm2.conf"_s);
        const QString tokens = home.filePath(u"softhsm/tokens"_s);
        QDir().mkpath(tokens);
        if (!write(configuration, "directories.tokendir = " + QFile::encodeName(tokens) +
                                      "\nobjectstore.backend = file\nlog.level = ERROR\n") ||
            !write(home.filePath(u".config/pkcs11/modules/softhsm2.module"_s),
                   "module: " + QFile::encodeName(kSoftHsm) + "\n"))
            return false;
        qputenv("SOFTHSM2_CONF", QFile::encodeName(configuration));
        TestAuthority authority(u"AC de Teste do Token"_s);
        TestAuthority::LeafDetails details;
        details.commonName = u"EMPRESA DO P11KIT LTDA:11222333000181"_s;
        details.client = true;
        const TestLeaf leaf = authority.issue(details);
        const QString keyFile = home.filePath(u"key.pem"_s);
        const QString certificateFile = home.filePath(u"certificate.der"_s);
        return write(keyFile, leaf.keyPem) &&
               write(certificateFile, QSslCertificate(leaf.certificatePem, QSsl::Pem).toDer()) &&
               run(u"softhsm2-util"_s, {u"--init-token"_s, u"--free"_s, u"--label"_s, kTokenLabel,
                                        u"--pin"_s, kTokenPin, u"--so-pin"_s, u"13572468"_s}) &&
               run(u"softhsm2-util"_s,
                   {u"--import"_s, keyFile, u"--token"_s, kTokenLabel, u"--label"_s, u"chave"_s,
                    u"--id"_s, u"01"_s, u"--pin"_s, kTokenPin}) &&
               run(u"pkcs11-tool"_s,
                   {u"--module"_s, kSoftHsm, u"--token-label"_s, kTokenLabel, u"--login"_s,
                    u"--pin"_s, kTokenPin, u"--write-object"_s, certificateFile, u"--type"_s,
                    u"cert"_s, u"--id"_s, u"01"_s, u"--label"_s, u"certificado"_s});
    }

    // The token's certificates NSS lists with their keys, as the engine asks for client ones.
    static int UserCertificatesOfTheToken()
    {
        int count = 0;
        CERTCertList* list = PK11_ListCerts(PK11CertListUser, nullptr);
        if (list == nullptr)
            return 0;
        for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list);
             node = CERT_LIST_NEXT(node)) {
            if (QString::fromUtf8(node->cert->subjectName).contains(u"P11KIT"_s))
                ++count;
        }
        CERT_DestroyCertList(list);
        return count;
    }

    // The token is asked for once, takes its PIN, and its certificate is there once.
    void expectTheTokenOnce()
    {
        const QList<TokenInfo> waiting = TokensNeedingLogin();
        ASSERT_EQ(waiting.size(), 1);
        EXPECT_EQ(waiting.first().name, kTokenLabel);
        EXPECT_EQ(LogInToToken(waiting.first(), kTokenPin), TokenLoginResult::LoggedIn);
        EXPECT_TRUE(TokensNeedingLogin().isEmpty());
        EXPECT_EQ(UserCertificatesOfTheToken(), 1);
    }
};

TEST_F(TokenModulesTest, TokenRegisteredWithP11KitAloneIsReachedAfterItsPin)
{
    ASSERT_TRUE(make()) << qPrintable(error);
    const P11KitTokensOutcome outcome = ShowP11KitTokens();
    ASSERT_TRUE(outcome.proxyLoaded);
    EXPECT_EQ(outcome.tokensAdded, 1);
    EXPECT_EQ(outcome.duplicatesHidden, 0);
    expectTheTokenOnce();
    // Loading again in the same run adds nothing.
    EXPECT_FALSE(ShowP11KitTokens().proxyLoaded);
    EXPECT_EQ(TokensNeedingLogin().size(), 0);
}

TEST_F(TokenModulesTest, TokenRegisteredInTheDatabaseAndWithP11KitIsListedOnce)
{
    ASSERT_TRUE(make()) << qPrintable(error);
    ASSERT_TRUE(run(u"modutil"_s, {u"-dbdir"_s, u"sql:"_s + database, u"-add"_s,
                                   u"SoftHSM de teste"_s, u"-libfile"_s, kSoftHsm, u"-force"_s}))
        << qPrintable(error);
    const P11KitTokensOutcome outcome = ShowP11KitTokens();
    ASSERT_TRUE(outcome.proxyLoaded);
    EXPECT_EQ(outcome.tokensAdded, 0);
    EXPECT_EQ(outcome.duplicatesHidden, 1);
    expectTheTokenOnce();
}

TEST_F(TokenModulesTest, MissingProxyLoadsNothing)
{
    ASSERT_TRUE(make()) << qPrintable(error);
    EXPECT_FALSE(ShowP11KitTokens(database, home.filePath(u"no-such-proxy.so"_s)).proxyLoaded);
}

} // namespace
