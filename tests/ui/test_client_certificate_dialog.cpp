// The certificate dialog: what it lists and says in Portuguese, and the answer each button gives.
#include "TestCertificates.h"
#include "ui/ClientCertificateChooser.h"
#include "ui/ClientCertificateDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QList<QSslCertificate> Certificates()
{
    static const TestAuthority issuer(u"AC Teste SSL"_s);
    static const QList<QSslCertificate> certificates = [] {
        QList<QSslCertificate> list;
        for (const auto& [name, alternative] :
             {std::pair{u"EMPRESA LISTADA SA:12345678000195"_s,
                        u"otherName:2.16.76.1.3.3;UTF8:12345678000195"_s},
              std::pair{u"PESSOA LISTADA:12345678909"_s,
                        u"otherName:2.16.76.1.3.1;UTF8:0101198012345678909"_s}}) {
            TestAuthority::LeafDetails details;
            details.commonName = name;
            details.alternativeNames = {alternative};
            details.client = true;
            details.notAfter = QDateTime(QDate(2031, 2, 3), QTime(12, 0), QTimeZone::utc());
            list.append(QSslCertificate(issuer.issue(details).certificatePem, QSsl::Pem));
        }
        return list;
    }();
    return certificates;
}

TEST(ClientCertificateDialog, ListsEachHolderWithNumberIssuerAndValidity)
{
    TClientCertificateDialog dialog({u"cadastro.example:8443"_s, Certificates()});
    EXPECT_EQ(dialog.windowTitle(), u"Certificado digital"_s);
    EXPECT_TRUE(dialog.SiteLabel->text().contains(u"cadastro.example:8443"_s));
    ASSERT_EQ(dialog.CertificateList->count(), 2);
    EXPECT_EQ(dialog.CertificateList->item(0)->text(),
              u"EMPRESA LISTADA SA — CNPJ 12.345.678/0001-95\nEmitido por AC Teste SSL, válido até "
              u"03/02/2031"_s);
    EXPECT_EQ(dialog.CertificateList->item(1)->text(),
              u"PESSOA LISTADA — CPF 123.456.789-09\nEmitido por AC Teste SSL, válido até "
              u"03/02/2031"_s);
    EXPECT_EQ(dialog.UseButton->text(), u"Usar este certificado"_s);
    EXPECT_EQ(dialog.OpenFileButton->text(), u"Abrir arquivo de certificado A1…"_s);
    EXPECT_EQ(dialog.CancelButton->text(), u"Cancelar"_s);
}

TEST(ClientCertificateDialog, EachButtonGivesItsAnswer)
{
    {
        TClientCertificateDialog dialog({u"a.example"_s, Certificates()});
        dialog.CertificateList->setCurrentRow(1);
        dialog.UseButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Answer().kind, ClientCertificateAnswer::Use);
        EXPECT_EQ(dialog.Answer().index, 1);
    }
    {
        TClientCertificateDialog dialog({u"a.example"_s, Certificates()});
        dialog.OpenFileButton->click();
        EXPECT_EQ(dialog.Answer().kind, ClientCertificateAnswer::OpenFile);
    }
    {
        TClientCertificateDialog dialog({u"a.example"_s, Certificates()});
        dialog.CancelButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.Answer().kind, ClientCertificateAnswer::Cancel);
    }
}

TEST(ClientCertificateDialog, WithoutCertificatesOffersTheFileOnly)
{
    TClientCertificateDialog dialog({u"a.example"_s, {}});
    EXPECT_FALSE(dialog.UseButton->isEnabled());
    EXPECT_TRUE(dialog.OpenFileButton->isDefault());
    EXPECT_TRUE(dialog.SiteLabel->text().contains(u"Nenhum certificado"_s));
}

// The A1 file of an earlier run comes first and is taken by Enter; the certificates keep their
// own indexes, and another file can still be chosen.
TEST(ClientCertificateDialog, KeptFileIsOfferedFirst)
{
    const QString kept = u"/home/operador/Certificados/empresa.pfx"_s;
    for (const QList<QSslCertificate>& certificates : {Certificates(), QList<QSslCertificate>{}}) {
        SCOPED_TRACE(certificates.size());
        {
            TClientCertificateDialog dialog({u"a.example"_s, certificates, kept});
            ASSERT_EQ(dialog.CertificateList->count(), certificates.size() + 1);
            EXPECT_EQ(dialog.CertificateList->item(0)->text(),
                      u"Arquivo A1 usado da última vez: empresa.pfx\nna pasta "
                      u"/home/operador/Certificados; só a senha será pedida"_s);
            EXPECT_FALSE(dialog.SiteLabel->text().contains(u"Nenhum certificado"_s));
            EXPECT_TRUE(dialog.UseButton->isDefault());
            dialog.UseButton->click();
            EXPECT_EQ(dialog.Answer().kind, ClientCertificateAnswer::OpenKeptFile);
        }
        {
            TClientCertificateDialog dialog({u"a.example"_s, certificates, kept});
            dialog.OpenFileButton->click();
            EXPECT_EQ(dialog.Answer().kind, ClientCertificateAnswer::OpenFile);
        }
    }
    TClientCertificateDialog dialog({u"a.example"_s, Certificates(), kept});
    dialog.CertificateList->setCurrentRow(2);
    dialog.UseButton->click();
    EXPECT_EQ(dialog.Answer().kind, ClientCertificateAnswer::Use);
    EXPECT_EQ(dialog.Answer().index, 1);
}

TEST(ClientCertificateDialog, SiteNamesThePortOnlyWhenNotTheUsualOne)
{
    EXPECT_EQ(TClientCertificateChooser::SiteName(QUrl(u"https://dfe-portal.example/"_s)),
              u"dfe-portal.example"_s);
    EXPECT_EQ(TClientCertificateChooser::SiteName(QUrl(u"https://127.0.0.21:8443/x"_s)),
              u"127.0.0.21:8443"_s);
}

} // namespace

namespace {

TEST(TokenPinPrompt, NamesTheTokenAndWarnsBeforeItLocks)
{
    TokenInfo token;
    token.name = u"Cartão ICP"_s;
    EXPECT_EQ(TokenPinPrompt(token, false),
              u"Digite o PIN do token \"Cartão ICP\" para usar o certificado digital:"_s);
    EXPECT_TRUE(TokenPinPrompt(token, true).startsWith(u"PIN incorreto. "_s));
    token.fewTriesLeft = true;
    EXPECT_TRUE(TokenPinPrompt(token, true).contains(u"restam poucas tentativas"_s));
    token.finalTry = true;
    const QString last = TokenPinPrompt(token, true);
    EXPECT_TRUE(last.contains(u"última tentativa"_s));
    EXPECT_FALSE(last.contains(u"poucas"_s));
}

} // namespace
