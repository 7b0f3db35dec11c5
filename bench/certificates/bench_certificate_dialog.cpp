// How soon the certificate dialog is on screen after the engine asks for a client certificate:
// the program's window over the real engine, a server on loopback that requires one, and a
// certificate in an NSS database of a HOME of the benchmark's own. Each request is cancelled
// (nothing is remembered for the site), and "Tentar novamente" asks again. Prints the median
// and the spread over RUNS requests.
//
//   bench_certificate_dialog [RUNS]
#include "ClientAuthServer.h"
#include "EventLoopWait.h"
#include "TestCertificates.h"
#include "shell/ProcessEntry.h"
#include "ui/ClientCertificateChooser.h"
#include "ui/LoadFailurePage.h"
#include "ui/frmQuarvel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Starts the tool and waits at most 60 s; true only when it finished in that time with exit status
// 0, so a tool that is missing, hangs or fails all count as failure.
bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

int RunBenchmark(int runs)
{
    const TestAuthority root(QStringLiteral("AC Raiz de Medida"));
    const TestAuthority intermediate(QStringLiteral("AC Intermediária de Medida"), root);
    TestAuthority::LeafDetails serverDetails;
    serverDetails.names = {QStringLiteral("127.0.0.41")};
    const TestLeaf serverLeaf = root.issue(serverDetails);
    // The client certificate is issued by the intermediate, not the root, so the PKCS#12 below
    // must carry the intermediate's certificate as well for the chain to reach the trusted root.
    TestAuthority::LeafDetails clientDetails;
    clientDetails.commonName = QStringLiteral("EMPRESA DE MEDIDA LTDA:12345678000195");
    clientDetails.alternativeNames = {
        QStringLiteral("otherName:2.16.76.1.3.3;UTF8:12345678000195")};
    clientDetails.client = true;
    const TestLeaf client = intermediate.issue(clientDetails);

    // The user's NSS database: the client's certificate with its chain, and the root trusted
    // for servers.
    QTemporaryDir home;
    // The "sql:" prefix selects NSS's SQLite database format; the folder is the one created just
    // below.
    const QString db = QStringLiteral("sql:") + home.filePath(QStringLiteral(".pki/nssdb"));
    const QString p12 = home.filePath(QStringLiteral("cliente.p12"));
    const QString rootFile = home.filePath(QStringLiteral("raiz.pem"));
    QFile p12File(p12);
    QFile rootPem(rootFile);
    // The conditions short-circuit in order: the folder must exist and each file must open before
    // it is written. A write of zero bytes also counts as failure.
    if (!QDir().mkpath(home.filePath(QStringLiteral(".pki/nssdb"))) ||
        !p12File.open(QIODevice::WriteOnly) ||
        p12File.write(TestPkcs12(client, {intermediate.certificatePem()}, "x")) <= 0 ||
        !rootPem.open(QIODevice::WriteOnly) || rootPem.write(root.certificatePem()) <= 0) {
        std::fprintf(stderr, "bench_certificate_dialog: cannot write the fixtures\n");
        return 1;
    }
    // Closing flushes both files before the external tools read them.
    p12File.close();
    rootPem.close();
    // The database is created with an empty password, then the PKCS#12 is imported with the same
    // password "x" it was written with. Finally the root is added with trust "C,,", a certificate
    // authority trusted for servers.
    if (!Run(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), db,
                                          QStringLiteral("--empty-password")}) ||
        !Run(QStringLiteral("pk12util"), {QStringLiteral("-i"), p12, QStringLiteral("-d"), db,
                                          QStringLiteral("-W"), QStringLiteral("x")}) ||
        !Run(QStringLiteral("certutil"),
             {QStringLiteral("-A"), QStringLiteral("-d"), db, QStringLiteral("-n"),
              QStringLiteral("raiz"), QStringLiteral("-t"), QStringLiteral("C,,"),
              QStringLiteral("-i"), rootFile})) {
        std::fprintf(stderr, "bench_certificate_dialog: certutil or pk12util failed "
                             "(package libnss3-tools)\n");
        return 1;
    }
    // Read by the engine when it first needs NSS, after this point.
    qputenv("HOME", QFile::encodeName(home.path()));

    ClientAuthServer server;
    if (!server.listen(QStringLiteral("127.0.0.41"), serverLeaf.certificatePem, serverLeaf.keyPem,
                       {root.certificatePem()}, {root.certificatePem()})) {
        std::fprintf(stderr, "bench_certificate_dialog: cannot listen on 127.0.0.41\n");
        return 1;
    }
    qputenv("QUARVEL_PORTAL_HOSTS", (QStringLiteral("ccc=") + server.origin()).toUtf8());

    // Only its port is used, as the window's first argument; no connection is ever taken from it.
    QTcpServer host;
    host.listen(QHostAddress::LocalHost);
    TForm1 window(
        {QString::number(host.serverPort()), QStringLiteral("--portal"), QStringLiteral("ccc")});
    QElapsedTimer clock;
    clock.start();
    // -1 means no request is pending. It is reset after each dialog, so a dialog without a fresh
    // engine request adds no sample.
    qint64 askedNs = -1;
    std::vector<double> ms;
    QObject::connect(window.Chromium1, &TChromium::OnSelectClientCertificate,
                     [&] { askedNs = clock.nsecsElapsed(); });
    // Replaces the question to the user: the real dialog is shown and the time until its window is
    // exposed is recorded. For example, a request at 2.000 s and exposure at 2.035 s give 35.0 ms.
    // A default answer is returned.
    window.ClientCertificates1->Ask = [&](const ClientCertificateQuestion& question) {
        TClientCertificateDialog dialog(question, &window);
        dialog.show();
        WaitFor(
            [&] {
                return dialog.isVisible() && dialog.windowHandle() != nullptr &&
                       dialog.windowHandle()->isExposed();
            },
            10000);
        if (askedNs >= 0)
            ms.push_back((clock.nsecsElapsed() - askedNs) / 1e6);
        askedNs = -1;
        return ClientCertificateAnswer{};
    };
    window.show();
    // The first request comes from the window's own load. Each later one needs the failure page
    // left by the cancelled request, then its retry button. Every pass waits for exactly one new
    // sample, and any timeout ends the loop.
    for (int i = 0; i < runs; ++i) {
        const std::size_t before = ms.size();
        if (i > 0) {
            if (!WaitFor(
                    [&] {
                        return window.LoadFailurePage1 != nullptr &&
                               window.LoadFailurePage1->isVisible();
                    },
                    30000))
                break;
            window.LoadFailurePage1->RetryButton->click();
        }
        if (!WaitFor([&] { return ms.size() > before; }, 30000))
            break;
    }
    if (ms.size() < static_cast<std::size_t>(runs)) {
        std::fprintf(stderr, "bench_certificate_dialog: %zu of %d requests came\n", ms.size(),
                     runs);
        return 1;
    }
    // After sorting, the median is the element at size/2: the third of 5, or the upper middle
    // value of an even count, such as index 2 of 4.
    std::sort(ms.begin(), ms.end());
    std::printf("certificate dialog on screen after the engine's request (Qt %s): median %.1f ms, "
                "min %.1f, max %.1f, over %d\n",
                qVersion(), ms[ms.size() / 2], ms.front(), ms.back(), runs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // An explicitly set platform is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 5;
    // Once an argument starting with "--type=" sets runs to -1, numbers are ignored. Otherwise the
    // last number wins, at least 1, so "0" or a non-number gives 1.
    for (int i = 1; i < argc; ++i) {
        if (qstrnicmp(argv[i], "--type=", 7) == 0)
            runs = -1; // an engine helper: the entry runs it
        else if (runs > 0)
            runs = std::max(1, atoi(argv[i]));
    }
    return RunQuarvelProcess(
        argc, argv, [runs](QApplication&, const QStringList&) { return RunBenchmark(runs); });
}
