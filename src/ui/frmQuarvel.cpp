#include "ui/frmQuarvel.h"

#include "hostlink/PortArgument.h"
#include "lookup/Comprovante.h"
#include "lookup/PortalFile.h"
#include "lookup/UrlPrefix.h"
#include "portals/PortalTable.h"
#include "shell/ComprovantePrinter.h"
#include "shell/StartupChecks.h"
#include "ui/CBNorva.h"
#include "ui/ClientCertificateChooser.h"
#include "ui/LoadFailurePage.h"
#include "ui/PagePrinter.h"
#include "ui/WindowKeys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <algorithm>
#include <utility>

namespace {

constexpr int kBrowserRetryMs = 300;
constexpr int kLabelGap = 8;
constexpr int kLabelWidth = 206 - 8 - kLabelGap;
constexpr int kProgressHeight = 3;

QFont tahoma(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

TForm1::TForm1(const QStringList& hostArguments, QWidget* parent)
    : QWidget(parent), m_hostArguments(hostArguments)
{
    ShowBox = [this](const MessageBoxSpec& box) { ShowMessageBox(box, this); };

    setWindowTitle(QStringLiteral("Iniciando navegador... Aguarde..."));
    setFont(tahoma(11));
    resize(996, 648);

    AddressPnl = new QWidget(this);
    AddressPnl->setFixedHeight(40);
    AddressPnl->setFont(tahoma(11));
    AddressPnl->setEnabled(false);

    Label1 = new QLabel(QStringLiteral("Selecione a UF para consulta:"), AddressPnl);
    Label1->setFont(tahoma(13, true));
    // Text baseline row sits 5 px below the list's top, as in the fixed design.
    Label1->setContentsMargins(0, 5, 0, 0);
    // The label keeps its designed 190 px plus the gap; a wider font pushes cbUF right instead
    // of cutting the text.
    Label1->setMinimumWidth(kLabelWidth);

    cbUF = new TCBNorva(AddressPnl);
    cbUF->setFont(tahoma(15));
    cbUF->setEditable(false);
    cbUF->setFixedHeight(26);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 7, 9, 7);
    row->setSpacing(kLabelGap);
    row->addWidget(Label1, 0, Qt::AlignTop);
    row->addWidget(cbUF, 1, Qt::AlignTop);

    ProgressBar1 = new QProgressBar(AddressPnl);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(kProgressHeight);
    ProgressBar1->setRange(0, 100);
    // At 3 px the style's framed bar shows as a faint grey line: a plain track, and the part
    // loaded in the highlight colour.
    ProgressBar1->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: palette(mid); }"
                       " QProgressBar::chunk { background: palette(highlight); }"));

    // The strip shares the row's cell and lies over its bottom margin, below the list: showing
    // it moves nothing.
    auto* panel = new QGridLayout(AddressPnl);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addLayout(row, 0, 0);
    panel->addWidget(ProgressBar1, 0, 0, Qt::AlignBottom);
    // No mnemonic can be marked in the label without changing its text; Alt+U does its work.
    Label1->setBuddy(cbUF);

    CEFWindowParent1 = new QWidget(this);
    // The browser, and in its place the failure page when a load failed.
    auto* browserArea = new QStackedLayout(CEFWindowParent1);
    browserArea->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(AddressPnl);
    layout->addWidget(CEFWindowParent1, 1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(kBrowserRetryMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setSingleShot(true);
    Timer2->setInterval(LookupSession::WatchIntervalMs);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);

    Chromium1 = new TChromium(this);
    connect(Chromium1, &TChromium::OnAfterCreated, this, &TForm1::Chromium1AfterCreated);
    // Queued after the call that enables the panel (made by the handler above).
    connect(Chromium1, &TChromium::OnAfterCreated, this, &TForm1::FocusPortalList,
            Qt::QueuedConnection);
    connect(Chromium1, &TChromium::OnLoadingStateChange, this,
            &TForm1::Chromium1LoadingStateChange);
    connect(Chromium1, &TChromium::OnLoadingProgressChange, this,
            &TForm1::Chromium1LoadingProgressChange);
    connect(Chromium1, &TChromium::OnClose, this, &TForm1::Chromium1Close);
    connect(Chromium1, &TChromium::OnBeforeClose, this, &TForm1::Chromium1BeforeClose);
    connect(Chromium1, &TChromium::OnBeforePopup, this, &TForm1::Chromium1BeforePopup);
    connect(Chromium1, &TChromium::OnOpenUrlFromTab, this, &TForm1::Chromium1OpenUrlFromTab);
    connect(Chromium1, &TChromium::OnLoadEnd, this, &TForm1::Chromium1LoadEnd);
    connect(Chromium1, &TChromium::OnLoadError, this, &TForm1::Chromium1LoadError);
    // Queued: the handler may show a modal box, which must not run inside the engine's callback.
    connect(Chromium1, &TChromium::OnTextResultAvailable, this,
            &TForm1::Chromium1TextResultAvailable, Qt::QueuedConnection);
    connect(Chromium1, &TChromium::OnChangedTextAvailable, this,
            &TForm1::Chromium1ChangedTextAvailable, Qt::QueuedConnection);

    ClientCertificates1 = new TClientCertificateChooser(Chromium1, this);
    // Queued: the dialog is modal and must not run inside the engine's callback.
    connect(Chromium1, &TChromium::OnSelectClientCertificate, ClientCertificates1,
            &TClientCertificateChooser::Select, Qt::QueuedConnection);

    IdTCPClient = new HostLink(this);
    PagePrinter1 = new TPagePrinter(Chromium1, this);
    connect(IdTCPClient, &HostLink::closeCommandReceived, this, &TForm1::RequestClose);

    connect(cbUF, &QComboBox::activated, this, &TForm1::cbUFClick);

    // Shortcuts come before the focused control: the list would take Ctrl+R for its search.
    for (const QKeySequence& sequence : WindowKeySequences()) {
        auto* shortcut = new QShortcut(sequence, this);
        const QKeyCombination combination = sequence[0];
        connect(shortcut, &QShortcut::activated, this, [this, combination] {
            RunWindowKey(combination.key(), combination.keyboardModifiers());
        });
    }

    FormCreate();
}

