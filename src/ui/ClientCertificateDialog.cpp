#include "ui/ClientCertificateDialog.h"

#include <QDialogButtonBox>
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

TClientCertificateDialog::TClientCertificateDialog(const ClientCertificateQuestion& question,
                                                   QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Certificado digital"));
    setModal(true);

    SiteLabel = new QLabel(this);
    SiteLabel->setTextFormat(Qt::PlainText);
    SiteLabel->setWordWrap(true);
    SiteLabel->setText(
        question.certificates.isEmpty()
            ? QStringLiteral("O site %1 pede um certificado digital (e-CNPJ ou e-CPF). Nenhum "
                             "certificado foi encontrado neste computador: abra um arquivo de "
                             "certificado A1 ou conecte o token A3.")
                  .arg(question.site)
            : QStringLiteral("O site %1 pede um certificado digital (e-CNPJ ou e-CPF). Escolha "
                             "o certificado a apresentar:")
                  .arg(question.site));

    CertificateList = new QListWidget(this);
    CertificateList->setSelectionMode(QAbstractItemView::SingleSelection);
    CertificateList->setWordWrap(true);
    for (const QSslCertificate& certificate : question.certificates)
        CertificateList->addItem(ClientCertificateLabel(ReadCertificateHolder(certificate)));
    CertificateList->setVisible(!question.certificates.isEmpty());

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
    resize(560, question.certificates.isEmpty() ? 160 : 320);

    const auto updateUse = [this] { UseButton->setEnabled(CertificateList->currentRow() >= 0); };
    connect(CertificateList, &QListWidget::currentRowChanged, this, updateUse);
    if (!question.certificates.isEmpty())
        CertificateList->setCurrentRow(0);
    updateUse();
    if (question.certificates.isEmpty())
        OpenFileButton->setDefault(true);
    else
        UseButton->setDefault(true);

    connect(UseButton, &QPushButton::clicked, this, [this] {
        m_answer = {ClientCertificateAnswer::Use, CertificateList->currentRow()};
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
