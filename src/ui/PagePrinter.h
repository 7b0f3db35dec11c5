#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QPrinter;
class QWidget;
class TChromium;

// The page's own print button (window.print()) and Ctrl+P: Qt's print dialog over the window,
// then the page printed as a browser prints it, to a printer or, where there is none, to a PDF
// file the user names. The dialog does not block the window: the lookup goes on meanwhile, and
// after it whatever the user chose.
class TPagePrinter : public QObject
{
    Q_OBJECT

public:
    // Prints browser's page, once it has one; the dialog is a child of window.
    TPagePrinter(TChromium* browser, QWidget* window);
    ~TPagePrinter() override;

    // Opens the dialog for the page shown now. Nothing happens without a page, or while a dialog
    // or a print of the page is under way.
    void Print();

    // Test seam: answers the dialog in its place (true: print with the printer as it set it up),
    // so that no dialog blocks a test. With QUARVEL_AUTO_DISMISS_BOXES set, the real dialog
    // writes "print-dialog: <title>" to standard error and is cancelled after that delay.
    std::function<bool(QPrinter& printer)> AnswerDialog;

Q_SIGNALS:
    // The dialog was answered: accepted (a print follows) or not.
    void DialogAnswered(bool accepted);
    // The page's print ended, well or not.
    void Printed(bool success);

private:
    void onBrowserCreated();
    void onAnswered(bool accepted);

    TChromium* m_browser = nullptr;
    QPointer<QWidget> m_window;
    std::unique_ptr<QPrinter> m_printer;
    bool m_busy = false;
};
