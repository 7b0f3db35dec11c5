/*
 * Reads who a certificate belongs to: its name, CNPJ, CPF, issuer and expiry.
 * ReadCertificateHolder first takes the name and a number from the subject's common name. It then
 * lets the otherName fields of the subject alternative name replace those numbers; OtherNames
 * parses these fields through OpenSSL. The holder's own CPF field is preferred over the
 * responsible person's. Every number passes Digits or the 11/14-digit check before use and leaves
 * through FormatCnpj or FormatCpf, so a field that fails a check ends up empty rather than
 * malformed.
 */
#include "shell/CertificateHolder.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// ICP-Brasil otherName fields (DOC-ICP-04).
constexpr char kHolderData[] = "2.16.76.1.3.1";      // birth date (8) + CPF (11) + ...
constexpr char kCompanyCnpj[] = "2.16.76.1.3.3";     // the company's CNPJ (14)
constexpr char kResponsibleData[] = "2.16.76.1.3.4"; // e-CNPJ: the responsible person's data
constexpr int kBirthDateLength = 8;

bool AllDigits(const QString& text)
{
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A CPF field filled with zeros means "not given".
QString Digits(const QString& text, qsizetype length)
{
    // A wrong length, any non-digit or all zeros gives an empty result, so "00000000000" at length
    // 11 counts as absent.
    if (text.size() != length || !AllDigits(text) || text.count(u'0') == length)
        return {};
    return text;
}

QString OtherNameText(const OTHERNAME* other)
{
    const ASN1_TYPE* value = other->value;
    if (value == nullptr)
        return {};
    // Only these string types carry text; any other ASN.1 type gives an empty result. The bytes
    // are read as Latin-1 and trimmed.
    switch (value->type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
        break;
    default:
        return {};
    }
    const ASN1_STRING* text = value->value.asn1_string;
    const int length = ASN1_STRING_length(text);
    if (length <= 0)
        return {};
    return QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)), length)
        .trimmed();
}

QString ObjectId(const ASN1_OBJECT* object)
{
    char buffer[80];
    // The last argument asks for the dotted numeric form that the constants above use. A return of
    // 80 or more means the text did not fit in the buffer, so it is refused rather than used cut
    // short.
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof buffer))
        return {};
    return QString::fromLatin1(buffer, length);
}

// The otherName fields of the subject alternative name, by object id.
QHash<QString, QString> OtherNames(const QSslCertificate& certificate)
{
    QHash<QString, QString> fields;
    // The certificate goes back to DER so that OpenSSL can parse it; if parsing fails, the result
    // has no fields.
    const QByteArray der = certificate.toDer();
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x509 = d2i_X509(nullptr, &data, der.size());
    if (x509 == nullptr)
        return fields;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_OTHERNAME)
            continue;
        const QString id = ObjectId(name->d.otherName->type_id);
        // When an id appears more than once, only its first value is kept.
        if (!id.isEmpty() && !fields.contains(id))
            fields.insert(id, OtherNameText(name->d.otherName));
    }
    GENERAL_NAMES_free(names);
    X509_free(x509);
    return fields;
}

QString CpfFromPersonData(const QString& data)
{
    // Skips the eight birth-date characters and takes the next 11: eight digits followed by
    // 12345678901 give 12345678901.
    return Digits(data.mid(kBirthDateLength, 11), 11);
}

} // namespace

QString FormatCnpj(const QString& digits)
{
    if (digits.size() != 14 || !AllDigits(digits))
        return {};
    // Example: 12345678000195 becomes 12.345.678/0001-95.
    return digits.left(2) + u'.' + digits.mid(2, 3) + u'.' + digits.mid(5, 3) + u'/' +
           digits.mid(8, 4) + u'-' + digits.mid(12, 2);
}

QString FormatCpf(const QString& digits)
{
    if (digits.size() != 11 || !AllDigits(digits))
        return {};
    // Example: 12345678901 becomes 123.456.789-01.
    return digits.left(3) + u'.' + digits.mid(3, 3) + u'.' + digits.mid(6, 3) + u'-' +
           digits.mid(9, 2);
}

CertificateHolder ReadCertificateHolder(const QSslCertificate& certificate)
{
    CertificateHolder holder;
    if (certificate.isNull())
        return holder;

    // "NOME:NNNNNNNNNNNNNN": the name, and the CNPJ (14) or CPF (11) after the last colon.
    QString name = certificate.subjectInfo(QSslCertificate::CommonName).value(0).trimmed();
    QString cnpj;
    QString cpf;
    const qsizetype colon = name.lastIndexOf(u':');
    // A colon at index 0 would leave no name, so it is not used to split. The name is cut only
    // when the tail is 11 or 14 digits, so "ACME:123" stays whole.
    if (colon > 0) {
        const QString number = name.mid(colon + 1).trimmed();
        if (number.size() == 14 && AllDigits(number))
            cnpj = number;
        else if (number.size() == 11 && AllDigits(number))
            cpf = number;
        if (!cnpj.isEmpty() || !cpf.isEmpty())
            name = name.left(colon).trimmed();
    }
    if (name.isEmpty())
        name = certificate.subjectInfo(QSslCertificate::Organization).value(0).trimmed();

    // The alternative name's fields are the certificate's own statement of the numbers.
    const QHash<QString, QString> other = OtherNames(certificate);
    // A valid otherName CNPJ replaces the one from the common name; an invalid one leaves the
    // common name's CNPJ in place.
    if (const QString value = Digits(other.value(QLatin1String(kCompanyCnpj)), 14);
        !value.isEmpty())
        cnpj = value;
    // When the holder-data field exists, a valid CPF in it wins, and an invalid one keeps the
    // common name's CPF. The responsible person's CPF is used only when that field is absent and
    // there is a CNPJ but no CPF yet.
    if (other.contains(QLatin1String(kHolderData))) {
        if (const QString value = CpfFromPersonData(other.value(QLatin1String(kHolderData)));
            !value.isEmpty())
            cpf = value;
    } else if (!cnpj.isEmpty() && cpf.isEmpty()) {
        cpf = CpfFromPersonData(other.value(QLatin1String(kResponsibleData)));
    }

    holder.name = name;
    holder.cnpj = FormatCnpj(cnpj);
    holder.cpf = FormatCpf(cpf);
    holder.issuer = certificate.issuerInfo(QSslCertificate::CommonName).value(0).trimmed();
    if (holder.issuer.isEmpty())
        holder.issuer = certificate.issuerInfo(QSslCertificate::Organization).value(0).trimmed();
    holder.expiry = certificate.expiryDate();
    return holder;
}
