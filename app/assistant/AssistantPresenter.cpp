/*
 * Carries a press of the shortcut through to the paste. The selection is read through
 * accessibility first and, when that gives nothing though access is trusted, through a clipboard
 * capture; then a session and its view are built and shown in the notch panel. Both reads answer
 * through callbacks, so each takes a generation number and its callback gives up once the number
 * has moved on. The view owns the session, and the callbacks given to either hold the presenter
 * through a QPointer.
 */
#include "app/assistant/AssistantPresenter.h"

#include "app/notch/NotchPanelController.h"
#include "core/common/Logging.h"
#include "core/library/LibraryStore.h"
#include "core/settings/KeyringPromptSignals.h"
#include "platform/accessibility/AccessibilityReader.h"
#include "platform/frontapp/FrontApplicationTracker.h"

#include <QTimer>
#include <QWidget>

namespace kestrelink {

AssistantPresenter::AssistantPresenter(Dependencies dependencies, Hooks hooks,
                                       std::chrono::milliseconds uiFlushInterval, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_hooks(std::move(hooks))
    , m_uiFlushInterval(uiFlushInterval)
{
    // The lambdas keep the panel's address, so the panel must outlive the presenter; with the
    // presenter as context the connections end with it.
    if (m_hooks.keyringPrompts) {
        NotchPanelController* panel = &m_deps.notchPanel;
        connect(m_hooks.keyringPrompts, &KeyringPromptSignals::promptStarted, this,
                [panel] { panel->setAwaitingExternalPrompt(true); });
        connect(m_hooks.keyringPrompts, &KeyringPromptSignals::promptFinished, this,
                [panel] { panel->setAwaitingExternalPrompt(false); });
    }
}

AssistantPresenter::~AssistantPresenter()
{
    if (m_pendingAssistantPresentation)
        m_pendingAssistantPresentation->cancel();
}

bool AssistantPresenter::isShowingAssistant() const
{
    // A remembered view is not enough, because the panel may be hidden or show something else.
    // isAncestorOf() is false for the widget itself, so this relies on the panel wrapping the view
    // in a hosting widget.
    return m_view && m_deps.notchPanel.isVisible() && m_deps.notchPanel.hostingView() &&
           m_deps.notchPanel.hostingView()->isAncestorOf(m_view);
}

// The checks run in order and the first that applies ends the press: onboarding, dictation, a
// visible panel, a pending opening. A hook that is not set raises no objection.
void AssistantPresenter::toggleAssistant()
{
    if (m_hooks.hasCompletedOnboarding && !m_hooks.hasCompletedOnboarding()) {
        if (m_hooks.showOnboardingWindow)
            m_hooks.showOnboardingWindow();
        return;
    }
    if (m_hooks.isDictationIdle && !m_hooks.isDictationIdle()) {
        // The dictation's status keeps the screen until it is retried, cancelled or toggled
        // away; the request is refused, and says so.
        qCInfo(Logger::app(), "The assistant does not open while dictation is busy or shows its result");
        return;
    }
    // A visible panel is closed whatever it shows. The pending opening is cancelled first, or its
    // late answer could bring the panel straight back.
    if (m_deps.notchPanel.isVisible()) {
        cancelPendingAssistantPresentation();
        m_deps.notchPanel.hide(false);
        return;
    }
    if (m_pendingAssistantPresentation) {
        cancelPendingAssistantPresentation();
        return;
    }

    m_deps.textCapture.captureFrontmostApp();
    const bool trusted = m_deps.accessibility.isTrusted();
    // The field answers on a reading thread; until then the opening is pending, and a second
    // press abandons it like any other.
    const qint64 generation = ++m_assistantPresentationGeneration;
    // The empty capture only marks the opening as pending. It is set before the read starts, so
    // that a callback that came at once would find the mark and clear it.
    m_pendingAssistantPresentation.emplace();
    QPointer<AssistantPresenter> self(this);
    // If this read has generation 1 and a second press comes before its answer, the cancel raises
    // the number to 2 and the answer for 1 is dropped.
    m_deps.textCapture.selectedTextViaAccessibility([self, generation, trusted](std::optional<QString> text) {
        if (!self || self->m_assistantPresentationGeneration != generation)
            return;
        self->m_pendingAssistantPresentation.reset();
        self->presentAfterAccessibilityRead(text, trusted);
    });
}

// Text that was read, even an empty one, opens the panel at once. No text but trusted access leads
// to the clipboard capture; no text and no access opens an empty composer that asks for access.
void AssistantPresenter::presentAfterAccessibilityRead(const std::optional<QString>& text, bool trusted)
{
    if (text) {
        // The session is null when the panel could not open; the context read then still runs, and
        // its callback drops the result.
        AssistantSession* session = presentAssistantForSelection(text, !trusted);
        // The panel is already up; the text around the selection follows when it is read.
        attachSelectionContext(session, *text);
        return;
    }
    if (trusted) {
        captureSelectionForAssistant();
        return;
    }
    presentAssistant(AssistantSession::Mode::compose(), true, std::nullopt);
}

void AssistantPresenter::attachSelectionContext(QPointer<AssistantSession> session,
                                                const QString& captured)
{
    QPointer<AssistantPresenter> self(this);
    m_deps.textCapture.readSelectionContext(
        TextCaptureService::contextRadius, [self, session, captured](TextCaptureService::SelectionContext context) {
            // A different selection means the focus moved: its surroundings belong to other text.
            if (!self || !session || !context.context || context.selectedText != captured)
                return;
            session->setSurroundingContext(*context.context);
        });
}

void AssistantPresenter::captureSelectionForAssistant()
{
    const qint64 generation = ++m_assistantPresentationGeneration;
    m_pendingAssistantPresentation.emplace();
    QPointer<AssistantPresenter> self(this);
    // The returned handle replaces the placeholder only while this generation is still pending.
    // Storing it after the callback has run would make a finished capture look pending.
    TextCaptureService::SelectionCapture capture =
        m_deps.textCapture.getSelectedText([self, generation](std::optional<QString> text) {
            if (!self || self->m_assistantPresentationGeneration != generation)
                return; // cancelled, or a newer capture owns the panel
            self->m_pendingAssistantPresentation.reset();
            self->presentAssistantForSelection(text, false);
        });
    // The capture may have ended before getSelectedText returned.
    if (m_assistantPresentationGeneration == generation && m_pendingAssistantPresentation)
        *m_pendingAssistantPresentation = capture;
}

void AssistantPresenter::cancelPendingAssistantPresentation()
{
    // Raised before cancel() is called, so that a callback running from inside it is already out
    // of date.
    ++m_assistantPresentationGeneration;
    if (m_pendingAssistantPresentation) {
        // Copied out and reset before cancel(), so that a call leading back here finds nothing
        // left to cancel.
        TextCaptureService::SelectionCapture capture = *m_pendingAssistantPresentation;
        m_pendingAssistantPresentation.reset();
        capture.cancel();
    }
    m_deps.textCapture.restoreClipboardAfterCancelledCapture();
}

AssistantSession* AssistantPresenter::presentAssistantForSelection(const std::optional<QString>& text,
                                                                   bool needsAccessibility)
{
    // An empty selection counts as none, as there is nothing to transform.
    if (text && !text->isEmpty())
        return presentAssistant(AssistantSession::Mode::transform(*text), needsAccessibility,
                                std::nullopt);
    return presentAssistant(AssistantSession::Mode::compose(), needsAccessibility, std::nullopt);
}

AssistantSession* AssistantPresenter::presentAssistant(const AssistantSession::Mode& mode,
                                                       bool needsAccessibility,
                                                       const std::optional<CapturedScreenshot>& screenshot)
{
    const std::optional<platform::RunningApplication>& target = m_deps.textCapture.previousApp();
    std::optional<QString> sourceAppName;
    std::optional<QPixmap> sourceAppIcon;
    if (target) {
        sourceAppName = target->name();
        // A null icon leaves the optional empty, and the view then builds no icon label.
        const QImage icon = m_deps.frontApplications.icon(*target);
        if (!icon.isNull())
            sourceAppIcon = QPixmap::fromImage(icon);
    }

    std::optional<AIImageAttachment> attachment;
    std::shared_ptr<ScreenshotTextSource> textSource;
    if (screenshot) {
        attachment = screenshot->attachment;
        if (m_hooks.screenshotTextSource)
            textSource = m_hooks.screenshotTextSource(*screenshot);
    }
    // The providers hold the services, never the presenter.
    const AssistantStreamProvider streams(m_deps.streamer, m_hooks.modelChoice, attachment,
                                          std::move(textSource));
    const AssistantDictationProvider dictation(m_deps.onDeviceTranscriber, m_deps.cloudTranscriber);
    QPointer<AssistantPresenter> self(this);

    auto session = std::make_unique<AssistantSession>(
        mode, sourceAppName, m_uiFlushInterval,
        [streams](const QString& requestText) { return streams(requestText); },
        [dictation](const QString& audioFile, const QString& model) {
            return dictation(audioFile, model);
        },
        [self](const QString& transcript) {
            if (self)
                self->insertComposedDictation(transcript);
        });

    AssistantViewRequest request;
    request.session = session.get();
    request.sourceAppIcon = sourceAppIcon;
    request.needsAccessibility = needsAccessibility;
    if (screenshot)
        request.screenshot = screenshot->image;
    request.onInsert = [self](const QString& text) {
        if (self)
            self->insertAssistantResult(text);
    };
    request.onOpenSettings = [self] {
        if (self)
            self->openSettingsFromAssistant();
    };
    request.onClose = [self] {
        if (self)
            self->closeAssistant();
    };
    NotchPanelController* panel = &m_deps.notchPanel;
    request.onContentHeightChange = [panel = QPointer<NotchPanelController>(panel)](double height) {
        if (panel)
            panel->updateContentHeight(height, true);
    };

    // On both early returns below the unique_ptr still owns the session and destroys it; m_session
    // and m_view keep what they held.
    const std::optional<NotchGeometry> geometry =
        m_hooks.notchGeometry ? m_hooks.notchGeometry() : std::nullopt;
    if (!geometry) {
        qCWarning(Logger::app(), "No screen to show the assistant on");
        return nullptr;
    }
    QWidget* view = m_deps.makeView ? m_deps.makeView(request) : nullptr;
    if (!view) {
        qCWarning(Logger::app(), "The assistant panel is not available");
        return nullptr;
    }
    // The session ends with its view: removing the view from the panel cancels its work.
    session->setParent(view);
    // Released only once the parent is set: from here on the view deletes the session, and
    // m_session turns null by itself when that happens.
    AssistantSession* raw = session.release();
    m_session = raw;
    m_view = view;

    m_deps.notchPanel.setOpaqueSurface(false);
    m_deps.notchPanel.present(view, *geometry, NotchContentPlacement::belowNotch, true,
                              [self] {
                                  if (self)
                                      self->closeAssistant();
                              },
                              contentWidth, initialContentHeight);

    if (m_hooks.prewarm && m_hooks.modelChoice)
        m_hooks.prewarm(m_hooks.modelChoice().provider);
    return raw;
}

void AssistantPresenter::insertAssistantResult(const QString& text)
{
    insert(text, false);
}

void AssistantPresenter::insertComposedDictation(const QString& transcript)
{
    insert(transcript, true);
}

void AssistantPresenter::insert(const QString& text, bool isDictation)
{
    // Recorded before the paste is tried, so a failed paste does not keep the text out of the
    // library.
    m_deps.library.addTextEntry(text, isDictation ? LibraryEntry::Kind::dictation
                                                  : LibraryEntry::Kind::rewrite);
    m_deps.notchPanel.closeForInsert();
    QPointer<AssistantPresenter> self(this);
    // The paste may report after the presenter has gone: the failure is still logged then, and
    // only the signal is left out.
    auto done = [self, isDictation](bool pasted) {
        if (!pasted) {
            if (isDictation)
                qCCritical(Logger::ai(), "Dictation insert could not paste; transcript left on clipboard");
            else
                qCCritical(Logger::ai(), "Assistant insert could not paste; result left on clipboard");
        }
        if (self)
            Q_EMIT self->insertFinished(pasted);
    };
    // The paste runs from the event loop, after the panel has gone.
    QTimer::singleShot(0, this, [this, text, isDictation, done] {
        if (isDictation)
            m_deps.textCapture.pasteDictation(text, done);
        else
            m_deps.textCapture.pasteResult(text, done);
    });
}

void AssistantPresenter::dismissPanel()
{
    if (m_deps.notchPanel.isVisible())
        m_deps.notchPanel.hide(true);
}

void AssistantPresenter::openSettingsFromAssistant()
{
    // The generation moves on even with nothing pending, so no earlier read can open the panel
    // over the settings.
    cancelPendingAssistantPresentation();
    dismissPanel();
    if (m_hooks.openSettings)
        m_hooks.openSettings();
}

void AssistantPresenter::closeAssistant()
{
    cancelPendingAssistantPresentation();
    dismissPanel();
}

// Unlike closeAssistant(), this leaves a pending opening running and does not touch a panel that
// shows something else.
void AssistantPresenter::closeAssistantSurface()
{
    if (isShowingAssistant())
        m_deps.notchPanel.hide(true);
}

} // namespace kestrelink
