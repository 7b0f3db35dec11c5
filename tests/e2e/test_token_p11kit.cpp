// An A3 token whose driver is registered with p11-kit alone (as Debian's opensc and softhsm2
// packages register theirs), the only certificate the user has: the real window over the real
// engine, the user's NSS database empty, the dialogs answered in process.
#include "ClientCertificateTest.h"

namespace {

TEST_F(ClientCertificateTest, TokenRegisteredWithP11KitAloneAsksItsPinAndPresentsItsCertificate)
{
    const QString origin = serve("127.0.0.28");
    ASSERT_FALSE(origin.isEmpty());
    use = &pki->onToken;
    answers = {{ClientCertificateAnswer::Use, -1}};
    open(origin);
    w->pick(kEs);
    const bool presented = WaitFor([&] { return !server->chains().isEmpty(); }, 45000);
    ASSERT_TRUE(RunQueuedCalls());
    report("token registered with p11-kit alone");
    ASSERT_TRUE(presented) << "questions: " << questions.size() << ", PINs: " << pinsAsked.size();
    EXPECT_EQ(pinsAsked, (QList<std::pair<QString, bool>>{{kTokenLabel, false}}));
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_GE(IndexOf(questions.last(), pki->onToken), 0);
    EXPECT_EQ(questions.last().certificates.count(
                  QSslCertificate(pki->onToken.certificatePem, QSsl::Pem)),
              1);
    EXPECT_EQ(server->chains().last(), (QStringList{u"EMPRESA DO TOKEN LTDA:11222333000181"_s,
                                                    u"AC Intermediária de Teste"_s}));
    ASSERT_TRUE(WaitFor([&] { return !failureShown(); }, 10000));
}

} // namespace

int main(int argc, char** argv)
{
    return RunClientCertificateTests(argc, argv, false);
}
