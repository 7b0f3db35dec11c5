/*
 * Checks that ReadCertificateHolder pulls the holder's name, CNPJ, CPF, issuer and expiry out of a
 * client certificate, and that FormatCnpj and FormatCpf punctuate only complete digit strings.
 * Each table row supplies a common name and alternative names. The parameterized test has a test
 * intermediate authority issue a leaf carrying them, parses the leaf's PEM back into a
 * QSslCertificate, and compares what is read with the row's wanted holder. The two authorities are
 * static, so they are built once and shared by every row. Separate tests cover a null certificate
 * and the two formatters on their own.
 */
#include "TestCertificates.h"
#include "shell/CertificateHolder.h"

#include <QSslCertificate>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// One table row: label names the generated test, commonName and alternativeNames go into the
// issued leaf, and wanted holds the name, CNPJ and CPF expected back.
struct HolderCase
{
    const char* label;
    QString commonName;
    QStringList alternativeNames;
    CertificateHolder wanted; // issuer and expiry are checked apart
};

// ICP-Brasil holder data: birth date, CPF, NIS, RG and its issuer.
const QString kPerson = QStringLiteral("15031980123456789090000000000000000000000000000SSPSP");

// Each wanted holder is aggregate-initialised in order as name, CNPJ, CPF, then two fields left
// empty.
std::vector<HolderCase> HolderCases()
{
    // In eCnpj the CN loses its ':' and 14 digits, and the CNPJ comes from the alternative name as
    // 12.345.678/0001-95. In malformedFields, 'NOME:1234' stays whole, because four digits are not
    // a CNPJ and cannot be split off.
    return {
        {"eCnpj",
         QStringLiteral("EMPRESA EXEMPLO LTDA:12345678000195"),
         {QStringLiteral("otherName:2.16.76.1.3.3;UTF8:12345678000195"),
          QStringLiteral("otherName:2.16.76.1.3.2;UTF8:FULANO DE TAL"),
          QStringLiteral("otherName:2.16.76.1.3.4;UTF8:") + kPerson},
         {QStringLiteral("EMPRESA EXEMPLO LTDA"),
          QStringLiteral("12.345.678/0001-95"),
          QStringLiteral("123.456.789-09"),
          {},
          {}}},
        {"eCpf",
         QStringLiteral("JOSÉ DA SILVA:12345678909"),
         {QStringLiteral("otherName:2.16.76.1.3.1;UTF8:") + kPerson},
         {QStringLiteral("JOSÉ DA SILVA"), {}, QStringLiteral("123.456.789-09"), {}, {}}},
        // Issuers that write the fields as OCTET STRING, as most do.
        {"octetStrings",
         QStringLiteral("EMPRESA OCTETO SA:11222333000181"),
         {QStringLiteral("otherName:2.16.76.1.3.3;FORMAT:ASCII,OCTETSTRING:11222333000181")},
         {QStringLiteral("EMPRESA OCTETO SA"), QStringLiteral("11.222.333/0001-81"), {}, {}, {}}},
        {"noIcpFields",
         QStringLiteral("Cliente de teste"),
         {QStringLiteral("email:cliente@example.com")},
         {QStringLiteral("Cliente de teste"), {}, {}, {}, {}}},
        // The alternative name's number is the certificate's own; the CN's is a fallback.
        {"cnOnly",
         QStringLiteral("EMPRESA SEM SAN:11222333000181"),
         {},
         {QStringLiteral("EMPRESA SEM SAN"), QStringLiteral("11.222.333/0001-81"), {}, {}, {}}},
        {"alternativeNameWins",
         QStringLiteral("EMPRESA:11222333000181"),
         {QStringLiteral("otherName:2.16.76.1.3.3;UTF8:12345678000195")},
         {QStringLiteral("EMPRESA"), QStringLiteral("12.345.678/0001-95"), {}, {}, {}}},
        // Malformed fields are left out, never shown half-read.
        {"malformedFields",
         QStringLiteral("NOME:1234"),
         {QStringLiteral("otherName:2.16.76.1.3.3;UTF8:1234567800019"),
          QStringLiteral("otherName:2.16.76.1.3.1;UTF8:1503198012345"),
          QStringLiteral("otherName:2.16.76.1.3.2;INTEGER:12")},
         {QStringLiteral("NOME:1234"), {}, {}, {}, {}}},
        {"lettersAndZeros",
         QStringLiteral("OUTRA:1234567800019X"),
         {QStringLiteral("otherName:2.16.76.1.3.3;UTF8:12.345.678/0001-95"),
          QStringLiteral("otherName:2.16.76.1.3.1;UTF8:150319800000000000000000000000")},
         {QStringLiteral("OUTRA:1234567800019X"), {}, {}, {}, {}}},
        {"emptyName", QString(), {QStringLiteral("DNS:cliente.example")}, {{}, {}, {}, {}, {}}},
    };
}

