#pragma once

#include <QObject>

#include <functional>

namespace kestrelink {

class AssistantPresenter;
class NotchPanelController;
class ScreenCaptureOutcome;
class ScreenCaptureService;
class TextCaptureService;
namespace platform {
class AccessibilityReader;
}

// Ask about the screen: the user drags out a region, and the assistant panel opens on the
// picture. A second press ends the selection, or closes the panel at once.
// Main thread only.
class ScreenshotAssistantPresenter : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AssistantPresenter& assistant;
        ScreenCaptureService& screenCapture;
        TextCaptureService& textCapture;
        platform::AccessibilityReader& accessibility;
        NotchPanelController& notchPanel;
    };

    struct Hooks {
        std::function<bool()> hasCompletedOnboarding;
        std::function<void()> showOnboardingWindow;
        std::function<bool()> isDictationIdle;
        // The modal explanation of a refused screen capture; the desktop's by default.
        std::function<void()> showScreenRecordingPermissionAlert;
        // The short alert sound of a failed capture; the desktop's by default.
        std::function<void()> beep;
    };

    ScreenshotAssistantPresenter(Dependencies dependencies, Hooks hooks, QObject* parent = nullptr);

    // The shortcut and the tray menu's "Ask About Screen…".
    void toggleScreenshotAssistant();

    static void showScreenRecordingPermissionAlert();

private:
    void runScreenCapture();
    void handleOutcome(const ScreenCaptureOutcome& outcome);

    Dependencies m_deps;
    Hooks m_hooks;
};

} // namespace kestrelink
