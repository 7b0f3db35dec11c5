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
    // Printed at the top of every page: the page's address, and below it when the query was
    // made.
    QString address;
    QString time;
    int timeoutMs = kComprovanteTimeoutMs;
};

// Prints page as it shows now to a PDF (A4, its text kept as text, the address and time at the
// top of every page) and writes it with SaveComprovante. done gets the outcome exactly once, by a
// queued call on receiver (never from inside an engine callback), and not at all once receiver is
// gone: after the file is written, or with the reason when the engine gave no PDF, did not finish
// within the timeout, the page went away, or the file could not be written. A PDF the engine
// finishes after the timeout is dropped.
void MakeComprovante(QWebEnginePage* page, const ComprovanteRequest& request, QObject* receiver,
                     std::function<void(const ComprovanteOutcome&)> done);

// The script that puts the address and time in the page for print only (hidden on screen), and
// the one that takes them out again.
QString ComprovanteStampScript(const QString& address, const QString& time);
QString ComprovanteUnstampScript();
