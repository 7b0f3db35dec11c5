#include "lookup/Comprovante.h"

#include "lookup/HostRequest.h"
#include "portals/URIEstado.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr QFile::Permissions kFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kFileMode = QFile::ReadOwner | QFile::WriteOwner;
// Names tried before giving up: name.pdf, name-2.pdf, ...
constexpr int kNameAttempts = 1000;

// The digits of the line "field=value", empty when there is no such line.
QString FieldDigits(const QStringList& lines, const QString& field)
{
    const QString prefix = field + u'=';
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return DigitsOnly(QStringView(line).mid(prefix.size()));
    }
    return {};
}

QString SuffixedName(const QString& fileName, int attempt)
{
    if (attempt == 1)
        return fileName;
    const QString suffix = u'-' + QString::number(attempt);
    if (fileName.endsWith(u".pdf"))
        return fileName.chopped(4) + suffix + QStringLiteral(".pdf");
    return fileName + suffix;
}

QString PosixError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// dir, made when missing; empty error when it can be written into.
QString PrepareFolder(const QString& dir)
{
    const QFileInfo info(dir);
    if (info.exists())
        return info.isDir() ? QString() : QStringLiteral("%1 is not a folder").arg(dir);
    if (!QDir().mkdir(dir, kFolderMode)) {
        const QFileInfo parent(info.absolutePath());
        return parent.isDir() ? QStringLiteral("cannot make the folder %1").arg(dir)
                              : QStringLiteral("cannot make the folder %1: %2 is not a folder")
                                    .arg(dir, parent.absoluteFilePath());
    }
    // Exactly owner-only, whatever the umask left.
    QFile::setPermissions(dir, kFolderMode);
    return {};
}

} // namespace

QString ComprovanteFileName(QStringView portalKey, const QStringList& lines,
                            const QDateTime& queryTime)
{
    QString document = FieldDigits(lines, FIELD_CNPJ);
    if (document.isEmpty())
        document = FieldDigits(lines, FIELD_CPF);
    if (document.isEmpty())
        document = QStringLiteral("sem-documento");
    return portalKey.toString() + u'-' + document + u'-' +
           queryTime.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".pdf");
}

QString ComprovanteTime(const QDateTime& queryTime)
{
    const QDateTime local = queryTime.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) +
           QStringLiteral(" UTC%1%2:%3")
               .arg(QChar(offset < 0 ? u'-' : u'+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

ComprovanteOutcome SaveComprovante(const QString& dir, const QString& fileName,
                                   const QByteArray& pdf)
{
    const QString folder = QDir(dir).absolutePath();
    if (const QString error = PrepareFolder(folder); !error.isEmpty())
        return {{}, error};

    // A hidden name of its own, so that no one takes a half-written file for a comprovante.
    QFile temporary(QDir(folder).filePath(
        QStringLiteral(".comprovante-%1.part").arg(QUuid::createUuid().toString(QUuid::Id128))));
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                        kFileMode))
        return {{}, QStringLiteral("cannot write in %1: %2").arg(folder, temporary.errorString())};
    // Straight to the descriptor, so that a full disk is told by its own error.
    QString error;
    const int fd = temporary.handle();
    for (qsizetype written = 0; error.isEmpty() && written < pdf.size();) {
        const ssize_t n = ::write(fd, pdf.constData() + written, size_t(pdf.size() - written));
        if (n > 0)
            written += n;
        else if (n < 0 && errno != EINTR)
            error = PosixError(errno);
    }
    if (error.isEmpty() && ::fsync(fd) != 0)
        error = PosixError(errno);
    temporary.close();
    if (!error.isEmpty()) {
        temporary.remove();
        return {{}, QStringLiteral("cannot write %1: %2").arg(temporary.fileName(), error)};
    }

    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const QString path = QDir(folder).filePath(SuffixedName(fileName, attempt));
        // QFile::rename never replaces an existing file.
        if (QFile::exists(path))
            continue;
        if (temporary.rename(path))
            return {path, {}};
        if (!QFile::exists(path)) {
            error = temporary.errorString();
            break;
        }
    }
    temporary.remove();
    return {{},
            error.isEmpty()
                ? QStringLiteral("no free name for %1 in %2").arg(fileName, folder)
                : QStringLiteral("cannot name the file %1 in %2: %3").arg(fileName, folder, error)};
}

QStringList LinesWithComprovante(QStringList lines, const ComprovanteOutcome& outcome)
{
    lines.append(FIELD_COMPROVANTE + u'=' + outcome.path);
    return lines;
}
