#include "lookup/Comprovante.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A query at 13 Dec 2026 05:12:03 local time.
QDateTime QueryTime()
{
    return QDateTime(QDate(2026, 12, 13), QTime(5, 12, 3));
}

// Everything in dir, hidden files included.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

QFile::Permissions Mode(const QString& path)
{
    return QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

// The machine's zone for the length of a test (POSIX TZ rule).
class LocalZone
{
public:
    explicit LocalZone(const char* rule)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", rule);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

struct NameCase
{
    const char* name;
    QStringList lines;
    QString expected;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileNameTable : public testing::TestWithParam<NameCase>
{};

TEST_P(FileNameTable, NamesThePortalTheDocumentAndTheTime)
{
    EXPECT_EQ(ComprovanteFileName(u"sp", GetParam().lines, QueryTime()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Comprovante, FileNameTable,
    testing::Values(
        NameCase{"PunctuatedCnpj",
                 {u"cnpj=34.567.890/0001-12"_s, u"cpf=123.456.789-09"_s, u"nome=X"_s},
                 u"sp-34567890000112-20261213-051203.pdf"_s},
        NameCase{"CpfWhenTheCnpjIsEmpty",
                 {u"cnpj="_s, u"cpf=123.456.789-09"_s},
                 u"sp-12345678909-20261213-051203.pdf"_s},
        NameCase{"CpfWhenThereIsNoCnpjLine",
                 {u"nome=X"_s, u"cpf=12345678909"_s},
                 u"sp-12345678909-20261213-051203.pdf"_s},
        // A value without a digit is no document; a label's digits in a field are not looked at.
        NameCase{"NeitherNumber",
                 {u"cnpj=NÃO INFORMADO"_s, u"cpf="_s, u"endereco=RUA 7"_s},
                 u"sp-sem-documento-20261213-051203.pdf"_s},
        NameCase{"NoLines", {}, u"sp-sem-documento-20261213-051203.pdf"_s},
        // The name is made of what it names only: no separator of a value gets into it.
        NameCase{"OnlyDigitsOfAHostileValue",
                 {u"cnpj=../../12/34\n"_s},
                 u"sp-1234-20261213-051203.pdf"_s}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(ComprovanteTest, TimeIsLocalWithItsOffsetFromUtc)
{
    const QDateTime utc(QDate(2026, 12, 13), QTime(8, 12, 3), QTimeZone::utc());
    {
        const LocalZone zone("<-03>3");
        EXPECT_EQ(ComprovanteTime(utc), u"13/12/2026 05:12:03 UTC-03:00"_s);
        EXPECT_EQ(ComprovanteFileName(u"ccc", {}, utc), u"ccc-sem-documento-20261213-051203.pdf"_s);
    }
    {
        const LocalZone zone("<+0530>-5:30");
        EXPECT_EQ(ComprovanteTime(utc), u"13/12/2026 13:42:03 UTC+05:30"_s);
    }
    {
        const LocalZone zone("UTC0");
        EXPECT_EQ(ComprovanteTime(utc), u"13/12/2026 08:12:03 UTC+00:00"_s);
    }
}

TEST(ComprovanteTest, TheLineComesAfterTheFieldsEmptyWhenNothingWasWritten)
{
    const QStringList fields{u"cnpj=1"_s, u"cep="_s};
    EXPECT_EQ(LinesWithComprovante(fields, {u"/srv/c/sp-1.pdf"_s, {}}),
              (QStringList{u"cnpj=1"_s, u"cep="_s, u"comprovante=/srv/c/sp-1.pdf"_s}));
    EXPECT_EQ(LinesWithComprovante(fields, {{}, u"disk full"_s}),
              (QStringList{u"cnpj=1"_s, u"cep="_s, u"comprovante="_s}));
    EXPECT_EQ(LinesWithComprovante({}, {{}, u"x"_s}), QStringList{u"comprovante="_s});
}

class SaveTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString path(const QString& name) const { return QDir(root.path()).filePath(name); }

    QTemporaryDir root;
    const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(20000, 'x') + "\n%%EOF\n";
};

TEST_F(SaveTest, MakesTheFolderOneLevelOwnerOnlyAndWritesTheWholeFile)
{
    const QString dir = path(u"comprovantes"_s);
    const ComprovanteOutcome outcome = SaveComprovante(dir, u"sp-1-20261213-051203.pdf"_s, pdf);
    ASSERT_TRUE(outcome.written()) << qPrintable(outcome.error);
    EXPECT_EQ(outcome.path, dir + u"/sp-1-20261213-051203.pdf"_s);
    EXPECT_TRUE(QFileInfo(outcome.path).isAbsolute());
    EXPECT_EQ(Contents(outcome.path), pdf);
    EXPECT_EQ(Mode(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(Entries(dir), QStringList{u"sp-1-20261213-051203.pdf"_s});

    // A folder given relative to the current one comes back absolute.
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(current); });
    const ComprovanteOutcome relative = SaveComprovante(u"comprovantes"_s, u"am-2.pdf"_s, pdf);
    EXPECT_EQ(relative.path, dir + u"/am-2.pdf"_s) << qPrintable(relative.error);
}

TEST_F(SaveTest, NeverReplacesAFileOfTheSameName)
{
    const QString name = u"ba-56789012000134-20261213-051203.pdf"_s;
    ASSERT_TRUE(QDir(root.path()).mkdir(u"c"_s));
    QFile earlier(path(u"c/"_s + name));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    const ComprovanteOutcome second = SaveComprovante(path(u"c"_s), name, pdf);
    const ComprovanteOutcome third = SaveComprovante(path(u"c"_s), name, "third");
    EXPECT_EQ(second.path, path(u"c/ba-56789012000134-20261213-051203-2.pdf"_s));
    EXPECT_EQ(third.path, path(u"c/ba-56789012000134-20261213-051203-3.pdf"_s));
    EXPECT_EQ(Contents(path(u"c/"_s + name)), QByteArray("earlier"));
    EXPECT_EQ(Contents(second.path), pdf);
    EXPECT_EQ(Contents(third.path), QByteArray("third"));
    EXPECT_EQ(Entries(path(u"c"_s)).size(), 3) << qPrintable(Entries(path(u"c"_s)).join(u' '));
    // An existing folder keeps the mode its owner gave it.
    EXPECT_NE(Mode(path(u"c"_s)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SaveTest, FolderThatCannotBeMadeLeavesNothing)
{
    // No one can make a folder below a file or two levels at once, root included.
    QFile plain(path(u"plain"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& dir : {path(u"plain/c"_s), path(u"plain"_s), path(u"a/b"_s)}) {
        const ComprovanteOutcome outcome = SaveComprovante(dir, u"sp-1.pdf"_s, pdf);
        EXPECT_FALSE(outcome.written()) << qPrintable(dir);
        EXPECT_TRUE(outcome.error.contains(dir)) << qPrintable(outcome.error);
    }
    EXPECT_EQ(Entries(root.path()), QStringList{u"plain"_s});
}

TEST_F(SaveTest, FolderTheUserCannotWriteLeavesNothing)
{
    // Root writes in any folder: the check runs with the file-system identity of an ordinary
    // user (nobody), on this thread alone.
    const QString dir = path(u"c"_s);
    ASSERT_TRUE(QDir(root.path()).mkdir(u"c"_s));
    const bool root = ::geteuid() == 0;
    if (root) {
        // Root's groups stay with the thread: the way through is open to every class.
        ASSERT_TRUE(QFile::setPermissions(this->root.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                                 QFile::ExeOwner | QFile::ExeGroup |
                                                                 QFile::ExeOther));
        ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    if (root)
        ::setfsuid(65534);
    ComprovanteOutcome outcome;
    {
        const auto back = qScopeGuard([root] {
            if (root)
                ::setfsuid(0);
        });
        outcome = SaveComprovante(dir, u"sp-1.pdf"_s, pdf);
    }
    EXPECT_FALSE(outcome.written());
    EXPECT_TRUE(outcome.error.contains(u"Permission denied"_s)) << qPrintable(outcome.error);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(Entries(dir).isEmpty()) << qPrintable(Entries(dir).join(u' '));
}

TEST_F(SaveTest, FullDiskLeavesNoPartialFile)
{
    // A file-size limit makes the write fail as a full disk does, part-way through.
    const QString dir = path(u"c"_s);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ComprovanteOutcome outcome = SaveComprovante(dir, u"sp-1.pdf"_s, pdf);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(outcome.written());
    EXPECT_TRUE(outcome.error.contains(u"File too large"_s)) << qPrintable(outcome.error);
    EXPECT_TRUE(Entries(dir).isEmpty()) << qPrintable(Entries(dir).join(u' '));
}

} // namespace
