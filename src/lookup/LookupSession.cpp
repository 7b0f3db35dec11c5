#include "lookup/LookupSession.h"

#include "lookup/UrlPrefix.h"

#include <algorithm>
#include <utility>

namespace {

using Kind = LookupAnswer::Kind;

bool IsFailedStatus(int httpStatus)
{
    return httpStatus <= 0 || httpStatus >= 400;
}

} // namespace

LookupSession::LookupSession(const TURIEstados& portals, HostRequest request)
    : m_request(std::move(request))
{
    m_portals.reserve(portals.size());
    for (const TURIEstado& portal : portals)
        m_portals.emplace_back(portal);
}

const CompiledPortal* LookupSession::chosen() const
{
    if (m_currentSearch.isEmpty())
        return nullptr;
    // The first portal of that name, as GetIndex finds it.
    const auto it = std::find_if(m_portals.cbegin(), m_portals.cend(), [this](const auto& p) {
        return p.portal().estado == m_currentSearch;
    });
    return it == m_portals.cend() ? nullptr : &*it;
}

LookupAnswers LookupSession::PortalChosen(const QString& estado, const QString& queryUrl)
{
    // Every load that ends from here on is judged against this portal, even one of the page
    // shown before.
    m_currentSearch = estado;
    m_heldFrames.clear();
    return {{Kind::StopWatch}, {Kind::LoadUrl, queryUrl}};
}

LookupAnswers LookupSession::MainFrameStarted()
{
    m_mainLoading = true;
    m_heldFrames.clear();
    return {};
}

LookupAnswers LookupSession::LoadEnded(const FrameLoad& frame)
{
    QStringList held;
    if (frame.isMain) {
        m_mainLoading = false;
        held = std::exchange(m_heldFrames, {});
    }
    const CompiledPortal* compiled = chosen();
    if (compiled == nullptr)
        return {};
    const TURIEstado& portal = compiled->portal();
    const bool resultPrefix = UrlHasPrefix(frame.url, portal.URLresposta);
    if (frame.isMain) {
        m_pageFailed = IsFailedStatus(frame.httpStatus);
        if (m_pageFailed)
            return {{Kind::StopWatch}};
    } else if (m_mainLoading && resultPrefix && !m_heldFrames.contains(frame.name)) {
        // Its page may still fail: the text is read once the page's own load has ended well.
        m_heldFrames.append(frame.name);
    }
    // A frame of a portal's own error page is no result either.
    if (!frame.isMain && m_pageFailed)
        return {};
    LookupAnswers answers;
    // The frames first, as when they are read at their own load end: the page's text holds
    // theirs, among other values.
    for (const QString& name : std::as_const(held))
        answers.append({Kind::ReadText, name});
    if (resultPrefix && (frame.isMain || !m_mainLoading))
        answers.append({Kind::ReadText, frame.isMain ? QString() : frame.name});
    if (m_watchChanges && portal.URLresposta.isEmpty() && frame.isMain && !m_finished)
        answers.append({Kind::WatchChanges});
    if (UrlHasPrefix(frame.url, portal.URLconsulta)) {
        if (!portal.consultaReadyScript.isEmpty())
            answers.append({Kind::RunScript, portal.consultaReadyScript});
        if (m_request.fillsQuery() && !portal.consultaFillScript.isEmpty())
            answers.append({Kind::FillQuery, FillScriptCall(portal.consultaFillScript, m_request)});
    }
    return answers;
}

LookupAnswers LookupSession::MainFrameFailed()
{
    m_pageFailed = true;
    m_mainLoading = false;
    m_heldFrames.clear();
    return {{Kind::StopWatch}};
}

LookupAnswers LookupSession::keepWatching(TextSource source) const
{
    // A look after a change starts no watch: the watch runs beside it.
    const CompiledPortal* compiled = chosen();
    if (source == TextSource::Read && compiled != nullptr &&
        compiled->portal().URLresposta.isEmpty() && !m_pageFailed && !m_finished)
        return {{Kind::WatchAgain}};
    return {};
}

