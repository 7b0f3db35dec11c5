#pragma once

#include "lookup/Comprovante.h"
#include "lookup/Extraction.h"
#include "lookup/HostRequest.h"
#include "portals/URIEstado.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// One thing the window is to do for the lookup. The window carries each out in the order given.
struct LookupAnswer
{
    enum class Kind
    {
        LoadUrl,         // text: the URL, loaded into the main frame
        ReadText,        // text: the frame's name (empty: the main frame); the text comes back
        RunScript,       // text: code run in the main frame (the readiness script)
        FillQuery,       // text: code run in the main frame, then the keyboard goes to the page
        WatchAgain,      // (re)start the one 500 ms watch timer
        StopWatch,       // stop it
        WatchChanges,    // read the main frame's text again once its document changes
        AskTaxpayer,     // text: the question; the answer comes back in TaxpayerAnswered
        KeepComprovante, // lines: the result block; the page is kept as a PDF for the host and
                         // the outcome comes back in ComprovanteKept
        SendLines,       // lines: the result block; the outcome comes back in ResultSent
        ShowInformation, // text: a box with the information icon
        ShowError,       // text: a box with the error icon
        Close,           // ask the window to close
    };

    Kind kind;
    QString text = {};
    QStringList lines = {};

    bool operator==(const LookupAnswer&) const = default;
};

using LookupAnswers = QList<LookupAnswer>;

// Where a page text came from.
enum class TextSource
{
    Read,   // a ReadText answer: after a load, or from the watch
    Change, // a WatchChanges answer: the page's document changed
};

// A frame whose load ended. httpStatus: the main frame's HTTP status, 0 when the engine showed
// its own error page (no answer, refused, a 5xx without a body...); sub-frames report 200.
struct FrameLoad
{
    QString url;
    QString name;
    bool isMain = false;
    int httpStatus = 200;
};

// What the lookup made of the last text it was given (for the capture of what the window saw).
struct TextVerdict
{
    bool examined = false;   // a portal was chosen and the lookup was still open
    bool recognised = false; // taken for the result page: its fields were extracted
    qsizetype fieldsMatched = 0;
};

// The lookup, without a browser or a window: it is told what happens (a portal chosen, a load
// ended, a text arrived, the user answered, the watch fired) and answers with what to do.
//
// A main frame that failed to load (the engine's error page, or an HTTP status of 400 or above)
// is never read as a result: its loads read nothing and run no script, the watch stops, and
// texts that still arrive are ignored until the next main-frame load that succeeds. A frame
// usually ends its load before the page that holds it: while a main-frame load is under way, a
// frame's text is read only once that load has ended well.
class LookupSession
{
public:
    static constexpr int WatchIntervalMs = 500;

    LookupSession(const TURIEstados& portals, HostRequest request);

    // The user (or the host's request) chose the portal of that display name, whose entry in the
    // list carries queryUrl.
    LookupAnswers PortalChosen(const QString& estado, const QString& queryUrl);
    // A main-frame load started (its frames' load ends wait for its own).
    LookupAnswers MainFrameStarted();
    LookupAnswers LoadEnded(const FrameLoad& frame);
    // The main frame's load failed (the engine's error page, or no answer in time).
    LookupAnswers MainFrameFailed();
    // selectedEstado: the portal list's text now; mainFrameUrl: the main frame's URL now.
    LookupAnswers TextArrived(const QString& text, TextSource source, const QString& selectedEstado,
                              const QString& mainFrameUrl);
    // sendAnyway: the user said yes, and the window is not closing meanwhile.
    LookupAnswers TaxpayerAnswered(bool sendAnyway);
    LookupAnswers WatchFired();
    // The result page was kept as a PDF, or why not: the block goes out naming it (or with an
    // empty comprovante line).
    LookupAnswers ComprovanteKept(const ComprovanteOutcome& outcome);
    // The result block went to the host (true) or the link failed (false).
    LookupAnswers ResultSent(bool delivered);

    QString CurrentSearch() const { return m_currentSearch; }
    const HostRequest& Request() const { return m_request; }
    // The block has gone out (or is going): later texts are ignored.
    bool Finished() const { return m_finished; }
    bool PageFailed() const { return m_pageFailed; }
    const TextVerdict& LastVerdict() const { return m_verdict; }
    // Off: a portal recognised by content is found by the 500 ms watch alone, not also as soon
    // as its page changes.
    void setWatchChanges(bool on) { m_watchChanges = on; }

private:
    const CompiledPortal* chosen() const;
    LookupAnswers examine(const CompiledPortal& compiled, const QString& text, TextSource source,
                          const QString& mainFrameUrl);
    LookupAnswers send(const ExtractionResult& result);
    LookupAnswers keepWatching(TextSource source) const;

    std::vector<CompiledPortal> m_portals;
    HostRequest m_request;
    QString m_currentSearch;
    bool m_pageFailed = false;
    // A main-frame load is under way: the frames whose text is to be read once it ends well.
    bool m_mainLoading = false;
    QStringList m_heldFrames;
    bool m_finished = false;
    bool m_watchChanges = true;
    bool m_sentAnyField = false;
    // The block waiting for its comprovante.
    QStringList m_pendingLines;
    bool m_keepingComprovante = false;
    // The taxpayer question is open: what it is about.
    bool m_asking = false;
    QString m_askedText;
    TextSource m_askedSource = TextSource::Read;
    ExtractionResult m_askedResult;
    // On a page watched by its content: the result text the user refused last, not asked about
    // again while the page shows it.
    QString m_refusedText;
    TextVerdict m_verdict;
};
