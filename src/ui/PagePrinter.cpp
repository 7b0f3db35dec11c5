#include "ui/PagePrinter.h"

#include "shell/Chromium.h"

#include <QLoggingCategory>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEngineFrame>
#endif

// The test seam's lines read "print-dialog: <title>" under Qt's default pattern.
Q_LOGGING_CATEGORY(lcPrintDialog, "print-dialog")

TPagePrinter::TPagePrinter(TChromium* browser, QWidget* window)
    : QObject(window), m_browser(browser), m_window(window)
{
    connect(browser, &TChromium::OnAfterCreated, this, &TPagePrinter::onBrowserCreated);
}

TPagePrinter::~TPagePrinter() = default;

void TPagePrinter::onBrowserCreated()
{
    QWebEngineView* view = m_browser->GetBrowser();
    if (view == nullptr)
        return;
    QWebEnginePage* page = view->page();
    connect(page, &QWebEnginePage::printRequested, this, &TPagePrinter::Print);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // From 6.8 a sub-frame's window.print() has a signal of its own; the whole page is printed,
    // as for the main frame.
    connect(page, &QWebEnginePage::printRequestedByFrame, this, [this] { Print(); });
#endif
    connect(view, &QWebEngineView::printFinished, this, [this](bool success) {
        m_busy = false;
        Q_EMIT Printed(success);
    });
}

void TPagePrinter::Print()
{
    if (m_busy || m_window == nullptr || !m_browser->Initialized() ||
        m_browser->GetBrowser() == nullptr)
        return;
    m_busy = true;
    if (m_printer == nullptr)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (AnswerDialog) {
        // Queued, as the user's answer comes: never inside the engine's signal.
        QMetaObject::invokeMethod(
            this, [this] { onAnswered(AnswerDialog(*m_printer)); }, Qt::QueuedConnection);
        return;
    }
    auto* dialog = new QPrintDialog(m_printer.get(), m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this,
            [this](int result) { onAnswered(result == QDialog::Accepted); });
    bool ok = false;
    const int autoDismissMs = qEnvironmentVariableIntValue("QUARVEL_AUTO_DISMISS_BOXES", &ok);
    if (ok && autoDismissMs >= 0) {
        qCWarning(lcPrintDialog, "%s", qUtf8Printable(dialog->windowTitle()));
        QTimer::singleShot(autoDismissMs, dialog, &QDialog::reject);
    }
    // Window-modal without a nested loop: the lookup's queued calls go on running.
    dialog->open();
}

void TPagePrinter::onAnswered(bool accepted)
{
    Q_EMIT DialogAnswered(accepted);
    QWebEngineView* view = m_browser->Initialized() ? m_browser->GetBrowser() : nullptr;
    if (!accepted || view == nullptr) {
        m_busy = false;
        return;
    }
    // Ends with the view's printFinished; the printer stays alive until then.
    view->print(m_printer.get());
}
