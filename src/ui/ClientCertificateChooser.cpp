#include "ui/ClientCertificateChooser.h"

#include "shell/Chromium.h"
#include "shell/KeptLogins.h"
#include "shell/Pkcs12File.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWebEngineClientCertificateStore>

namespace {

// After a token login, how often and how far apart a failed load is tried again. Measured on Qt
// 6.4 on a busy machine: up to four loads failed (ERR_SOCKET_NOT_CONNECTED, then -117) before the
// engine offered the token's certificate; a certificate the site will not take ends in the
// failure page after some eight seconds.
constexpr int kLoadsAfterLogin = 8;
constexpr std::chrono::milliseconds kLoadAfterLoginDelay{1000};

// Far above any certificate file; a bigger one is not read into memory.
constexpr qint64 kMaxFileBytes = 1 << 20;

// The file's bytes; empty when it cannot be read or is far too big for a certificate file.
QByteArray ReadCertificateFile(const QString& fileName)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return {};
    return file.read(kMaxFileBytes);
}

// A hidden entry in Portuguese: a file's password or a token's PIN; none when cancelled.
std::optional<QString> AskSecretBox(QWidget* parent, const QString& title, const QString& label)
{
    QInputDialog box(parent);
    box.setWindowTitle(title);
    box.setLabelText(label);
    box.setTextEchoMode(QLineEdit::Password);
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("Cancelar"));
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

std::optional<QString> AskPasswordBox(QWidget* parent, const QString& fileName, bool wrongBefore)
{
    const QString name = QFileInfo(fileName).fileName();
    return AskSecretBox(parent, QStringLiteral("Senha do certificado"),
                        wrongBefore ? QStringLiteral("Senha incorreta. Digite novamente a senha do "
                                                     "arquivo %1:")
                                          .arg(name)
                                    : QStringLiteral("Digite a senha do arquivo %1:").arg(name));
}

std::optional<QString> AskPinBox(QWidget* parent, const TokenInfo& token, bool wrongBefore)
{
    return AskSecretBox(parent, QStringLiteral("PIN do token"), TokenPinPrompt(token, wrongBefore));
}

// The token as it is now (its flags change with each wrong PIN), or none when it is gone.
std::optional<TokenInfo> CurrentToken(const TokenInfo& token)
{
    for (const TokenInfo& now : TokensNeedingLogin())
        if (now.moduleId == token.moduleId && now.slotId == token.slotId)
            return now;
    return std::nullopt;
}

} // namespace

QString TokenPinPrompt(const TokenInfo& token, bool wrongBefore)
{
    QString text = wrongBefore ? QStringLiteral("PIN incorreto. ") : QString();
    text += QStringLiteral("Digite o PIN do token \"%1\" para usar o certificado digital:")
                .arg(token.name);
    if (token.finalTry)
        text += QStringLiteral("\n\nAtenção: esta é a última tentativa. Se o PIN estiver errado, "
                               "o token será bloqueado.");
    else if (token.fewTriesLeft)
        text += QStringLiteral("\n\nAtenção: restam poucas tentativas antes de o token ser "
                               "bloqueado.");
    return text;
}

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
    AskPin = [this](const TokenInfo& token, bool wrongBefore) {
        return AskPinBox(m_window, token, wrongBefore);
    };
    // Queued: after the window has shown the failure page, which stays if nobody logs in.
    connect(browser, &TChromium::OnLoadError, this, &TClientCertificateChooser::LogInToTokens,
            Qt::QueuedConnection);
}

