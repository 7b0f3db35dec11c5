#include "QuarvelVersion.h"
#include "TestPeer.h"
#include "TestUtil.h"
#include "hostlink/WireFormat.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>

using namespace std::chrono_literals;

namespace {

// A running quarvel-host and the events it printed.
class HostTool : public RunningTool
{
public:
    explicit HostTool(const QStringList& arguments)
        : RunningTool(QStringLiteral(QUARVEL_HOST_EXE), arguments)
    {}

    // The port from the first line, "listening 127.0.0.1:PORT".
    std::optional<std::uint16_t> Port()
    {
        firstLine = nextLine(5000);
        static const QRegularExpression listening(
            QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)$"));
        const QRegularExpressionMatch m = listening.match(firstLine);
        if (!m.hasMatch())
            return std::nullopt;
        // toUShort gives 0 when the digits do not fit, so a number above 65535 comes back as a
        // present port of 0, not as nullopt.
        return m.captured(1).toUShort();
    }

    // Waits for the exit; the events after the first line, and the exit code (-1: no exit).
    int Finish(QStringList* events)
    {
        // A negative code means the tool did not exit within 20000 ms; *events is then left as it
        // was.
        const int code = finish(20000);
        if (code < 0)
            return code;
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        *events = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return code;
    }

    QString firstLine;
};

// The port after the colon is the connecting side's own port, which changes from run to run, so
// any digits are accepted.
const QRegularExpression kAccepted(QStringLiteral("^accepted 127\\.0\\.0\\.1:\\d+$"));

// Plays the program: connects, sends the bytes, ends its stream, and reads what the tool sends.
TestPeer::Received PlayProgram(std::uint16_t port, const QByteArray& bytes)
{
    // NoListen makes this peer the connecting side, so the tool is the one listening.
    TestPeer program{TestPeer::NoListen{}};
    EXPECT_TRUE(program.ConnectTo(port));
    EXPECT_TRUE(program.Send(bytes));
    // Only the sending direction is shut down: the tool sees end-of-stream, and this side can
    // still read until the tool closes its end.
    program.ShutdownWrite();
    return program.ReadUntilEnd();
}

TEST(QuarvelHost, PrintsAWellFormedBlockAndExitsZero)
{
    HostTool tool({QStringLiteral("--timeout"), QStringLiteral("10")});
    const std::optional<std::uint16_t> port = tool.Port();
    ASSERT_TRUE(port);
    const QStringList lines{QStringLiteral("estado=SP"), QStringLiteral("cep="),
                            QString::fromUtf16(u"nome=Jo\u00e3o")};
    // The closing notice goes before the block in one send, and the tool must report both in that
    // order.
    const TestPeer::Received back = PlayProgram(*port, ClosingNotice() + EncodeResultBlock(lines));
    EXPECT_TRUE(back.bytes.isEmpty());
    EXPECT_TRUE(back.endOfStream);

    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 0);
    // The seven events are accepted, the notice, three lines, the block summary and end-of-stream.
    ASSERT_EQ(events.size(), 7) << events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(kAccepted.match(events[0]).hasMatch());
    EXPECT_EQ(
        events.mid(1),
        (QStringList{QStringLiteral("notice client-closing"), QStringLiteral("line estado=SP"),
                     QStringLiteral("line cep="), QString::fromUtf16(u"line nome=Jo\u00e3o"),
                     QStringLiteral("block 3 lines"), QStringLiteral("end-of-stream")}));
}

struct Broken
{
    const char* name;
    QByteArray bytes;
    const char* error;
};

void PrintTo(const Broken& c, std::ostream* os)
{
    *os << c.name;
}

class QuarvelHostBroken : public testing::TestWithParam<Broken>
{};

