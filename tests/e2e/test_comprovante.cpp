// The host asks for the comprovante (--comprovante DIR): the real window over the real engine, the
// sample portals on loopback, the PDF read back with poppler's pdftotext and pdfinfo.
#include "EventLoopWait.h"
#include "QtPrinters.h"
#include "SamplePortals.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "TestWindow.h"
#include "ui/CBNorva.h"
#include "ui/PagePrinter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs of blanks and line ends as one blank: pdftotext breaks and spaces a page's lines as it
// sees fit.
QString Squeezed(const QString& text)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    return QString(text).replace(blanks, u" "_s);
}

// The text of each page of the PDF at path, as pdftotext gives it.
QStringList PdfPages(const QString& path)
{
    const ProgramRun run = RunProgram(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    if (!run.finished || run.exitCode != 0)
        return {u"<pdftotext failed: %1>"_s.arg(QString::fromUtf8(run.standardError))};
    QStringList pages = QString::fromUtf8(run.standardOutput).split(u'\f');
    // The last page ends with a form feed too.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

QString PdfInfo(const QString& path)
{
    return QString::fromUtf8(RunProgram(u"pdfinfo"_s, {path}).standardOutput);
}

// The first page of the PDF at path as a picture (poppler's pdftoppm, 30 dpi, grey).
QImage PdfPicture(const QString& path, const QString& prefix)
{
    RunProgram(u"pdftoppm"_s,
               {u"-r"_s, u"30"_s, u"-gray"_s, u"-png"_s, u"-singlefile"_s, path, prefix});
    return QImage(prefix + u".png"_s);
}

// The share of the picture's pixels that are dark.
double DarkShare(const QImage& picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    qint64 dark = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            dark += row[x] < 128;
    }
    return double(dark) / (qint64(grey.width()) * grey.height());
}

// Everything in dir, hidden files included.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class ComprovanteTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // QUARVEL_TEST_KEEP_PDF: the folder is left for a look at the PDFs.
        root.setAutoRemove(!qEnvironmentVariableIsSet("QUARVEL_TEST_KEEP_PDF"));
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(captureDir.isValid());
        ASSERT_TRUE(portals.start());
        qputenv("QUARVEL_PORTAL_HOSTS", portals.hostsValue.toUtf8());
        qputenv("QUARVEL_CAPTURE_DIR", captureDir.path().toUtf8());
    }

    void TearDown() override
    {
        window = nullptr;
        w.reset();
        qunsetenv("QUARVEL_PORTAL_HOSTS");
        qunsetenv("QUARVEL_CAPTURE_DIR");
    }

    void open(const QString& dir, int timeoutMs = 10000)
    {
        openWith({u"--comprovante"_s, dir}, timeoutMs);
    }

    void openWith(const QStringList& options, int timeoutMs = 10000)
    {
        w = std::make_unique<TestWindow>(QStringList{host.port()} + options);
        window = w->window.get();
        window->ComprovanteTimeoutMs = timeoutMs;
        window->show();
        ASSERT_TRUE(w->waitReady());
        ASSERT_TRUE(host.waitForConnection());
    }

    // Picks the portal, submits its form as the user does, and waits for the block.
    void lookUp(int index)
    {
        w->pick(index);
        ASSERT_TRUE(w->waitMainLoad(portals.queryUrl(index)));
        w->page()->runJavaScript(u"document.getElementById('consulta').requestSubmit();"_s);
        ASSERT_TRUE(host.waitForEnd()) << Readable(host.data);
        ASSERT_TRUE(w->waitClosed());
    }

    QVariant evaluate(const QString& script)
    {
        auto result = std::make_shared<std::optional<QVariant>>();
        w->page()->runJavaScript(script, [result](const QVariant& value) { *result = value; });
        if (!WaitFor([&] { return result->has_value(); }, 10000))
            return u"<no answer>"_s;
        return **result;
    }

    // The capture's index line for the result that went out.
    QJsonObject sentCaptureLine()
    {
        QJsonObject sent;
        WaitFor(
            [&] {
                const QStringList runs =
                    QDir(captureDir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                if (runs.size() != 1)
                    return false;
                QFile index(captureDir.filePath(runs[0] + u"/index.jsonl"_s));
                if (!index.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray all = index.readAll();
                for (const QByteArray& line : all.split('\n')) {
                    const QJsonObject object = QJsonDocument::fromJson(line).object();
                    if (object[u"sent"_s].toBool())
                        sent = object;
                }
                return all.contains("\"ended\"");
            },
            20000);
        return sent;
    }

    QTemporaryDir root;
    QTemporaryDir captureDir;
    SamplePortals portals;
    TestHost host;
    std::unique_ptr<TestWindow> w;
    TForm1* window = nullptr;
};

// --- The five sample portals ---

class SamplePortalComprovante : public ComprovanteTest, public testing::WithParamInterface<int>
{};

TEST_P(SamplePortalComprovante, PdfOfTheResultPageWithItsAddressAndTimeThenTheBlockWithItsPath)
{
    const int index = GetParam();
    // A folder that does not exist yet.
    const QString dir = root.filePath(u"comprovantes"_s);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_NO_FATAL_FAILURE(open(dir));
    ASSERT_NO_FATAL_FAILURE(lookUp(index));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList files = Entries(dir);
    ASSERT_EQ(files.size(), 1) << qPrintable(files.join(u' '));
    const QString path = QDir(dir).filePath(files[0]);
    const QStringList& fields = kSampleLines.at(index);
    EXPECT_EQ(Readable(host.data),
              Readable(ResultBlock(fields + QStringList{u"comprovante="_s + path})));
    EXPECT_EQ(host.data, ResultBlock(fields + QStringList{u"comprovante="_s + path}));
    EXPECT_EQ(QFile::permissions(dir) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString key = BuiltInPortalPathList().at(index).key;
    QString digits = fields[0].mid(fields[0].indexOf(u'=') + 1);
    digits.remove(QRegularExpression(u"[^0-9]"_s));
    EXPECT_TRUE(QRegularExpression(u"^%1-%2-[0-9]{8}-[0-9]{6}\\.pdf$"_s.arg(key, digits))
                    .match(files[0])
                    .hasMatch())
        << qPrintable(files[0]);

    EXPECT_TRUE(PdfInfo(path).contains(u"(A4)"_s)) << qPrintable(PdfInfo(path));
    const QStringList pages = PdfPages(path);
    ASSERT_FALSE(pages.isEmpty());
    const QString text = Squeezed(pages.join(u' '));
    // The values as the page showed them: the text is text, not a picture of it.
    for (const QString& line : fields) {
        const QString value = line.mid(line.indexOf(u'=') + 1);
        if (!value.isEmpty()) {
            EXPECT_TRUE(text.contains(value)) << qPrintable(value) << " not in\n"
                                              << qPrintable(text);
        }
    }
    // Every page carries the address and the query's time, within the run.
    static const QRegularExpression stamp(
        u"Consulta em ([0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}) UTC([+-][0-9]{2}:[0-9]{2})"_s);
    for (const QString& page : pages) {
        const QString squeezed = Squeezed(page);
        EXPECT_TRUE(squeezed.contains(portals.server(index).origin() + u'/'))
            << "no address on a page:\n"
            << qPrintable(squeezed);
        const QRegularExpressionMatch match = stamp.match(squeezed);
        ASSERT_TRUE(match.hasMatch()) << "no time on a page:\n" << qPrintable(squeezed);
        QDateTime shown = QDateTime::fromString(match.captured(1), u"dd/MM/yyyy HH:mm:ss"_s);
        EXPECT_TRUE(shown >= before.addMSecs(-before.time().msec()) && shown <= after)
            << qPrintable(match.captured(0));
        const int offset = QDateTime::currentDateTime().offsetFromUtc() / 60;
        EXPECT_EQ(match.captured(2), u"%1%2:%3"_s.arg(QChar(offset < 0 ? u'-' : u'+'))
                                         .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                         .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')));
    }

    const QJsonObject sent = sentCaptureLine();
    EXPECT_EQ(sent[u"comprovante"_s].toString(), path);
    EXPECT_FALSE(sent.contains(u"comprovanteError"_s));
}

INSTANTIATE_TEST_SUITE_P(Comprovante, SamplePortalComprovante,
                         testing::Values(kCcc, kAm, kEs, kBa, kSp),
                         [](const testing::TestParamInfo<int>& info) {
                             return BuiltInPortalPathList().at(info.param).key.toStdString();
                         });

TEST_F(ComprovanteTest, LongPageCarriesTheAddressAndTimeOnEveryPageAndHidesNothing)
{
    // BA's result page with enough lines for several A4 pages.
    HttpFixtureServer& ba = portals.server(kBa);
    const QString resultPath = BuiltInPortalPathList().at(kBa).resultPath;
    QByteArray body = ba.pageFromRoot(resultPath).body;
    QByteArray lines;
    for (int i = 1; i <= 150; ++i)
        lines += "<p>Linha de histórico " + QByteArray::number(i) + "</p>\n";
    ASSERT_TRUE(body.contains("</body>"));
    body.replace(QByteArray("</body>"), QByteArray(lines + "</body>"));
    ba.setPage(resultPath, body);

    const QString dir = root.filePath(u"c"_s);
    ASSERT_TRUE(QDir().mkdir(dir));
    ASSERT_NO_FATAL_FAILURE(open(dir));
    ASSERT_NO_FATAL_FAILURE(lookUp(kBa));
    const QStringList files = Entries(dir);
    ASSERT_EQ(files.size(), 1);
    const QStringList pages = PdfPages(QDir(dir).filePath(files[0]));
    ASSERT_GE(pages.size(), 3) << "the page was meant to fill several sheets";
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString page = Squeezed(pages[i]);
        EXPECT_TRUE(page.contains(ba.origin() + u'/')) << "page " << i + 1 << ":\n"
                                                       << qPrintable(page);
        EXPECT_TRUE(page.contains(u"Consulta em "_s)) << "page " << i + 1;
    }
    // Nothing of the page lies under the stamp: on every page, each of the page's own words
    // starts below the stamp's last line.
    const ProgramRun boxes =
        RunProgram(u"pdftotext"_s, {u"-bbox"_s, QDir(dir).filePath(files[0]), u"-"_s});
    const QStringList pageBoxes = QString::fromUtf8(boxes.standardOutput).split(u"<page "_s);
    ASSERT_EQ(pageBoxes.size() - 1, pages.size());
    static const QRegularExpression word(
        u"<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)</word>"_s);
    int words = 0;
    static const QRegularExpression stampWord(
        u"^(Consulta|em|[0-9]{2}/[0-9]{2}/[0-9]{4}|[0-9]{2}:[0-9]{2}:[0-9]{2}|UTC[+-][0-9:]+)$"_s);
    for (qsizetype i = 1; i < pageBoxes.size(); ++i) {
        QList<QRegularExpressionMatch> all;
        double stampBottom = 0;
        for (const QRegularExpressionMatch& m : word.globalMatch(pageBoxes[i])) {
            all.append(m);
            if (m.captured(3).startsWith(u"UTC"_s))
                stampBottom = m.captured(2).toDouble();
        }
        ASSERT_GT(stampBottom, 0) << "no stamp on page " << i;
        for (const QRegularExpressionMatch& m : std::as_const(all)) {
            const QString text = m.captured(3);
            const bool stamp = m.captured(2).toDouble() <= stampBottom + 0.5 &&
                               (text.startsWith(ba.origin()) || stampWord.match(text).hasMatch());
            if (stamp)
                continue;
            ++words;
            EXPECT_GT(m.captured(1).toDouble(), stampBottom)
                << "page " << i << ": \"" << qPrintable(text) << "\" lies under the stamp";
        }
    }
    EXPECT_GT(words, 450);
    const QString all = Squeezed(pages.join(u' '));
    for (int i = 1; i <= 150; ++i)
        EXPECT_TRUE(all.contains(u"Linha de histórico %1 "_s.arg(i))) << i;
}

// --- Failures: the fields go out all the same, with the comprovante line empty ---

enum class Failure
{
    FolderCannotBeMade,
    FolderNotWritable,
    DiskFull,
    EngineTooSlow,
};

class ComprovanteFailure : public ComprovanteTest, public testing::WithParamInterface<Failure>
{};

TEST_P(ComprovanteFailure, FieldsGoOutWithAnEmptyComprovanteAndNoFileIsLeft)
{
    QString dir = root.filePath(u"c"_s);
    int timeoutMs = 10000;
    QString why;
    QString mounted;
    const auto unmount = qScopeGuard([&] {
        if (!mounted.isEmpty())
            RunProgram(u"umount"_s, {mounted});
    });
    switch (GetParam()) {
    case Failure::FolderCannotBeMade: {
        // No one can make a folder below a file, root included.
        QFile plain(root.filePath(u"plain"_s));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        dir = root.filePath(u"plain/c"_s);
        why = u"cannot make the folder"_s;
        break;
    }
    case Failure::FolderNotWritable:
        // Root writes in any folder; the unit tests check this one with an ordinary user's
        // file-system identity.
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes in a read-only folder; run as an ordinary user";
        ASSERT_TRUE(QDir().mkdir(dir));
        ASSERT_TRUE(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        // Qt's words for the error follow the translation installed (Portuguese here).
        why = u"cannot write in "_s + dir;
        break;
    case Failure::DiskFull: {
        // A file system of 16 KiB, too small for the PDF. (A file-size limit cannot stand in for
        // it here: the engine's shared memory in this process would meet it first.)
        ASSERT_TRUE(QDir().mkdir(dir));
        const ProgramRun mount =
            RunProgram(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=16k,mode=0700"_s,
                                    u"quarvel-test"_s, dir});
        if (!mount.finished || mount.exitCode != 0)
            GTEST_SKIP() << "cannot mount a small file system here: "
                         << mount.standardError.toStdString();
        mounted = dir;
        why = u"No space left on device"_s;
        break;
    }
    case Failure::EngineTooSlow:
        // No engine prints a page within a millisecond.
        timeoutMs = 1;
        why = u"did not finish the PDF within 1 ms"_s;
        break;
    }
    ASSERT_NO_FATAL_FAILURE(open(dir, timeoutMs));
    ASSERT_NO_FATAL_FAILURE(lookUp(kBa));

    EXPECT_EQ(host.data, ResultBlock(kSampleLines[kBa] + QStringList{u"comprovante="_s}))
        << Readable(host.data);
    EXPECT_TRUE(w->boxes.isEmpty()) << qPrintable(w->boxes.value(0).text);
    // The window is gone with its page: a PDF the engine finished late has had its chance.
    ASSERT_TRUE(RunQueuedCalls());
    EXPECT_TRUE(Entries(dir).isEmpty()) << qPrintable(Entries(dir).join(u' '));
    const QJsonObject sent = sentCaptureLine();
    EXPECT_FALSE(sent.contains(u"comprovante"_s));
    EXPECT_TRUE(sent[u"comprovanteError"_s].toString().contains(why))
        << qPrintable(sent[u"comprovanteError"_s].toString());
}

INSTANTIATE_TEST_SUITE_P(Comprovante, ComprovanteFailure,
                         testing::Values(Failure::FolderCannotBeMade, Failure::FolderNotWritable,
                                         Failure::DiskFull, Failure::EngineTooSlow),
                         [](const testing::TestParamInfo<Failure>& info) {
                             switch (info.param) {
                             case Failure::FolderCannotBeMade:
                                 return std::string("FolderCannotBeMade");
                             case Failure::FolderNotWritable:
                                 return std::string("FolderNotWritable");
                             case Failure::DiskFull:
                                 return std::string("DiskFull");
                             case Failure::EngineTooSlow:
                                 return std::string("EngineTooSlow");
                             }
                             return std::string();
                         });

// --- The page's print: window.print() and Ctrl+P ---

class PagePrintTest : public ComprovanteTest
{
protected:
    // The dialog answered in the user's place: print to a PDF file of the test's.
    void answerWithFile()
    {
        window->PagePrinter1->AnswerDialog = [this](QPrinter& printer) {
            ++dialogs;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(root.filePath(u"impresso-%1.pdf"_s.arg(dialogs)));
            return true;
        };
    }

    int dialogs = 0;
};

TEST_F(PagePrintTest, ThePortalsPrintButtonPrintsTheResultAndTheLookupStillCompletes)
{
    ASSERT_NO_FATAL_FAILURE(openWith({}));
    answerWithFile();
    QSignalSpy printed(window->PagePrinter1, &TPagePrinter::Printed);

    // No portal chosen: the result page is shown without a lookup, and the user presses its
    // "Imprimir" button.
    window->Chromium1->LoadURL(portals.queryUrl(kSp));
    ASSERT_TRUE(w->waitMainLoad(portals.queryUrl(kSp)));
    w->page()->runJavaScript(u"document.getElementById('consulta').requestSubmit();"_s);
    // The result shows a moment after the query was sent.
    ASSERT_TRUE(WaitFor(
        [&] {
            return evaluate(u"var b = document.getElementById('imprimir'); if (b) b.click(); !!b"_s)
                .toBool();
        },
        10000));
    ASSERT_TRUE(WaitFor([&] { return printed.size() == 1; }, 20000));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(printed.at(0).at(0).toBool());
    // Qt prints the page as the engine rendered it, a picture: one A4 page with the page on it.
    const QString printedPath = root.filePath(u"impresso-1.pdf"_s);
    const QString info = PdfInfo(printedPath);
    EXPECT_TRUE(info.contains(u"(A4)"_s)) << qPrintable(info);
    EXPECT_TRUE(QRegularExpression(u"Pages: +1\\n"_s).match(info).hasMatch()) << qPrintable(info);
    const QImage picture = PdfPicture(printedPath, root.filePath(u"impresso"_s));
    ASSERT_FALSE(picture.isNull());
    // The page's text makes some of the sheet dark (0.76 % at 30 dpi); a blank print none.
    EXPECT_GT(DarkShare(picture), 0.003);

    // Then the lookup, as usual, from the query page loaded anew.
    w->loads.clear();
    ASSERT_NO_FATAL_FAILURE(lookUp(kSp));
    EXPECT_EQ(host.data, ResultBlock(kSampleLines[kSp])) << Readable(host.data);
    EXPECT_EQ(dialogs, 1);
}

TEST_F(PagePrintTest, CtrlPOpensTheDialogWhereverTheFocusIsAndACancelPrintsNothing)
{
    ASSERT_NO_FATAL_FAILURE(openWith({}));
    QSignalSpy answered(window->PagePrinter1, &TPagePrinter::DialogAnswered);
    QSignalSpy printed(window->PagePrinter1, &TPagePrinter::Printed);
    window->PagePrinter1->AnswerDialog = [this](QPrinter&) {
        ++dialogs;
        return false;
    };
    window->activateWindow();
    w->pick(kBa);
    ASSERT_TRUE(w->waitMainLoad(portals.queryUrl(kBa)));

    window->cbUF->setFocus();
    QTest::keyClick(window->windowHandle(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return answered.size() == 1; }, 10000));
    window->Chromium1->GetBrowser()->setFocus();
    QTest::keyClick(window->windowHandle(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return answered.size() == 2; }, 10000));
    EXPECT_EQ(dialogs, 2);
    EXPECT_FALSE(answered.at(1).at(0).toBool());
    // The lookup goes on after a cancelled dialog.
    w->page()->runJavaScript(u"document.getElementById('consulta').requestSubmit();"_s);
    ASSERT_TRUE(host.waitForEnd()) << Readable(host.data);
    EXPECT_EQ(host.data, ResultBlock(kSampleLines[kBa])) << Readable(host.data);
    EXPECT_TRUE(printed.isEmpty());
}

