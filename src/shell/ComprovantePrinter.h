#pragma once

#include "lookup/Comprovante.h"

#include <QString>
#include <functional>

class QObject;
class QWebEnginePage;

// What to keep of a page, and where.
struct ComprovanteRequest
{
    QString dir;
    QString fileName;
    // Printed at the top of every page: the page's address.
    QString header;
    // Printed at the bottom of every page: when the query was made.
    QString footer;
    int timeoutMs = kComprovanteTimeoutMs;
};

// Prints page as it shows now to a PDF (A4, its text kept as text, header and footer on every
// page) and writes it with SaveComprovante. done gets the outcome exactly once, by a queued call
// on receiver (never from inside an engine callback), and not at all once receiver is gone: after
// the file is written, or with the reason when the engine gave no PDF, did not finish within the
// timeout, the page went away, or the file could not be written. A PDF the engine finishes after
// the timeout is dropped.
void MakeComprovante(QWebEnginePage* page, const ComprovanteRequest& request, QObject* receiver,
                     std::function<void(const ComprovanteOutcome&)> done);

// The script that puts the header and footer in the page for print only (hidden on screen), and
// the one that takes them out again. Exposed for the tests of the page's print.
QString ComprovanteStampScript(const QString& header, const QString& footer);
QString ComprovanteUnstampScript();
