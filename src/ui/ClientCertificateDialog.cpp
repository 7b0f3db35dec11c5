#include "ui/ClientCertificateDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

QString ClientCertificateLabel(const CertificateHolder& holder)
{
    QString first = holder.name.isEmpty() ? QStringLiteral("(sem nome)") : holder.name;
    if (!holder.cnpj.isEmpty())
        first += QStringLiteral(" — CNPJ ") + holder.cnpj;
    else if (!holder.cpf.isEmpty())
        first += QStringLiteral(" — CPF ") + holder.cpf;
    QStringList second;
    if (!holder.issuer.isEmpty())
        second.append(QStringLiteral("Emitido por ") + holder.issuer);
    if (holder.expiry.isValid()) {
        // Dates as people in Brazil write them, whatever the machine's locale.
        const QString date =
            QLocale(QLocale::Portuguese, QLocale::Brazil)
                .toString(holder.expiry.toLocalTime().date(), QLocale::ShortFormat);
        second.append(holder.expiry < QDateTime::currentDateTimeUtc()
                          ? QStringLiteral("vencido em ") + date
                          : QStringLiteral("válido até ") + date);
    }
    return second.isEmpty() ? first : first + u'\n' + second.join(QStringLiteral(", "));
}

QString KeptFileLabel(const QString& path)
{
    const QFileInfo file(path);
    return QStringLiteral("Arquivo A1 usado da última vez: %1\nna pasta %2; só a senha será "
                          "pedida")
        .arg(file.fileName(), file.path());
}

TClientCertificateDialog::TClientCertificateDialog(const ClientCertificateQuestion& question,
                                                   QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Certificado digital"));
    setModal(true);

    SiteLabel = new QLabel(this);
    SiteLabel->setTextFormat(Qt::PlainText);
    SiteLabel->setWordWrap(true);
    const bool kept = !question.keptFile.isEmpty();
    const bool none = question.certificates.isEmpty() && !kept;
    SiteLabel->setText(
        none ? QStringLiteral("O site %1 pede um certificado digital (e-CNPJ ou e-CPF). Nenhum "
                              "certificado foi encontrado neste computador: abra um arquivo de "
                              "certificado A1 ou conecte o token A3.")
                   .arg(question.site)
             : QStringLiteral("O site %1 pede um certificado digital (e-CNPJ ou e-CPF). Escolha "
                              "o certificado a apresentar:")
                   .arg(question.site));

    CertificateList = new QListWidget(this);
    CertificateList->setSelectionMode(QAbstractItemView::SingleSelection);
    CertificateList->setWordWrap(true);
    // First, so that Enter takes the file used last time.
    if (kept)
        CertificateList->addItem(KeptFileLabel(question.keptFile));
    for (const QSslCertificate& certificate : question.certificates)
        CertificateList->addItem(ClientCertificateLabel(ReadCertificateHolder(certificate)));
    CertificateList->setVisible(!none);

    auto* buttons = new QDialogButtonBox(this);
    UseButton =
        buttons->addButton(QStringLiteral("Usar este certificado"), QDialogButtonBox::AcceptRole);
    OpenFileButton = buttons->addButton(QStringLiteral("Abrir arquivo de certificado A1…"),
                                        QDialogButtonBox::ActionRole);
    CancelButton = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SiteLabel);
    layout->addWidget(CertificateList, 1);
    layout->addWidget(buttons);
    resize(560, none ? 160 : 320);

    const auto updateUse = [this] { UseButton->setEnabled(CertificateList->currentRow() >= 0); };
    connect(CertificateList, &QListWidget::currentRowChanged, this, updateUse);
    if (!none)
        CertificateList->setCurrentRow(0);
    updateUse();
    if (none)
        OpenFileButton->setDefault(true);
    else
        UseButton->setDefault(true);

    connect(UseButton, &QPushButton::clicked, this, [this, kept] {
        const int row = CertificateList->currentRow();
        m_answer = kept && row == 0 ? ClientCertificateAnswer{ClientCertificateAnswer::OpenKeptFile}
                                    : ClientCertificateAnswer{ClientCertificateAnswer::Use,
                                                              kept ? row - 1 : row};
        accept();
    });
    connect(CertificateList, &QListWidget::itemActivated, UseButton, &QPushButton::click);
    connect(OpenFileButton, &QPushButton::clicked, this, [this] {
        m_answer = {ClientCertificateAnswer::OpenFile, -1};
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

ClientCertificateAnswer AskClientCertificate(const ClientCertificateQuestion& question,
                                             QWidget* parent)
{
    TClientCertificateDialog dialog(question, parent);
    dialog.exec();
    return dialog.result() == QDialog::Accepted ? dialog.Answer() : ClientCertificateAnswer{};
}