// Empty fixture that lets TEST_P draw HolderCase rows.
class CertificateHolderTest : public testing::TestWithParam<HolderCase>
{};

TEST_P(CertificateHolderTest, ReadsNameNumbersIssuerAndValidity)
{
    // Static locals are built once for all rows. Because the leaf is signed by the intermediate,
    // holder.issuer must be the intermediate's name, not the root's.
    static const TestAuthority root(QStringLiteral("AC Raiz de Teste"));
    static const TestAuthority issuer(QStringLiteral("AC Intermediária de Teste"), root);
    const HolderCase& c = GetParam();
    TestAuthority::LeafDetails details;
    details.commonName = c.commonName;
    details.alternativeNames = c.alternativeNames;
    details.client = true;
    // A fixed UTC instant, so the expiry comparison does not depend on when or where the test
    // runs.
    details.notAfter = QDateTime(QDate(2030, 5, 17), QTime(12, 0), QTimeZone::utc());
    const QSslCertificate certificate(issuer.issue(details).certificatePem, QSsl::Pem);
    // A null certificate here means the PEM did not parse; stopping avoids every later check
    // failing for that reason alone.
    ASSERT_FALSE(certificate.isNull());

    const CertificateHolder holder = ReadCertificateHolder(certificate);
    EXPECT_EQ(holder.name, c.wanted.name);
    EXPECT_EQ(holder.cnpj, c.wanted.cnpj);
    EXPECT_EQ(holder.cpf, c.wanted.cpf);
    EXPECT_EQ(holder.issuer, QStringLiteral("AC Intermediária de Teste"));
    EXPECT_EQ(holder.expiry, details.notAfter);
}

// The generator turns each row's label into the test name, e.g.
// Table/CertificateHolderTest.ReadsNameNumbersIssuerAndValidity/eCpf.
INSTANTIATE_TEST_SUITE_P(Table, CertificateHolderTest, testing::ValuesIn(HolderCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CertificateHolder, NullCertificateReadsNothing)
{
    // A default-constructed QSslCertificate is null; reading it must leave the fields empty and
    // the expiry an invalid QDateTime.
    const CertificateHolder holder = ReadCertificateHolder(QSslCertificate());
    EXPECT_TRUE(holder.name.isEmpty());
    EXPECT_TRUE(holder.cnpj.isEmpty());
    EXPECT_FALSE(holder.expiry.isValid());
}

TEST(CertificateHolder, FormatsOnlyWholeNumbers)
{
    // Fourteen digits take the CNPJ mask 2.3.3/4-2 and eleven take the CPF mask 3.3.3-2, leading
    // zeros kept.
    EXPECT_EQ(FormatCnpj(QStringLiteral("00000000000191")), QStringLiteral("00.000.000/0001-91"));
    EXPECT_EQ(FormatCpf(QStringLiteral("00000000191")), QStringLiteral("000.000.001-91"));
    // Thirteen digits, a letter or non-ASCII digits give an empty string, never a partly
    // punctuated one.
    EXPECT_EQ(FormatCnpj(QStringLiteral("0000000000019")), QString());
    EXPECT_EQ(FormatCpf(QStringLiteral("0000000019a")), QString());
    EXPECT_EQ(FormatCpf(QStringLiteral("０００００００１９１")), QString()); // full-width digits
}

} // namespace
