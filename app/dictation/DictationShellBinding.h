#pragma once

#include "app/dictation/DirectDictationController.h"
#include "app/shell/ShellServices.h"

#include <memory>

namespace kestrelink {

class AIServiceManager;
class TextCaptureService;

// The dictation controller as the shell sees it: its state in the menu's terms, the quit
// hook and the state callback.
class DictationShellBinding final : public ShellDictation {
public:
    explicit DictationShellBinding(std::unique_ptr<DirectDictationController> controller);

    DirectDictationController& controller() { return *m_controller; }

    DictationMenuState state() const override;
    void handleAppTermination() override;
    void setOnStateChanged(std::function<void(DictationMenuState)> onStateChanged) override;
    void setOnOpenSavedRecording(std::function<void(const QUuid& entryID)> onOpenSavedRecording) override;

    static DictationMenuState menuState(const DictationState& state);

private:
    std::unique_ptr<DirectDictationController> m_controller;
};

// The controller of the running program: the shared library and settings, this desktop's
// microphone, captions and recognizer, and the given AI layer and text capture.
std::unique_ptr<DictationShellBinding> makeDesktopDictation(AIServiceManager& ai, TextCaptureService& textCapture,
                                                           platform::FrontApplicationTracker& frontApplications);

} // namespace kestrelink
