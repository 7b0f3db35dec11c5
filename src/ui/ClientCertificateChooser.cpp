#include "ui/ClientCertificateChooser.h"

#include "shell/Chromium.h"
#include "shell/Pkcs12File.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QWebEngineClientCertificateStore>

namespace {

// Far above any certificate file; a bigger one is not read into memory.
constexpr qint64 kMaxFileBytes = 1 << 20;

std::optional<QString> AskPasswordBox(QWidget* parent, const QString& fileName, bool wrongBefore)
{
    QInputDialog box(parent);
    box.setWindowTitle(QStringLiteral("Senha do certificado"));
    const QString name = QFileInfo(fileName).fileName();
    box.setLabelText(wrongBefore ? QStringLiteral("Senha incorreta. Digite novamente a senha do "
                                                  "arquivo %1:")
                                       .arg(name)
                                 : QStringLiteral("Digite a senha do arquivo %1:").arg(name));
    box.setTextEchoMode(QLineEdit::Password);
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("Cancelar"));
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

} // namespace

TClientCertificateChooser::TClientCertificateChooser(TChromium* browser, QWidget* window)
    : QObject(window), m_browser(browser), m_window(window)
{
    Ask = [this](const ClientCertificateQuestion& question) {
        return AskClientCertificate(question, m_window);
    };
    ChooseFile = [this] {
        return QFileDialog::getOpenFileName(
            m_window, QStringLiteral("Abrir arquivo de certificado A1"), QString(),
            QStringLiteral("Certificado A1 (*.pfx *.p12);;Todos os arquivos (*)"));
    };
    AskPassword = [this](const QString& fileName, bool wrongBefore) {
        return AskPasswordBox(m_window, fileName, wrongBefore);
    };
    ShowBox = [this](const MessageBoxSpec& box) { ShowMessageBox(box, m_window); };
}

QString TClientCertificateChooser::SiteName(const QUrl& url)
{
    const int port = url.port(443);
    return port == 443 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(port);
}

void TClientCertificateChooser::Select(QWebEngineClientCertificateSelection selection)
{
    if (m_browser == nullptr)
        return;
    const QList<QSslCertificate> offered = selection.certificates();
    for (const QSslCertificate& opened : std::as_const(m_opened)) {
        if (offered.contains(opened)) {
            m_opened.removeAll(opened);
            selection.select(opened);
            return;
        }
    }
    const ClientCertificateQuestion question{SiteName(selection.host()), offered};
    for (;;) {
        const ClientCertificateAnswer answer = Ask(question);
        if (m_browser == nullptr)
            return;
        switch (answer.kind) {
        case ClientCertificateAnswer::Use:
            if (answer.index >= 0 && answer.index < offered.size()) {
                // The engine keeps the choice for the site for the rest of the run.
                selection.select(offered.at(answer.index));
                return;
            }
            break;
        case ClientCertificateAnswer::OpenFile:
            if (const std::optional<QSslCertificate> certificate = OpenFile()) {
                // The request in progress was made without it: ask the server again.
                m_opened.append(*certificate);
                m_browser->RetryClientCertificate(selection);
                return;
            }
            break;
        case ClientCertificateAnswer::Cancel:
            m_browser->RefuseClientCertificate(selection);
            return;
        }
    }
}

std::optional<QSslCertificate> TClientCertificateChooser::OpenFile()
{
    const QString fileName = ChooseFile();
    if (fileName.isEmpty())
        return std::nullopt;
    QFile file(fileName);
    QByteArray contents;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFileBytes)
        contents = file.read(kMaxFileBytes);
    if (contents.isEmpty()) {
        ShowBox({QMessageBox::Critical, QStringLiteral("Certificado digital"),
                 QStringLiteral("Não foi possível ler o arquivo %1.").arg(fileName)});
        return std::nullopt;
    }
    bool wrongBefore = false;
    for (;;) {
        const std::optional<QString> password = AskPassword(fileName, wrongBefore);
        if (!password)
            return std::nullopt;
        QByteArray secret = password->toUtf8();
        const Pkcs12Contents read = ReadPkcs12(contents, secret);
        secret.fill('\0');
        switch (read.status) {
        case Pkcs12Contents::WrongPassword:
            wrongBefore = true;
            continue;
        case Pkcs12Contents::Unreadable:
            ShowBox({QMessageBox::Critical, QStringLiteral("Certificado digital"),
                     QStringLiteral("O arquivo %1 não é um certificado A1 (.pfx ou .p12) "
                                    "válido.")
                         .arg(fileName)});
            return std::nullopt;
        case Pkcs12Contents::Ok:
            break;
        }
        QWebEngineClientCertificateStore* store =
            m_browser != nullptr ? m_browser->ClientCertificateStore() : nullptr;
        if (store == nullptr)
            return std::nullopt;
        store->add(read.certificate, read.key);
        return read.certificate;
    }
}
