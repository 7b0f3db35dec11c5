#pragma once

#include "shell/LoadFailure.h"
#include "shell/TokenLogin.h"
#include "ui/ClientCertificateDialog.h"
#include "ui/MessageBox.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QWebEngineClientCertificateSelection>
#include <functional>
#include <optional>
#include <utility>

class TChromium;

// What the PIN box says for a token: its name, and a warning when few tries are left.
QString TokenPinPrompt(const TokenInfo& token, bool wrongBefore);
class QWidget;

// Answers the engine's requests for a client certificate: asks the user in Portuguese, opens A1
// files (with their password) into the profile's memory, and refuses without remembering.
class TClientCertificateChooser : public QObject
{
    Q_OBJECT

public:
    TClientCertificateChooser(TChromium* browser, QWidget* window);

    // Test seams, each a modal question by default: the certificate dialog; the A1 file chosen
    // (empty: none); the file's password (none: cancelled; wrongBefore: the last one was wrong);
    // a message box.
    std::function<ClientCertificateAnswer(const ClientCertificateQuestion&)> Ask;
    std::function<QString()> ChooseFile;
    std::function<std::optional<QString>(const QString& fileName, bool wrongBefore)> AskPassword;
    std::function<void(const MessageBoxSpec&)> ShowBox;
    // A token's PIN (none: cancelled; wrongBefore: the last one was wrong).
    std::function<std::optional<QString>(const TokenInfo& token, bool wrongBefore)> AskPin;

    // One request of the engine; answered before this returns.
    void Select(QWebEngineClientCertificateSelection selection);

    // After a load failed for want of a certificate the engine could offer (not the user's own
    // cancel): asks the PIN of each token that needs a login, logs in, and loads url again when
    // one login succeeded (and a few more times, spaced, while the engine still fails right after
    // it).
    void LogInToTokens(const QString& url, const LoadFailure& failure);

    // The site as the dialog names it: the host, and the port when not the usual one.
    static QString SiteName(const QUrl& url);

private:
    // The certificate of an A1 file added to the profile, or none (cancelled or unreadable).
    // keptFile: the file kept from an earlier run, whose password alone is asked; when it cannot
    // be read any more, the user chooses a file.
    std::optional<QSslCertificate> OpenFile(const QString& keptFile = QString());
    // Asks the PIN of each token that needs a login; true when one login succeeded.
    bool LogInToNeededTokens();

    QPointer<TChromium> m_browser;
    QPointer<QWidget> m_window;
    // A1 certificates opened for a request that was then loaded again: chosen at once when
    // offered.
    QList<QSslCertificate> m_opened;
    // A1 files opened in this run: their certificates are in the profile's store already.
    QStringList m_openedFiles;
    // Tokens found locked, by module and slot.
    QList<std::pair<unsigned long, unsigned long>> m_lockedTokens;
    // Loads left to try after a token login before the failure page stays: the engine's first
    // handshakes after a login may still fail (ERR_SOCKET_NOT_CONNECTED, then -117) before it
    // offers the token's certificate.
    int m_loadsAfterLogin = 0;
};