TEST_P(QuarvelHostBroken, ReportsTheFaultAndExitsOne)
{
    HostTool tool({QStringLiteral("--timeout"), QStringLiteral("10")});
    const std::optional<std::uint16_t> port = tool.Port();
    ASSERT_TRUE(port);
    PlayProgram(*port, GetParam().bytes);
    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 1);
    EXPECT_TRUE(events.contains(QLatin1String("end-of-stream")));
    EXPECT_TRUE(events.contains(QLatin1String(GetParam().error)))
        << events.join(QLatin1Char('\n')).toStdString();
}

// Each broken case damages this one-line block. It drops the last byte, or drops the last six
// bytes, or adds one byte after the end. The tool must report each fault with its exact message.
const QByteArray kBlock = EncodeResultBlock({QStringLiteral("cnpj=1")});

INSTANTIATE_TEST_SUITE_P(
    Streams, QuarvelHostBroken,
    testing::Values(
        Broken{"OddByteCount", kBlock.chopped(1), "error: odd byte count in the result block"},
        Broken{"MissingTerminator", kBlock.chopped(6), "error: missing terminator after 1 lines"},
        Broken{"Trailing", kBlock + "!", "error: 1 bytes after the terminator"}),
    [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST(QuarvelHost, CloseAfterSendsCloseAndEndsItsStream)
{
    HostTool tool({QStringLiteral("--close-after"), QStringLiteral("0.1"),
                   QStringLiteral("--timeout"), QStringLiteral("10")});
    const std::optional<std::uint16_t> port = tool.Port();
    ASSERT_TRUE(port);
    TestPeer program{TestPeer::NoListen{}};
    ASSERT_TRUE(program.ConnectTo(*port));
    const TestPeer::Received r = program.ReadUntilEnd();
    // The program sends nothing, so after 0.1 s the tool's only output is "close", followed by its
    // own end of stream.
    EXPECT_EQ(r.bytes, QByteArray("close"));
    EXPECT_TRUE(r.endOfStream);
    program.Close();

    QStringList events;
    // Exit code 1 because no result block arrived. The three events are accepted, sent close and
    // end-of-stream.
    ASSERT_EQ(tool.Finish(&events), 1); // no result block
    ASSERT_EQ(events.size(), 3) << events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(events[1], QLatin1String("sent close"));
    EXPECT_EQ(events[2], QLatin1String("end-of-stream"));
}

// With --run, against a stand-in for the program built on the real HostLink.
TEST(QuarvelHost, RunsTheProgramAndReportsItsBlockAndExit)
{
    HostTool tool({QStringLiteral("--timeout"), QStringLiteral("15"), QStringLiteral("--run"),
                   QStringLiteral(FAKE_QUARVEL_EXE), QStringLiteral("block"),
                   QStringLiteral("estado=SP"), QStringLiteral("cep=")});
    ASSERT_TRUE(tool.Port());
    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 0) << events.join(QLatin1Char('\n')).toStdString();
    // "started" comes before "accepted" because the tool launches the program before that program
    // can connect.
    EXPECT_EQ(events.value(0), QLatin1String("started " FAKE_QUARVEL_EXE));
    EXPECT_TRUE(kAccepted.match(events.value(1)).hasMatch());
    EXPECT_EQ(events.mid(2, 3),
              (QStringList{QStringLiteral("line estado=SP"), QStringLiteral("line cep="),
                           QStringLiteral("block 2 lines")}));
    // The program's exit and its end of stream may be seen in either order.
    EXPECT_TRUE(events.contains(QLatin1String("end-of-stream")));
    EXPECT_TRUE(events.contains(QLatin1String("quarvel exited 0")));
    // The seven events are started, accepted, two lines, the block summary, end-of-stream and the
    // exit report.
    EXPECT_EQ(events.size(), 7);
}

// --comprovante DIR reaches the program after the port, DIR made absolute; the PDF the block
// names is printed as an event of its own.
TEST(QuarvelHost, PassesTheComprovanteFolderOnAndPrintsThePdf)
{
    // The tool is given the relative "pdfs/". The expected lines use this absolute path with no
    // doubled slash, so the tool must resolve the directory before passing it on.
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("pdfs"));
    HostTool tool({QStringLiteral("--timeout"), QStringLiteral("15"),
                   QStringLiteral("--comprovante"), QStringLiteral("pdfs/"),
                   QStringLiteral("--run"), QStringLiteral(FAKE_QUARVEL_EXE),
                   QStringLiteral("block"), QStringLiteral("cep=")});
    ASSERT_TRUE(tool.Port());
    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 0) << events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(events.mid(2, 4),
              (QStringList{QStringLiteral("line cep="),
                           QStringLiteral("line comprovante=") + dir + QStringLiteral("/fake.pdf"),
                           QStringLiteral("comprovante ") + dir + QStringLiteral("/fake.pdf"),
                           QStringLiteral("block 2 lines")}))
        << events.join(QLatin1Char('\n')).toStdString();

    // Port() is not called here, because the tool is expected to reject these arguments and exit 1
    // rather than start listening.
    HostTool alone({QStringLiteral("--comprovante"), QStringLiteral("pdfs")});
    QStringList none;
    EXPECT_EQ(alone.Finish(&none), 1) << "--comprovante without --run";
}

