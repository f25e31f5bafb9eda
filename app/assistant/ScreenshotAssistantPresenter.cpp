/*
 * Runs the screenshot request as a toggle: one call may start a capture, end a running selection,
 * or close the assistant panel. The checks in toggleScreenshotAssistant are ordered, and the first
 * that applies decides. A started capture reports back later through handleOutcome, which opens
 * the assistant, beeps, explains a refusal or does nothing. The dependencies are held by
 * reference, so they must outlive this object.
 */
#include "app/assistant/ScreenshotAssistantPresenter.h"

#include "app/assistant/ScreenCaptureService.h"
#include "app/capture/TextCaptureService.h"
#include "app/assistant/AssistantPresenter.h"
#include "app/notch/NotchPanelController.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "platform/accessibility/AccessibilityReader.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace kestrelink {

ScreenshotAssistantPresenter::ScreenshotAssistantPresenter(Dependencies dependencies, Hooks hooks,
                                                           QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
    , m_hooks(std::move(hooks))
{
    // These two hooks get defaults because handleOutcome calls them without a check. The others
    // may stay empty and are tested where they are used.
    if (!m_hooks.showScreenRecordingPermissionAlert)
        m_hooks.showScreenRecordingPermissionAlert = [] { showScreenRecordingPermissionAlert(); };
    if (!m_hooks.beep)
        m_hooks.beep = [] { QApplication::beep(); };
}

void ScreenshotAssistantPresenter::toggleScreenshotAssistant()
{
    // An unset hook counts as onboarding completed; an unset isDictationIdle below likewise counts
    // as idle.
    if (m_hooks.hasCompletedOnboarding && !m_hooks.hasCompletedOnboarding()) {
        if (m_hooks.showOnboardingWindow)
            m_hooks.showOnboardingWindow();
        return;
    }
    if (m_hooks.isDictationIdle && !m_hooks.isDictationIdle()) {
        // The dictation's status keeps the screen until it is retried, cancelled or toggled
        // away; the request is refused, and says so.
        qCInfo(Logger::app(), "Ask about screen does not open while dictation is busy or shows its result");
        return;
    }
    // This comes before the panel check: during a selection the panel may well be hidden, and
    // falling through would request a second capture.
    if (ScreenRegionPicker* picker = m_deps.screenCapture.process()) {
        // Ends the selection; the capture then reports that it was cancelled.
        picker->interrupt();
        return;
    }
    if (!m_deps.notchPanel.isVisible() && !m_deps.assistant.hasPendingPresentation()) {
        // Insert later pastes into the application that was in front before the capture.
        m_deps.textCapture.captureFrontmostApp();
        runScreenCapture();
        return;
    }
    // Reached when the panel is visible or still due to appear. Cancelling the pending
    // presentation keeps it from opening after this call was meant to close it.
    m_deps.assistant.cancelPendingAssistantPresentation();
    if (m_deps.notchPanel.isVisible())
        m_deps.notchPanel.hide(true);
}

void ScreenshotAssistantPresenter::runScreenCapture()
{
    // The outcome arrives from the event loop, when this presenter may already be destroyed; the
    // guarded pointer then drops it.
    QPointer<ScreenshotAssistantPresenter> self(this);
    m_deps.screenCapture.capture([self](const ScreenCaptureOutcome& outcome) {
        if (self)
            self->handleOutcome(outcome);
    });
}

void ScreenshotAssistantPresenter::handleOutcome(const ScreenCaptureOutcome& outcome)
{
    switch (outcome.kind()) {
    case ScreenCaptureOutcome::Kind::captured: {
        // Trust is read when the picture arrives, not when the capture starts, so a change made
        // during the selection counts.
        const bool trusted = m_deps.accessibility.isTrusted();
        m_deps.assistant.presentAssistant(AssistantSession::Mode::screenshot(), !trusted,
                                          outcome.screenshot());
        return;
    }
    case ScreenCaptureOutcome::Kind::failed:
        qCCritical(Logger::app(), "Screen capture failed: %s", qUtf8Printable(outcome.message()));
        m_hooks.beep();
        return;
    case ScreenCaptureOutcome::Kind::cancelled:
        return;
    case ScreenCaptureOutcome::Kind::needsPermission:
        m_hooks.showScreenRecordingPermissionAlert();
        return;
    }
}

void ScreenshotAssistantPresenter::showScreenRecordingPermissionAlert()
{
    // X11 lets every client read the screen; a refusal means the session is not one.
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QStringLiteral("Allow Screen Recording"));
    alert.setInformativeText(PlatformTexts::screenCaptureNeedsX11Session());
    alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Blocks until the alert is dismissed. The result is ignored because Cancel is the only
    // button.
    alert.exec();
}

} // namespace kestrelink
