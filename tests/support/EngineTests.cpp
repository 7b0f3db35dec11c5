#include "EngineTests.h"

#include "shell/ProcessEntry.h"
#include "shell/ProcessType.h"

#include <QApplication>
#include <gtest/gtest.h>

int RunEngineTests(int argc, char** argv, const std::function<void()>& beforeEngine)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own rule tells the engine's helpers (this executable again) from the tests.
    if (ProcessTypeFromArguments(argc, argv) == ptBrowser) {
        testing::InitGoogleTest(&argc, argv);
        if (beforeEngine)
            beforeEngine();
    }
    return RunQuarvelProcess(argc, argv,
                             [](QApplication&, const QStringList&) { return RUN_ALL_TESTS(); });
}
