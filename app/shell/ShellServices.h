#pragma once

#include "core/shell/HotkeyChord.h"
#include "core/shell/StatusMenuModel.h"

#include <QObject>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrelink {

class LibraryNavigation;
class ShellSettings;
namespace platform {
class AccessibilityBus;
}

// The meeting coordinator as the shell and the library window use it: its published state,
// its operations and the two closures the shell sets. Main thread only.
class ShellMeeting : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ShellMeeting() override = default;

    virtual std::optional<QUuid> recordingID() const = 0;
    virtual bool isPaused() const = 0;
    virtual bool isStarting() const = 0;
    virtual bool isStopping() const = 0;
    // The entry being transcribed or processed now, and that work's progress line
    // ("Preparing audio…"); none and empty while idle.
    virtual std::optional<QUuid> processingID() const = 0;
    virtual QString progress() const = 0;
    // The last failure for the user to read. The library window shows it in its alert and
    // clears it when dismissed, and puts its own failures (a failed move to the Trash) here.
    virtual std::optional<QString> error() const = 0;
    virtual void setError(const std::optional<QString>& error) = 0;
    // Seconds recorded: the finished stretches plus the running one, if any.
    virtual double elapsedSeconds() const = 0;
    virtual void togglePause() = 0;
    // Starts recording `meeting` (a detected meeting, passed through unchanged); `done` runs
    // on the main thread once the start has finished or failed.
    virtual void start(bool systemAudio, const QVariant& meeting, std::function<void()> done) = 0;
    // Stops and saves the running recording; `done` runs on the main thread once saved.
    virtual void stop(bool transcribe, std::function<void()> done) = 0;
    // The program ends: a running recording is stopped and saved before this returns.
    virtual void handleAppTermination() = 0;
    // Transcribes (again) the saved audio of a library entry, meeting or dictation; the
    // outcome goes into the entry and into this object's own state.
    virtual void transcribe(const QUuid& entryID) = 0;
    // Meeting notes: writes AI notes for a transcribed entry with `instructions` (the sections
    // of its note template and the user's standing instructions). They become the notes when
    // the entry has none, else a suggested version to review. Does nothing while another job
    // runs; progress and failures go into this object's state.
    virtual void writeNotes(const QUuid& entryID, const QString& instructions) = 0;
    virtual void checkMeetingEnd() = 0;
    virtual void setCanStart(std::function<bool()> canStart) = 0;
    virtual void setOnRecordingChanged(std::function<void()> onRecordingChanged) = 0;

Q_SIGNALS:
    // Any of the state above changed.
    void changed();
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
    // What the status's "Open saved recording" does with the dictation's library entry.
    virtual void setOnOpenSavedRecording(std::function<void(const QUuid& entryID)> onOpenSavedRecording) = 0;
};

enum class ShellHotkey { assistant, dictation, screenshot };

// The global shortcuts' callbacks and their registration.
class ShellHotkeys {
public:
    virtual ~ShellHotkeys() = default;
    virtual void setCallback(ShellHotkey hotkey, std::function<void()> callback) = 0;
    virtual void registerAll() = 0;
};

// What the delegate hands the library window it has made: the objects it owns for the whole
// run and the window's two actions.
struct LibraryWindowContext {
    LibraryNavigation* navigation = nullptr;
    // None while meeting recording is not available.
    ShellMeeting* meeting = nullptr;
    std::function<void()> openSettings;
    std::function<void()> startDictation;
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
    std::function<QWidget*(const LibraryWindowContext& context)> makeLibraryWindow;
    std::function<QWidget*(std::function<void()> onComplete)> makeOnboardingWindow;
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
