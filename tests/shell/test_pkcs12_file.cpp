// A1 certificate files read in memory: the modern and the older protection, a wrong password
// told apart from a damaged file.
#include "TestCertificates.h"
#include "shell/Pkcs12File.h"

#include <gtest/gtest.h>

namespace {

struct A1Fixture
{
    TestAuthority root{QStringLiteral("AC Raiz A1")};
    TestAuthority intermediate{QStringLiteral("AC Intermediária A1"), root};
    TestLeaf leaf = [this] {
        TestAuthority::LeafDetails details;
        details.commonName = QStringLiteral("EMPRESA A1 LTDA:12345678000195");
        details.client = true;
        return intermediate.issue(details);
    }();
};

A1Fixture& Fixture()
{
    static A1Fixture fixture;
    return fixture;
}

struct FileCase
{
    const char* label;
    bool legacy;
    QByteArray password; // the file's
    QByteArray given;    // the one typed
    Pkcs12Contents::Status status;
};

class Pkcs12FileTest : public testing::TestWithParam<FileCase>
{};

TEST_P(Pkcs12FileTest, ReadsWithTheRightPasswordOnly)
{
    const FileCase& c = GetParam();
    A1Fixture& f = Fixture();
    const QByteArray file = TestPkcs12(
        f.leaf, {f.intermediate.certificatePem(), f.root.certificatePem()}, c.password, c.legacy);
    ASSERT_FALSE(file.isEmpty());
    const Pkcs12Contents contents = ReadPkcs12(file, c.given);
    EXPECT_EQ(contents.status, c.status);
    if (c.status != Pkcs12Contents::Ok) {
        EXPECT_TRUE(contents.certificate.isNull());
        EXPECT_TRUE(contents.key.isNull());
        return;
    }
    EXPECT_EQ(contents.certificate, QSslCertificate(f.leaf.certificatePem, QSsl::Pem));
    ASSERT_FALSE(contents.key.isNull());
    EXPECT_EQ(contents.key.type(), QSsl::PrivateKey);
    EXPECT_EQ(contents.key.toPem(), QSslKey(f.leaf.keyPem, QSsl::Rsa).toPem());
    ASSERT_EQ(contents.authorities.size(), 2);
    EXPECT_TRUE(
        contents.authorities.contains(QSslCertificate(f.intermediate.certificatePem(), QSsl::Pem)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Pkcs12FileTest,
    testing::Values(FileCase{"modern", false, "s3nh@", "s3nh@", Pkcs12Contents::Ok},
                    FileCase{"modernWrong", false, "s3nh@", "senha", Pkcs12Contents::WrongPassword},
                    FileCase{"legacyRc2", true, "s3nh@", "s3nh@", Pkcs12Contents::Ok},
                    FileCase{"legacyWrong", true, "s3nh@", "S3NH@", Pkcs12Contents::WrongPassword},
                    FileCase{"accentedPassword", false, "açúcar", "açúcar", Pkcs12Contents::Ok},
                    FileCase{"emptyPassword", false, "", "", Pkcs12Contents::Ok},
                    FileCase{"emptyGiven", false, "s3nh@", "", Pkcs12Contents::WrongPassword}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Pkcs12File, DamagedOrForeignFilesAreUnreadable)
{
    A1Fixture& f = Fixture();
    QByteArray file = TestPkcs12(f.leaf, {}, "s3nh@");
    EXPECT_EQ(ReadPkcs12(file.left(file.size() / 2), "s3nh@").status, Pkcs12Contents::Unreadable);
    EXPECT_EQ(ReadPkcs12(f.leaf.certificatePem, "s3nh@").status, Pkcs12Contents::Unreadable);
    EXPECT_EQ(ReadPkcs12(QByteArray(), QByteArray()).status, Pkcs12Contents::Unreadable);
}

} // namespace
