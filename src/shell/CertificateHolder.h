#pragma once

#include <QDateTime>
#include <QSslCertificate>
#include <QString>

// Who a client certificate speaks for, as people read it: ICP-Brasil certificates carry the
// holder's name in the subject CN ("NOME:NNNNNNNNNNNNNN") and the numbers in otherName fields of
// the subject alternative name.
struct CertificateHolder
{
    QString name;     // the holder's name (the CN without its trailing number)
    QString cnpj;     // "12.345.678/0001-95", empty when the certificate names no company
    QString cpf;      // "123.456.789-09", empty when it names no person's CPF
    QString issuer;   // the issuing authority's CN (its organisation when it has no CN)
    QDateTime expiry; // end of validity
};

// Reads a certificate's holder; fields that are missing or malformed stay empty.
CertificateHolder ReadCertificateHolder(const QSslCertificate& certificate);

// Formats 14 digits as a CNPJ and 11 as a CPF; anything else gives an empty text.
QString FormatCnpj(const QString& digits);
QString FormatCpf(const QString& digits);
