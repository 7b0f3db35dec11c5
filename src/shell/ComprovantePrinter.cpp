#include "shell/ComprovantePrinter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {

const QMarginsF kMarginsMm(10, 10, 10, 10);

// Chromium repeats an element of fixed position on every printed page (the page's margins clip
// whatever lies outside them); the stamp is shown in print only, so that the user never sees it
// on screen.
constexpr char kStampStyle[] =
    "@media screen { .quarvel-comprovante { display: none !important; } }"
    "@media print {"
    " #quarvel-comprovante-stamp {"
    " display: block !important; position: fixed !important; top: 0 !important;"
    " left: 0 !important; right: 0 !important; margin: 0 !important; padding: 0 !important;"
    " border: 0 !important; font: 8pt/1.25 sans-serif !important; color: #000 !important;"
    " background: #fff !important; text-align: left !important; white-space: pre-line !important;"
    " overflow-wrap: anywhere !important; z-index: 2147483647 !important; }"
    " #quarvel-comprovante-table { border-collapse: collapse !important; border: 0 !important;"
    " margin: 0 !important; padding: 0 !important; width: 100% !important; }"
    " #quarvel-comprovante-table > * > tr > td { border: 0 !important; padding: 0 !important; }"
    " #quarvel-comprovante-space { height: 12mm !important; } }";

class ComprovanteJob : public QObject
{
public:
    ComprovanteJob(QWebEnginePage* page, ComprovanteRequest request, QObject* receiver,
                   std::function<void(const ComprovanteOutcome&)> done)
        : m_page(page), m_request(std::move(request)), m_receiver(receiver), m_done(std::move(done))
    {}

    void start()
    {
        if (m_page == nullptr) {
            finish({{}, QStringLiteral("no page to print")});
            return;
        }
        connect(m_page, &QObject::destroyed, this, [this] {
            finish({{}, QStringLiteral("the page was closed before its PDF")});
        });
        QTimer::singleShot(m_request.timeoutMs, this, [this] {
            finish({{},
                    QStringLiteral("the engine did not finish the PDF within %1 ms")
                        .arg(m_request.timeoutMs)});
        });
        QPointer<ComprovanteJob> self(this);
        m_page->runJavaScript(ComprovanteStampScript(m_request.address, m_request.time),
                              QWebEngineScript::ApplicationWorld, [self](const QVariant&) {
                                  if (self != nullptr)
                                      self->print();
                              });
    }

private:
    void print()
    {
        if (m_finished || m_page == nullptr)
            return;
        QPointer<ComprovanteJob> self(this);
        m_page->printToPdf(
            [self](const QByteArray& pdf) {
                if (self == nullptr || self->m_finished)
                    return;
                if (pdf.isEmpty()) {
                    self->finish({{}, QStringLiteral("the engine gave no PDF")});
                    return;
                }
                self->finish(SaveComprovante(self->m_request.dir, self->m_request.fileName, pdf));
            },
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, kMarginsMm,
                        QPageLayout::Millimeter));
    }

    void finish(const ComprovanteOutcome& outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_page != nullptr)
            m_page->runJavaScript(ComprovanteUnstampScript(), QWebEngineScript::ApplicationWorld);
        if (m_receiver != nullptr)
            QMetaObject::invokeMethod(
                m_receiver, [done = std::move(m_done), outcome] { done(outcome); },
                Qt::QueuedConnection);
        deleteLater();
    }

    QPointer<QWebEnginePage> m_page;
    ComprovanteRequest m_request;
    QPointer<QObject> m_receiver;
    std::function<void(const ComprovanteOutcome&)> m_done;
    bool m_finished = false;
};

} // namespace

QString ComprovanteStampScript(const QString& address, const QString& time)
{
    // The texts go in as data, never as code.
    const QJsonObject data{{QStringLiteral("text"), QString(address + u'\n' + time)},
                           {QStringLiteral("style"), QString::fromLatin1(kStampStyle)}};
    return ComprovanteUnstampScript() +
           QStringLiteral(
               "(function (data) {"
               " var d = document, parent = d.body || d.documentElement;"
               " if (!parent) return false;"
               " var style = d.createElement('style');"
               " style.id = 'quarvel-comprovante-style'; style.textContent = data.style;"
               " (d.head || parent).appendChild(style);"
               // A table's header group is repeated at the top of every printed page: the
               // page's own content, moved into the table's one cell for the print, starts
               // below the stamp on each of them.
               // A frame moved in the document loads again: a page with frames keeps its place,
               // and only its first page keeps clear of the stamp.
               " if (d.body && !d.body.querySelector('iframe, frame, object, embed')) {"
               " var table = d.createElement('table'); table.id = 'quarvel-comprovante-table';"
               " table.innerHTML = '<thead><tr><td><div id=\"quarvel-comprovante-space\"></div>"
               "</td></tr></thead><tbody><tr><td></td></tr></tbody>';"
               " var cell = table.tBodies[0].rows[0].cells[0];"
               " while (parent.firstChild) cell.appendChild(parent.firstChild);"
               " parent.appendChild(table);"
               " } else { style.textContent += '@media print { html { padding-top: 12mm "
               "!important; } }'; }"
               " var stamp = d.createElement('div'); stamp.id = 'quarvel-comprovante-stamp';"
               " stamp.className = 'quarvel-comprovante'; stamp.textContent = data.text;"
               " parent.appendChild(stamp);"
               " return true; })(") +
           QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)) +
           QStringLiteral(");");
}

QString ComprovanteUnstampScript()
{
    return QStringLiteral(
        "(function () { var d = document,"
        " table = d.getElementById('quarvel-comprovante-table');"
        " if (table) { var cell = table.tBodies[0].rows[0].cells[0];"
        " while (cell.firstChild) table.parentNode.insertBefore(cell.firstChild, table);"
        " table.remove(); } })();"
        "['quarvel-comprovante-style', 'quarvel-comprovante-stamp']"
        ".forEach(function (id) {"
        " var e = document.getElementById(id); if (e) e.remove(); });");
}

void MakeComprovante(QWebEnginePage* page, const ComprovanteRequest& request, QObject* receiver,
                     std::function<void(const ComprovanteOutcome&)> done)
{
    // Deletes itself once finished.
    auto* job = new ComprovanteJob(page, request, receiver, std::move(done));
    job->start();
}
