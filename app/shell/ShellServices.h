#pragma once

#include "core/shell/HotkeyChord.h"
#include "core/shell/StatusMenuModel.h"

#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrelink {

class ShellSettings;
namespace platform {
class AccessibilityBus;
}

// The meeting coordinator as the shell uses it: its published state, its operations and
// the two closures the shell sets. Main thread only.
class ShellMeeting {
public:
    virtual ~ShellMeeting() = default;
    virtual std::optional<QUuid> recordingID() const = 0;
    virtual bool isPaused() const = 0;
    virtual bool isStarting() const = 0;
    virtual bool isStopping() const = 0;
    virtual bool hasError() const = 0;
    // Seconds recorded: the finished stretches plus the running one, if any.
    virtual double elapsedSeconds() const = 0;
    virtual void togglePause() = 0;
    // Starts recording `meeting` (a detected meeting, passed through unchanged); `done` runs
    // on the main thread once the start has finished or failed.
    virtual void start(bool systemAudio, const QVariant& meeting, std::function<void()> done) = 0;
    // Stops and saves the running recording; `done` runs on the main thread once saved.
    virtual void stop(bool transcribe, std::function<void()> done) = 0;
    virtual void checkMeetingEnd() = 0;
    virtual void setCanStart(std::function<bool()> canStart) = 0;
    virtual void setOnRecordingChanged(std::function<void()> onRecordingChanged) = 0;
};

// The meeting detector's closures and its start.
class ShellMeetingDetector {
public:
    virtual ~ShellMeetingDetector() = default;
    virtual void setIsBusy(std::function<bool()> isBusy) = 0;
    virtual void setOnStart(std::function<void(const QVariant& meeting)> onStart) = 0;
    virtual void setOnPoll(std::function<void()> onPoll) = 0;
    virtual void start() = 0;
};

// The dictation controller as the shell uses it.
class ShellDictation {
public:
    virtual ~ShellDictation() = default;
    virtual DictationMenuState state() const = 0;
    // Ends whatever runs because the program quits, keeping recorded audio. Returns at once.
    virtual void handleAppTermination() = 0;
    virtual void setOnStateChanged(std::function<void(DictationMenuState)> onStateChanged) = 0;
};

enum class ShellHotkey { assistant, dictation, screenshot };

// The global shortcuts' callbacks and their registration.
class ShellHotkeys {
public:
    virtual ~ShellHotkeys() = default;
    virtual void setCallback(ShellHotkey hotkey, std::function<void()> callback) = 0;
    virtual void registerAll() = 0;
};

// The collaborators the application delegate wires together. Any of them may be missing
// while its part of the program is not built; the delegate then logs that the feature is
// not available and carries on.
struct ShellServices {
    ShellSettings* settings = nullptr;
    // The key-code tables of the shortcut recorder, for the menu's key equivalents.
    KeyLabelLookup keyLabels;

    // Created on first use and then kept by the delegate.
    std::function<std::unique_ptr<ShellMeeting>()> makeMeetingCoordinator;
    std::function<std::unique_ptr<ShellDictation>()> makeDictationController;

    ShellMeetingDetector* meetingDetector = nullptr;
    ShellHotkeys* hotkeys = nullptr;

    // The library window (created once and kept) and the guided-setup window (built anew
    // each time it is shown); each returns a new top-level widget the delegate owns.
    std::function<QWidget*()> makeLibraryWindow;
    std::function<QWidget*(std::function<void()> onComplete)> makeOnboardingWindow;
    // Switches the library window between the library and the settings pages.
    std::function<void(bool showingSettings)> setLibraryShowsSettings;
    // Closes the notch panel at once when it shows something other than the dictation status.
    std::function<void()> closeTransientNotchSurface;

    // The actions behind the shortcuts and the menu.
    std::function<void()> toggleAssistant;
    std::function<void()> toggleScreenshotAssistant;
    std::function<void()> toggleDirectDictation;

    // Loads the API keys on the key store's own queue; returns at once.
    std::function<void()> preloadKeys;
    // Brings the cloud library controller into being.
    std::function<void()> startCloudLibrary;

    platform::AccessibilityBus* accessibilityBus = nullptr;
};

} // namespace kestrelink