TForm1::~TForm1()
{
    // The browser goes before the rest of the window and before the engine shuts down.
    delete Chromium1;
    Chromium1 = nullptr;
}

void TForm1::FormCreate()
{
    FCanClose = false;
    FClosing = false;
    Chromium1->DefaultUrl = QStringLiteral("about:blank");

    const PortalTableChoice portals = PortalTableInForce(ExecutableDir());
    if (!portals.problems.isEmpty()) {
        const QString text =
            QStringLiteral("Portal definitions file not used (built-in table in force):\n") +
            portals.problems.join(u'\n');
        qWarning("quarvel: %s", qUtf8Printable(text));
        // Queued: the box needs the event loop, which does not run yet while the window is made.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                ShowBox({QMessageBox::Critical, QStringLiteral("Error"), text});
            },
            Qt::QueuedConnection);
    }
    for (const TURIEstado& uriEstado : portals.table.portals)
        RegisterURIEstado(uriEstado);
    m_portalKeys = portals.table.keys;
    HostRequest request = ParseHostRequest(m_hostArguments, m_portalKeys);
    for (const QString& warning : std::as_const(request.warnings))
        qWarning("quarvel: %s", qUtf8Printable(warning));
    m_lookup = std::make_unique<LookupSession>(FURIEstados, std::move(request));

    m_capture = LookupCapture::FromEnvironment();
    if (m_capture)
        connect(Chromium1, &TChromium::OnCaptureTextAvailable, this,
                &TForm1::Chromium1CaptureTextAvailable, Qt::QueuedConnection);
}

void TForm1::RegisterURIEstado(TURIEstado uriEstado)
{
    FURIEstados.append(uriEstado);
    cbUF->Add(uriEstado.estado, uriEstado.URLconsulta);
}

