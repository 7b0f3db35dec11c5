#pragma once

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

class TChromium;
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

    // One request of the engine; answered before this returns.
    void Select(QWebEngineClientCertificateSelection selection);

    // The site as the dialog names it: the host, and the port when not the usual one.
    static QString SiteName(const QUrl& url);

private:
    // The certificate of an A1 file added to the profile, or none (cancelled or unreadable).
    std::optional<QSslCertificate> OpenFile();

    QPointer<TChromium> m_browser;
    QPointer<QWidget> m_window;
    // A1 certificates opened for a request that was then loaded again: chosen at once when
    // offered.
    QList<QSslCertificate> m_opened;
};
