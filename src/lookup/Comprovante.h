#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

// The comprovante: the result page kept as a PDF in the folder the host named, its path sent as
// one more line of the result block. This part needs no browser: the name, the text printed on
// every page, the writing, and the line.

// The line that names the comprovante, after the field lines.
inline const QString FIELD_COMPROVANTE = QStringLiteral("comprovante");

// How long the engine may take to make the PDF before the result goes out without it.
inline constexpr int kComprovanteTimeoutMs = 10000;

// "<portal key>-<document digits>-<YYYYMMDD-HHMMSS>.pdf": the digits of the cnpj line, else of the
// cpf line, else "sem-documento"; the time is the query's, local.
QString ComprovanteFileName(QStringView portalKey, const QStringList& lines,
                            const QDateTime& queryTime);

// "13/12/2026 05:12:03 UTC-03:00": the query's local date and time with its offset from UTC.
QString ComprovanteTime(const QDateTime& queryTime);

// What a comprovante's writing came to: the file's absolute path, or why there is none.
struct ComprovanteOutcome
{
    QString path;
    QString error;

    bool written() const { return !path.isEmpty(); }
};

// Writes pdf as dir/fileName, whole or not at all: into a temporary file in dir first, then
// renamed to its name. A file of that name is never replaced: "-2", "-3", ... go before ".pdf".
// dir is made (that one level, mode 0700) when it does not exist; its parent must. On failure
// nothing is left in dir.
ComprovanteOutcome SaveComprovante(const QString& dir, const QString& fileName,
                                   const QByteArray& pdf);

// The result block's lines with the comprovante line after them: "comprovante=<path>", or
// "comprovante=" when none was written.
QStringList LinesWithComprovante(QStringList lines, const ComprovanteOutcome& outcome);