int TForm1::GetIndex(const QString& _uf) const
{
    return ::GetIndex(FURIEstados, _uf);
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

void TForm1::FormShow()
{
    if (!Chromium1->CreateBrowser(CEFWindowParent1))
        Timer1->start();
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    if (!Chromium1->CreateBrowser(CEFWindowParent1) && !Chromium1->Initialized())
        Timer1->start();
}

void TForm1::Chromium1AfterCreated()
{
    QMetaObject::invokeMethod(this, &TForm1::BrowserCreatedMsg, Qt::QueuedConnection);
}

void TForm1::BrowserCreatedMsg()
{
    setWindowTitle(QStringLiteral("Quarvel"));
    AddressPnl->setEnabled(true);
    // Closed before the browser was reported: no link to open, no portal to load.
    if (FClosing)
        return;
    OpenHostLink();
    PreselectPortal();
}

void TForm1::OpenHostLink()
{
    const std::optional<std::uint16_t> port =
        PortFromArgument(m_hostArguments.isEmpty() ? QString() : m_hostArguments.first());
    if (!port) {
        RequestClose();
        return;
    }
    // Connected() also covers a host that ended its stream during the connect.
    if (!IdTCPClient->Connect(*port) || !IdTCPClient->Connected())
        RequestClose();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormCloseQuery(event);
    if (event->isAccepted())
        Q_EMIT Closed();
}

void TForm1::FormCloseQuery(QCloseEvent* event)
{
    event->setAccepted(FCanClose);

    if (IdTCPClient->SendClosingNoticeIfDue() == HostLink::ClosingNoticeOutcome::Failed) {
        // Before the close began, this attempt is abandoned and the next one tests the link
        // again; once it began, nothing else would ask again, so the close goes on.
        const bool abandoned = !FClosing;
        if (abandoned)
            event->ignore();
        ShowBox({QMessageBox::Critical, QStringLiteral("Error"),
                 QStringLiteral("Não foi possível avisar o Norva TI do fechamento.")});
        if (abandoned)
            return;
    }

    if (FClosing)
        return;
    FClosing = true;
    hide();
    if (Chromium1->Initialized()) {
        Chromium1->CloseBrowser(true);
    } else if (Chromium1->GetBrowser() == nullptr) {
        // No browser to wait for: nothing else will finish the close.
        Timer1->stop();
        FCanClose = true;
        RequestClose();
    }
}

void TForm1::Chromium1Close(TCefCloseBrowserAction& aAction)
{
    QMetaObject::invokeMethod(this, &TForm1::BrowserDestroyMsg, Qt::QueuedConnection);
    aAction = cbaDelay;
}

void TForm1::BrowserDestroyMsg()
{
    delete CEFWindowParent1;
    CEFWindowParent1 = nullptr;
}

void TForm1::Chromium1BeforeClose()
{
    if (m_capture)
        m_capture->Close();
    FCanClose = true;
    RequestClose();
}

void TForm1::Chromium1BeforePopup(int targetDisposition, bool& result)
{
    result = IsRefusedDisposition(targetDisposition);
}

void TForm1::Chromium1OpenUrlFromTab(int targetDisposition, bool& result)
{
    result = IsRefusedDisposition(targetDisposition);
}

void TForm1::RequestClose()
{
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// --- The lookup ---

void TForm1::cbUFClick(int index)
{
    if (index < 0 || index >= cbUF->count())
        return;
    m_lookup->setWatchChanges(EarlyLook);
    Q_EMIT LookupStarted();
    CarryOut(m_lookup->PortalChosen(cbUF->itemText(index), cbUF->ItemsCodigo().value(index)));
}

void TForm1::Chromium1LoadEnd(const TCefFrame& frame, int httpStatusCode)
{
    const LookupAnswers answers = m_lookup->LoadEnded({.url = frame.GetUrl(),
                                                       .name = frame.GetName(),
                                                       .isMain = frame.IsMain(),
                                                       .httpStatus = httpStatusCode});
    // The main frame's own text (its frames' have names).
    const bool reads = std::any_of(answers.cbegin(), answers.cend(), [](const LookupAnswer& a) {
        return a.kind == LookupAnswer::Kind::ReadText && a.text.isEmpty();
    });
    // What the window saw is kept even where the lookup reads nothing, once a portal is chosen
    // (a text asked for before would arrive as the chosen portal's).
    if (m_capture && frame.IsMain() && !reads && !CurrentSearch().isEmpty())
        Chromium1->RetrieveText(QString(), TextRequest::Capture);
    CarryOut(answers);
}

void TForm1::Chromium1LoadError(const QString& url, const LoadFailure& failure)
{
    CarryOut(m_lookup->MainFrameFailed());
    if (CEFWindowParent1 == nullptr)
        return;
    if (m_capture && !CurrentSearch().isEmpty())
        m_capture->AddFailure({.portalKey = m_portalKeys.value(GetIndex(CurrentSearch())),
                               .url = url,
                               .failure = LoadFailureClassName(failure.failure),
                               .errorCode = failure.errorCode,
                               .errorText = failure.errorText});
    auto* browserArea = static_cast<QStackedLayout*>(CEFWindowParent1->layout());
    if (LoadFailurePage1 == nullptr) {
        LoadFailurePage1 = new TLoadFailurePage(CEFWindowParent1);
        // The lookup goes on from the page loaded again, as from the portal's first load.
        connect(LoadFailurePage1, &TLoadFailurePage::RetryRequested, Chromium1,
                &TChromium::LoadURL);
        browserArea->addWidget(LoadFailurePage1);
    }
    browserArea->setCurrentWidget(LoadFailurePage1);
    LoadFailurePage1->Show(url, failure, CurrentSearch());
}

void TForm1::Chromium1TextResultAvailable(const QString& aText, const TCefFrame& frame)
{
    CapturedText seen = SeenText(aText, frame);
    LookAtText(aText, TextSource::Read, &seen);
    KeepSeenText(std::move(seen));
}

void TForm1::Chromium1ChangedTextAvailable(const QString& aText)
{
    const std::optional<TCefFrame> main = Chromium1->GetMainFrame();
    CapturedText seen = main ? SeenText(aText, *main) : CapturedText();
    LookAtText(aText, TextSource::Change, &seen);
    // Looks after a change are kept only where the lookup looked.
    if (seen.examined)
        KeepSeenText(std::move(seen));
}

void TForm1::LookAtText(const QString& aText, TextSource source, CapturedText* seen)
{
    const std::optional<TCefFrame> main = Chromium1->GetMainFrame();
    const LookupAnswers answers = m_lookup->TextArrived(aText, source, cbUF->currentText(),
                                                        main ? main->GetUrl() : QString());
    if (seen != nullptr) {
        // Taken before the answers run: a box below runs a nested loop, where other texts come.
        const TextVerdict verdict = m_lookup->LastVerdict();
        seen->examined = verdict.examined;
        seen->recognised = verdict.recognised;
        seen->fieldsMatched = verdict.fieldsMatched;
    }
    m_sentNow = false;
    CarryOut(answers);
    if (seen == nullptr)
        return;
    seen->sent = std::exchange(m_sentNow, false);
    // The block waits for the PDF: this text is kept once its outcome is known.
    if (m_keepingComprovante && !m_comprovanteSeen)
        m_comprovanteSeen = std::exchange(*seen, {});
}

void TForm1::KeepComprovante(const QStringList& lines)
{
    m_keepingComprovante = true;
    const QDateTime queryTime = QDateTime::currentDateTime();
    const std::optional<TCefFrame> main = Chromium1->GetMainFrame();
    const QWebEngineView* view = Chromium1->GetBrowser();
    MakeComprovante(view != nullptr ? view->page() : nullptr,
                    {.dir = Request().comprovanteDir,
                     .fileName = ComprovanteFileName(m_portalKeys.value(GetIndex(CurrentSearch())),
                                                     lines, queryTime),
                     .address = main ? main->GetUrl() : QString(),
                     .time = QStringLiteral("Consulta em ") + ComprovanteTime(queryTime),
                     .timeoutMs = ComprovanteTimeoutMs},
                    this, [this](const ComprovanteOutcome& outcome) { ComprovanteKept(outcome); });
}

void TForm1::ComprovanteKept(const ComprovanteOutcome& outcome)
{
    m_keepingComprovante = false;
    if (!outcome.written())
        qWarning("quarvel: comprovante not written: %s", qUtf8Printable(outcome.error));
    CapturedText seen = std::exchange(m_comprovanteSeen, std::nullopt).value_or(CapturedText());
    seen.comprovante = outcome.path;
    seen.comprovanteError = outcome.error;
    m_sentNow = false;
    CarryOut(m_lookup->ComprovanteKept(outcome));
    seen.sent = std::exchange(m_sentNow, false);
    KeepSeenText(std::move(seen));
}

void TForm1::Timer2Timer()
{
    CarryOut(m_lookup->WatchFired());
}

void TForm1::CarryOut(const LookupAnswers& answers)
{
    using Kind = LookupAnswer::Kind;
    for (const LookupAnswer& answer : answers) {
        switch (answer.kind) {
        case Kind::LoadUrl:
            Chromium1->LoadURL(answer.text);
            break;
        case Kind::ReadText:
            Chromium1->RetrieveText(answer.text);
            break;
        case Kind::RunScript:
        case Kind::FillQuery:
            if (const std::optional<TCefFrame> main = Chromium1->GetMainFrame())
                main->ExecuteJavaScript(answer.text, main->GetUrl(), 0);
            // The fill puts the page's focus on the captcha box; the window's keyboard focus
            // follows it there, or the user's typing would go to the portal list.
            if (answer.kind == Kind::FillQuery && CEFWindowParent1 != nullptr)
                CEFWindowParent1->setFocus(Qt::OtherFocusReason);
            break;
        case Kind::WatchAgain:
            Timer2->start();
            break;
        case Kind::StopWatch:
            Timer2->stop();
            break;
        case Kind::WatchChanges:
            Chromium1->RetrieveTextOnChange();
            break;
        case Kind::AskTaxpayer: {
            QMessageBox::StandardButton button = QMessageBox::NoButton;
            ShowBox({.icon = QMessageBox::Question,
                     .caption = QStringLiteral("Confirmação"),
                     .text = answer.text,
                     .buttons = QMessageBox::Yes | QMessageBox::No,
                     .defaultButton = QMessageBox::No,
                     .answered = [&button](QMessageBox::StandardButton b) { button = b; }});
            CarryOut(m_lookup->TaxpayerAnswered(button == QMessageBox::Yes && !FClosing));
            break;
        }
        case Kind::KeepComprovante:
            KeepComprovante(answer.lines);
            break;
        case Kind::SendLines: {
            const bool delivered = SendResultBlock(answer.lines);
            m_sentNow = m_sentNow || delivered;
            CarryOut(m_lookup->ResultSent(delivered));
            break;
        }
        case Kind::ShowInformation:
            ShowBox({QMessageBox::Information, QStringLiteral("Information"), answer.text});
            break;
        case Kind::ShowError:
            ShowBox({QMessageBox::Critical, QStringLiteral("Error"), answer.text});
            break;
        case Kind::Close:
            RequestClose();
            break;
        }
    }
}

void TForm1::Chromium1CaptureTextAvailable(const QString& aText, const TCefFrame& frame)
{
    KeepSeenText(SeenText(aText, frame));
}

CapturedText TForm1::SeenText(const QString& aText, const TCefFrame& frame) const
{
    if (!m_capture)
        return {};
    const std::optional<TCefFrame> main = Chromium1->GetMainFrame();
    return {.text = aText,
            .portalKey = m_portalKeys.value(GetIndex(CurrentSearch())),
            .frameUrl = frame.GetUrl(),
            .frameName = frame.GetName(),
            .mainFrameUrl = main ? main->GetUrl() : QString()};
}

void TForm1::KeepSeenText(CapturedText seen)
{
    // Nothing is kept before a portal is chosen.
    if (m_capture && !seen.portalKey.isEmpty())
        m_capture->Add(std::move(seen));
}

bool TForm1::SendResultBlock(const QStringList& lines)
{
    return IdTCPClient->SendResultBlock(lines);
}

// --- What the host asked for ---

void TForm1::PreselectPortal()
{
    const QString key = Request().portalKey;
    const int index = int(m_portalKeys.indexOf(key));
    if (key.isEmpty() || index < 0 || index >= cbUF->count())
        return;
    cbUF->setCurrentIndex(index);
    cbUFClick(index);
}

// --- Progress and keys ---

void TForm1::Chromium1LoadingStateChange(bool isLoading)
{
    if (isLoading)
        CarryOut(m_lookup->MainFrameStarted());
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(isLoading);
    // A new load puts the browser back in place of the failure page.
    if (isLoading && LoadFailurePage1 != nullptr && Chromium1->GetBrowser() != nullptr) {
        const bool hadFocus = LoadFailurePage1->isAncestorOf(QApplication::focusWidget());
        static_cast<QStackedLayout*>(CEFWindowParent1->layout())
            ->setCurrentWidget(Chromium1->GetBrowser());
        if (hadFocus)
            CEFWindowParent1->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::Chromium1LoadingProgressChange(double progress)
{
    ProgressBar1->setValue(qRound(progress * 100));
}

void TForm1::FocusPortalList()
{
    if (AddressPnl->isEnabled())
        cbUF->setFocus(Qt::OtherFocusReason);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (RunWindowKey(event->key(), event->modifiers()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool TForm1::RunWindowKey(int key, Qt::KeyboardModifiers modifiers)
{
    switch (WindowKeyFor(key, modifiers)) {
    case WindowKey::None:
        return false;
    case WindowKey::Reload:
        Chromium1->Reload();
        break;
    case WindowKey::Back:
        Chromium1->GoBack();
        break;
    case WindowKey::Forward:
        Chromium1->GoForward();
        break;
    case WindowKey::Stop:
        Chromium1->StopLoad();
        break;
    case WindowKey::ZoomIn:
        Chromium1->IncZoomStep();
        break;
    case WindowKey::ZoomOut:
        Chromium1->DecZoomStep();
        break;
    case WindowKey::ZoomReset:
        Chromium1->ResetZoomStep();
        break;
    case WindowKey::Print:
        PagePrinter1->Print();
        break;
    case WindowKey::FocusList:
        FocusPortalList();
        break;
    }
    return true;
}