void TClientCertificateChooser::LogInToTokens(const QString& url, const LoadFailure& failure)
{
    // The engine found no certificate it could offer (a token's need a login first), or a load
    // right after a login failed as the engine's first ones then may (ERR_SOCKET_NOT_CONNECTED,
    // which no longer reads as a token's once nothing needs a login); not after the user's own
    // "Cancelar".
    const bool rightAfterLogin = m_loadsAfterLogin > 0 && failure.errorCode == kSocketNotConnected;
    if (m_browser == nullptr ||
        (failure.failure != LoadFailureClass::CertificateClient && !rightAfterLogin) ||
        failure.errorCode == ClientCertificateRefusedFailure().errorCode)
        return;
    if (LogInToNeededTokens()) {
        m_loadsAfterLogin = kLoadsAfterLogin;
        m_browser->LoadURL(url);
    } else if (m_loadsAfterLogin > 0) {
        --m_loadsAfterLogin;
        // Spaced: the same failure comes back at once while the engine has not caught up.
        QTimer::singleShot(kLoadAfterLoginDelay, this, [this, url] {
            if (m_browser != nullptr)
                m_browser->LoadURL(url);
        });
    }
}

bool TClientCertificateChooser::LogInToNeededTokens()
{
    bool loggedIn = false;
    for (const TokenInfo& needing : TokensNeedingLogin()) {
        const auto id = std::pair(needing.moduleId, needing.slotId);
        // A locked token is told once per run; one whose PIN the user would not give is asked
        // again at the next request (after "Tentar novamente", say).
        if (m_lockedTokens.contains(id))
            continue;
        bool wrongBefore = false;
        for (std::optional<TokenInfo> token = needing; token; token = CurrentToken(*token)) {
            if (token->locked) {
                ShowBox({QMessageBox::Critical, QStringLiteral("Certificado digital"),
                         QStringLiteral("O token \"%1\" está bloqueado por PINs errados. Use o "
                                        "PUK ou o programa do fabricante para desbloqueá-lo.")
                             .arg(token->name)});
                m_lockedTokens.append(id);
                break;
            }
            const std::optional<QString> pin = AskPin(*token, wrongBefore);
            if (!pin)
                break;
            const TokenLoginResult result = LogInToToken(*token, *pin);
            if (result == TokenLoginResult::LoggedIn) {
                loggedIn = true;
                break;
            }
            if (result == TokenLoginResult::Gone) {
                ShowBox({QMessageBox::Critical, QStringLiteral("Certificado digital"),
                         QStringLiteral("O token \"%1\" foi retirado. Conecte-o e clique em "
                                        "\"Tentar novamente\".")
                             .arg(token->name)});
                break;
            }
            // A wrong PIN is never tried again by itself: the user is asked again.
            wrongBefore = result == TokenLoginResult::WrongPin;
        }
    }
    return loggedIn;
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
    m_loadsAfterLogin = 0;
    // A token's certificates are offered only once someone has logged in to it.
    if (LogInToNeededTokens()) {
        if (m_browser != nullptr)
            m_browser->RetryClientCertificate(selection);
        return;
    }
    const QList<QSslCertificate> offered = selection.certificates();
    for (const QSslCertificate& opened : std::as_const(m_opened)) {
        if (offered.contains(opened)) {
            m_opened.removeAll(opened);
            selection.select(opened);
            return;
        }
    }
    ClientCertificateQuestion question{SiteName(selection.host()), offered, QString()};
    if (m_browser->Logins != nullptr)
        question.keptFile = m_browser->Logins->KeptCertificateFile();
    if (m_openedFiles.contains(question.keptFile))
        question.keptFile.clear();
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
        case ClientCertificateAnswer::OpenKeptFile:
            if (const std::optional<QSslCertificate> certificate = OpenFile(
                    answer.kind == ClientCertificateAnswer::OpenKeptFile ? question.keptFile
                                                                         : QString())) {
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

std::optional<QSslCertificate> TClientCertificateChooser::OpenFile(const QString& keptFile)
{
    QString fileName = keptFile;
    QByteArray contents = ReadCertificateFile(fileName);
    if (contents.isEmpty()) {
        // Nothing kept, or the kept file is gone since: the user chooses one.
        fileName = ChooseFile();
        if (fileName.isEmpty())
            return std::nullopt;
        contents = ReadCertificateFile(fileName);
    }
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
        m_openedFiles.append(fileName);
        if (m_browser->Logins != nullptr)
            m_browser->Logins->KeepCertificateFile(fileName);
        return read.certificate;
    }
}
