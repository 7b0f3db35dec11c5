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

// The page's own content keeps clear of the header and footer, which sit in these margins.
const QMarginsF kMarginsMm(10, 14, 10, 14);

// Chromium repeats an element of fixed position on every printed page; these are shown in print
// only, so that the user never sees them on screen.
constexpr char kStampStyle[] =
    "@media screen { .quarvel-comprovante { display: none !important; } }"
    "@media print { .quarvel-comprovante {"
    " display: block !important; position: fixed !important; left: 0 !important;"
    " right: 0 !important; margin: 0 !important; padding: 0 !important; border: 0 !important;"
    " font: 8pt/1.25 sans-serif !important; color: #000 !important;"
    " background: transparent !important; text-align: left !important;"
    " overflow-wrap: anywhere !important; z-index: 2147483647 !important; }"
    " #quarvel-comprovante-header { top: -10mm !important; }"
    " #quarvel-comprovante-footer { bottom: -10mm !important; } }";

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
        m_page->runJavaScript(ComprovanteStampScript(m_request.header, m_request.footer),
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

QString ComprovanteStampScript(const QString& header, const QString& footer)
{
    // The texts go in as data, never as code.
    const QJsonObject data{{QStringLiteral("header"), header},
                           {QStringLiteral("footer"), footer},
                           {QStringLiteral("style"), QString::fromLatin1(kStampStyle)}};
    return ComprovanteUnstampScript() +
           QStringLiteral(
               "(function (data) {"
               " var d = document, parent = d.body || d.documentElement;"
               " if (!parent) return false;"
               " var style = d.createElement('style');"
               " style.id = 'quarvel-comprovante-style'; style.textContent = data.style;"
               " (d.head || parent).appendChild(style);"
               " ['header', 'footer'].forEach(function (part) {"
               "  var e = d.createElement('div');"
               "  e.id = 'quarvel-comprovante-' + part; e.className = 'quarvel-comprovante';"
               "  e.textContent = data[part]; parent.appendChild(e); });"
               " return true; })(") +
           QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)) +
           QStringLiteral(");");
}

QString ComprovanteUnstampScript()
{
    return QStringLiteral("['quarvel-comprovante-style', 'quarvel-comprovante-header',"
                          " 'quarvel-comprovante-footer'].forEach(function (id) {"
                          " var e = document.getElementById(id); if (e) e.remove(); });");
}

void MakeComprovante(QWebEnginePage* page, const ComprovanteRequest& request, QObject* receiver,
                     std::function<void(const ComprovanteOutcome&)> done)
{
    // Deletes itself once finished.
    auto* job = new ComprovanteJob(page, request, receiver, std::move(done));
    job->start();
}
