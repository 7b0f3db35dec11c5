#include "shell/KeptLogins.h"
#include "shell/ProcessEntry.h"
#include "shell/TerminationSignals.h"
#include "ui/MessageBox.h"
#include "ui/frmQuarvel.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // For support: forgets the kept logins and ends, without the engine or a window.
    if (argc == 2 && std::strcmp(argv[1], "--forget-logins") == 0) {
        const ForgetLoginsOutcome outcome = ForgetKeptLogins(KeptLoginsFolder::Default());
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.message));
        return outcome.exitCode;
    }
    // Outlives the engine, which writes into the folder until it has shut down: logins to be
    // forgotten go only after its last write.
    std::unique_ptr<KeptLogins> logins;
    return RunQuarvelProcess(
        argc, argv,
        [&logins](QApplication& app, const QStringList& hostArguments) {
            logins = OpenRunLogins();
            // Outlives the window: a signal ends the loop, and the window's end takes the
            // browser and its profile before the engine shuts down and writes the logins.
            TerminationSignals termination;
            QObject::connect(&termination, &TerminationSignals::received, &app,
                             [](int signalNumber) { QCoreApplication::exit(128 + signalNumber); });
            TForm1 Form1(hostArguments);
            Form1.Chromium1->Logins = logins.get();
            QObject::connect(&Form1, &TForm1::LookupStarted, &Form1,
                             [&logins] { logins->MarkLookup(QDateTime::currentDateTime()); });
            QObject::connect(&Form1, &TForm1::Closed, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            Form1.show();
            return app.exec();
        },
        [](const QString& message) {
            ShowMessageBox({QMessageBox::Critical, QStringLiteral("Error"), message, true});
        });
}