LookupAnswers LookupSession::TextArrived(const QString& text, TextSource source,
                                         const QString& selectedEstado, const QString& mainFrameUrl)
{
    m_verdict = {};
    // A text of a failed page, or one asked for before it failed, is no result.
    if (m_finished || m_pageFailed)
        return {};
    if (m_currentSearch.isEmpty() || selectedEstado != m_currentSearch)
        return {};
    const CompiledPortal* compiled = chosen();
    if (compiled == nullptr)
        return {};
    const TURIEstado& portal = compiled->portal();
    if (source == TextSource::Change) {
        // Looks after a change are for pages recognised by content, and only while wanted.
        if (!m_watchChanges || !portal.URLresposta.isEmpty())
            return {};
        LookupAnswers answers = examine(*compiled, text, source, mainFrameUrl);
        if (!m_finished && !m_pageFailed)
            answers.append({Kind::WatchChanges});
        return answers;
    }
    return examine(*compiled, text, source, mainFrameUrl);
}

LookupAnswers LookupSession::examine(const CompiledPortal& compiled, const QString& text,
                                     TextSource source, const QString& mainFrameUrl)
{
    const TURIEstado& portal = compiled.portal();
    m_verdict.examined = true;
    if (portal.URLresposta.isEmpty() && !compiled.DetectResultPage(text))
        return keepWatching(source);
    if (!UrlHasPrefix(mainFrameUrl, portal.URLresposta))
        return {};

    ExtractionResult result = compiled.ExtractFields(text);
    m_verdict.recognised = true;
    m_verdict.fieldsMatched =
        std::count(result.statuses.cbegin(), result.statuses.cend(), MatchStatus::Matched);

    if (!m_request.cnpj.isEmpty()) {
        const QString prefix = FIELD_CNPJ + u'=';
        const auto line = std::find_if(result.lines.cbegin(), result.lines.cend(),
                                       [&](const QString& l) { return l.startsWith(prefix); });
        const QString shown =
            line == result.lines.cend() ? QString() : DigitsOnly(line->mid(prefix.size()));
        if (!shown.isEmpty() && shown != m_request.cnpj) {
            // No text is asked about while the question is open, and the text just refused is
            // not asked about again; a watched page goes on being watched.
            if (m_asking || (portal.URLresposta.isEmpty() && text == m_refusedText))
                return keepWatching(source);
            m_asking = true;
            m_askedText = text;
            m_askedSource = source;
            m_askedResult = std::move(result);
            return {{Kind::AskTaxpayer,
                     QStringLiteral("O resultado mostra o CNPJ %1, mas o Norva TI pediu o CNPJ "
                                    "%2. Enviar assim mesmo?")
                         .arg(PunctuatedCnpj(shown), PunctuatedCnpj(m_request.cnpj))}};
        }
    }
    return send(result);
}

LookupAnswers LookupSession::TaxpayerAnswered(bool sendAnyway)
{
    if (!m_asking)
        return {};
    m_asking = false;
    ExtractionResult result = std::exchange(m_askedResult, {});
    if (sendAnyway && !m_finished)
        return send(result);
    m_refusedText = std::exchange(m_askedText, {});
    return keepWatching(m_askedSource);
}

LookupAnswers LookupSession::send(const ExtractionResult& result)
{
    m_finished = true;
    m_sentAnyField = result.success;
    if (!m_request.comprovanteDir.isEmpty()) {
        // The page is kept before the block goes out; the block then names the file.
        m_keepingComprovante = true;
        m_pendingLines = result.lines;
        return {{Kind::StopWatch}, {Kind::KeepComprovante, {}, result.lines}};
    }
    return {{Kind::StopWatch}, {Kind::SendLines, {}, result.lines}};
}

LookupAnswers LookupSession::ComprovanteKept(const ComprovanteOutcome& outcome)
{
    if (!std::exchange(m_keepingComprovante, false))
        return {};
    return {
        {Kind::SendLines, {}, LinesWithComprovante(std::exchange(m_pendingLines, {}), outcome)}};
}

LookupAnswers LookupSession::ResultSent(bool delivered)
{
    if (!delivered)
        return {
            {Kind::ShowError, QStringLiteral("Conexão perdida com o Norva TI. Tente novamente.")},
            {Kind::Close}};
    if (!m_sentAnyField)
        return {{Kind::ShowInformation,
                 QStringLiteral("Cadastro não disponível na Sefaz da UF escolhida.")},
                {Kind::Close}};
    return {{Kind::Close}};
}

LookupAnswers LookupSession::WatchFired()
{
    if (m_finished || m_pageFailed || chosen() == nullptr)
        return {};
    return {{Kind::ReadText}};
}