// The real dialog, as a program started by a test shows it: in Portuguese, writing its title on
// standard error and cancelled by itself under QUARVEL_AUTO_DISMISS_BOXES.
TEST_F(PagePrintTest, TheRealDialogIsPortugueseAndTheBoxSeamCancelsIt)
{
    ASSERT_NO_FATAL_FAILURE(openWith({}));
    qputenv("QUARVEL_AUTO_DISMISS_BOXES", "300");
    const auto unset = qScopeGuard([] { qunsetenv("QUARVEL_AUTO_DISMISS_BOXES"); });
    QSignalSpy answered(window->PagePrinter1, &TPagePrinter::DialogAnswered);
    QStringList titles;
    window->PagePrinter1->Print();
    ASSERT_TRUE(WaitFor(
        [&] {
            for (QPrintDialog* dialog : window->findChildren<QPrintDialog*>()) {
                if (dialog->isVisible() && !titles.contains(dialog->windowTitle()))
                    titles.append(dialog->windowTitle());
            }
            return answered.size() == 1;
        },
        10000));
    EXPECT_EQ(titles, QStringList{u"Imprimir"_s});
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    // Only one dialog at a time: a second request while one is open adds none.
    window->PagePrinter1->Print();
    window->PagePrinter1->Print();
    const auto open = [&] {
        const QList<QPrintDialog*> dialogs = window->findChildren<QPrintDialog*>();
        return std::count_if(dialogs.cbegin(), dialogs.cend(),
                             [](const QPrintDialog* d) { return d->isVisible(); });
    };
    EXPECT_EQ(open(), 1);
    ASSERT_TRUE(WaitFor([&] { return answered.size() == 2; }, 10000));
    EXPECT_EQ(open(), 0);
}

} // namespace
