#pragma once

#include "shell/CertificateHolder.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

// What a page's server asks: its host (and port, when not the usual one) and the certificates
// the engine can offer it; and the A1 file kept from an earlier run, offered first (empty: none).
struct ClientCertificateQuestion
{
    QString site;
    QList<QSslCertificate> certificates;
    QString keptFile{};
};

// The user's answer: a certificate of the list, an A1 file to open, or none.
struct ClientCertificateAnswer
{
    enum Kind
    {
        Cancel,
        Use,
        OpenFile,
        OpenKeptFile, // the question's keptFile: only its password is asked
    };
    Kind kind = Cancel;
    int index = -1; // Use: the certificate's place in the question's list
};

// One certificate as the list shows it: the holder's name, the CNPJ or CPF, and on a second line
// the issuing authority and the end of validity.
QString ClientCertificateLabel(const CertificateHolder& holder);
// The kept A1 file as the list shows it: its name, and on a second line its folder.
QString KeptFileLabel(const QString& path);

// The certificate dialog: which site asks, each certificate with its holder, and "Usar este
// certificado", "Abrir arquivo de certificado A1…", "Cancelar".
class TClientCertificateDialog : public QDialog
{
    Q_OBJECT

public:
    TClientCertificateDialog(const ClientCertificateQuestion& question, QWidget* parent = nullptr);

    ClientCertificateAnswer Answer() const { return m_answer; }

    QLabel* SiteLabel = nullptr;
    QListWidget* CertificateList = nullptr;
    QPushButton* UseButton = nullptr;
    QPushButton* OpenFileButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    ClientCertificateAnswer m_answer;
};

// Shows the dialog and waits for the answer.
ClientCertificateAnswer AskClientCertificate(const ClientCertificateQuestion& question,
                                             QWidget* parent);