TEST(QuarvelHost, CloseHandshakeWithTheProgram)
{
    HostTool tool({QStringLiteral("--close-after"), QStringLiteral("0.2"),
                   QStringLiteral("--timeout"), QStringLiteral("15"), QStringLiteral("--run"),
                   QStringLiteral(FAKE_QUARVEL_EXE), QStringLiteral("notice-wait")});
    ASSERT_TRUE(tool.Port());
    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 1) << events.join(QLatin1Char('\n')).toStdString(); // no block
    EXPECT_EQ(events.mid(2, 2),
              (QStringList{QStringLiteral("notice client-closing"), QStringLiteral("sent close")}));
    EXPECT_TRUE(events.contains(QLatin1String("end-of-stream")));
    EXPECT_TRUE(events.contains(QLatin1String("quarvel exited 0"))); // it saw the close command
    EXPECT_FALSE(events.join(QLatin1Char('\n')).contains(QLatin1String("error:")));
}

TEST(QuarvelHost, ProgramThatCannotStartIsAnError)
{
    HostTool tool({QStringLiteral("--timeout"), QStringLiteral("10"), QStringLiteral("--run"),
                   QStringLiteral("/nonexistent/quarvel")});
    ASSERT_TRUE(tool.Port());
    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 1);
    ASSERT_FALSE(events.isEmpty());
    // With Port() already called, events[0] is the first line after "listening".
    EXPECT_TRUE(events[0].startsWith(QLatin1String("error: quarvel failed to start")));
    EXPECT_EQ(events.value(1), QLatin1String("error: no connection"));
}

TEST(QuarvelHost, TimeoutWithoutConnection)
{
    HostTool tool({QStringLiteral("--timeout"), QStringLiteral("0.2")});
    ASSERT_TRUE(tool.Port());
    QStringList events;
    ASSERT_EQ(tool.Finish(&events), 1);
    // After 0.2 s with no connection, the tool prints one error line and nothing else.
    EXPECT_EQ(events, QStringList{QStringLiteral("error: timeout")});
}

TEST(QuarvelHost, VersionAndHelp)
{
    QProcess version;
    version.start(QStringLiteral(QUARVEL_HOST_EXE), {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(5000));
    // trimmed() removes the newline the tool prints after the version.
    EXPECT_EQ(QString::fromUtf8(version.readAllStandardOutput()).trimmed(),
              QStringLiteral("quarvel-host " QUARVEL_VERSION_STR));

    QProcess help;
    help.start(QStringLiteral(QUARVEL_HOST_EXE), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(5000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QLatin1String("--close-after")));
    EXPECT_TRUE(text.contains(QLatin1String("--run")));
    EXPECT_TRUE(text.contains(QLatin1String("end-of-stream")));
}

} // namespace
