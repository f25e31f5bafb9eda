/*
 * Translates between the dictation controller and the shell, and assembles the controller for the
 * desktop. State goes outward through one mapping, used both when the shell asks and when the
 * controller reports a change; the quit hook and the saved-recording callback pass straight
 * through. The factory fills the controller's dependencies with the shared store and settings,
 * with objects the caller owns, and with a microphone and recognizer made here.
 */
#include "app/dictation/DictationShellBinding.h"

#include "app/capture/RecognizerFileTranscriber.h"
#include "app/capture/TextCaptureService.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/Logging.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "platform/desktop/DesktopSettingsLauncher.h"

namespace kestrelink {

DictationShellBinding::DictationShellBinding(std::unique_ptr<DirectDictationController> controller)
    : m_controller(std::move(controller))
{
}

DictationMenuState DictationShellBinding::menuState(const DictationState& state)
{
    switch (state.kind) {
    case DictationState::Kind::recording:
        return DictationMenuState::recording;
    case DictationState::Kind::error:
        return DictationMenuState::error;
    case DictationState::Kind::idle:
        return DictationMenuState::idle;
    case DictationState::Kind::transcribing:
        return DictationMenuState::transcribing;
    case DictationState::Kind::completed:
        return DictationMenuState::completed;
    }
    // The switch has no default, so a compiler that checks enumerations can point out a kind added
    // later; a value outside the enumeration ends here as idle.
    return DictationMenuState::idle;
}

DictationMenuState DictationShellBinding::state() const
{
    return menuState(m_controller->state());
}

void DictationShellBinding::handleAppTermination()
{
    m_controller->handleAppTermination();
}

void DictationShellBinding::setOnStateChanged(std::function<void(DictationMenuState)> onStateChanged)
{
    // An empty function is not wrapped: the lambda around it would count as set, and the first
    // state change would throw std::bad_function_call.
    if (!onStateChanged) {
        m_controller->onStateChanged = nullptr;
        return;
    }
    m_controller->onStateChanged = [onStateChanged = std::move(onStateChanged)](const DictationState& state) {
        onStateChanged(menuState(state));
    };
}

void DictationShellBinding::setOnOpenSavedRecording(std::function<void(const QUuid& entryID)> onOpenSavedRecording)
{
    m_controller->onOpenSavedRecording = std::move(onOpenSavedRecording);
}

std::unique_ptr<DictationShellBinding> makeDesktopDictation(AIServiceManager& ai, TextCaptureService& textCapture,
                                                           platform::FrontApplicationTracker& frontApplications)
{
    DirectDictationController::Dependencies dependencies;
    dependencies.store = &LibraryStore::shared();
    dependencies.settings = &SettingsManager::shared();
    // These are plain addresses, and the prewarm lambda below holds a reference, so the caller's
    // objects must stay alive as long as the controller uses them.
    dependencies.textCapture = &textCapture;
    dependencies.frontApplications = &frontApplications;
    dependencies.textModels = &ai;
    dependencies.cloudTranscriber = &ai;
    dependencies.onDeviceTranscriber = std::make_shared<RecognizerFileTranscriber>();
    dependencies.prewarm = [&ai](AIProvider provider) { return ai.prewarm(provider); };
    dependencies.microphone = std::make_unique<RecorderMicrophone>();
    dependencies.livePreview = LiveDictationPreview::Backends::desktop();
    // The callback returns nothing, so a failed launch ends in the log and the controller is not
    // told.
    dependencies.openMicrophoneSettings = [] {
        const auto opened = platform::DesktopSettingsLauncher().open(platform::DesktopSettingsPage::microphone);
        if (!opened)
            qCWarning(Logger::app(), "No microphone settings to open: %s", qUtf8Printable(opened.error()));
    };
    dependencies.removeStaleRecordings = [] { DictationRecorder::removeStaleRecordingsInBackground(); };
    return std::make_unique<DictationShellBinding>(
        std::make_unique<DirectDictationController>(std::move(dependencies)));
}

} // namespace kestrelink
