/*
 * Replaces the services around the shell with objects held in memory, so that tests can run it
 * without real settings, hotkeys or a login item. Their state is public: a test sets fields before
 * the shell reads them, looks at counters and logs afterwards, and calls the stored callbacks
 * itself to play the service's part. A callback field is empty until its setter has run, and
 * calling it before that throws.
 */
#pragma once

#include "app/shell/ShellServices.h"
#include "core/shell/ShellSettings.h"
#include "platform/accessibility/AccessibilityBus.h"
#include "platform/loginitem/LoginItem.h"
#include "tests/support/FakeMeetingCoordinator.h"

#include <QStringList>

#include <atomic>
#include <map>

namespace kestrelink::test {

// Settings held in memory, with a log of what the shell wrote.
class FakeSettings : public ShellSettings {
public:
    bool onboardingDone = false;
    HotkeyChord assistant;
    HotkeyChord screenshot;
    HotkeyChord dictation;
    std::optional<QString> iconStyle;
    // A second write to the same key replaces the first, so these maps show the last value and not
    // the number of writes.
    std::map<QString, bool> bools;
    std::map<QString, QString> strings;
    std::map<QString, QByteArray> frames;
    // Holds only the observer set last. Changing a shortcut field does not call it; a test does
    // that itself.
    std::function<void()> shortcutObserver;

    bool hasCompletedOnboarding() const override { return onboardingDone; }
    HotkeyChord assistantShortcut() const override { return assistant; }
    HotkeyChord screenshotShortcut() const override { return screenshot; }
    HotkeyChord dictationShortcut() const override { return dictation; }
    std::optional<QString> appIconStyle() const override { return iconStyle; }
    void setAppIconStyle(const QString& raw) override { iconStyle = raw; }
    std::optional<QByteArray> windowFrame(const QString& name) const override;
    void setWindowFrame(const QString& name, const QByteArray& frame) override { frames[name] = frame; }
    void observeMenuShortcutChanges(std::function<void()> onChange) override { shortcutObserver = std::move(onChange); }
    bool boolValue(const QString& key) const override;
    void setBool(const QString& key, bool value) override { bools[key] = value; }
    std::optional<QString> stringValue(const QString& key) const override;
    void setString(const QString& key, const QString& value) override { strings[key] = value; }
};

using FakeMeeting = FakeMeetingCoordinator;

class FakeDictation : public ShellDictation {
public:
    DictationMenuState current = DictationMenuState::idle;
    int terminations = 0;
    std::function<void(DictationMenuState)> onStateChanged;
    std::function<void(const QUuid&)> onOpenSavedRecording;

    DictationMenuState state() const override { return current; }
    void handleAppTermination() override { ++terminations; }
    void setOnStateChanged(std::function<void(DictationMenuState)> fn) override { onStateChanged = std::move(fn); }
    void setOnOpenSavedRecording(std::function<void(const QUuid&)> fn) override { onOpenSavedRecording = std::move(fn); }
    // Stores the state before it calls back, so that a callback asking state() gets the new one.
    // It calls back even when the state is the same as before.
    void changeState(DictationMenuState state)
    {
        current = state;
        if (onStateChanged)
            onStateChanged(state);
    }
};

// Detects nothing by itself: start() is only counted, and a test reports a meeting by calling
// onStart.
class FakeDetector : public ShellMeetingDetector {
public:
    std::function<bool()> isBusy;
    std::function<void(const QVariant&)> onStart;
    std::function<void()> onPoll;
    int starts = 0;

    void setIsBusy(std::function<bool()> fn) override { isBusy = std::move(fn); }
    void setOnStart(std::function<void(const QVariant&)> fn) override { onStart = std::move(fn); }
    void setOnPoll(std::function<void()> fn) override { onPoll = std::move(fn); }
    void start() override { ++starts; }
};

// Grabs no keys: registerAll() is only counted, and a test presses a hotkey by calling its entry
// in callbacks.
class FakeHotkeys : public ShellHotkeys {
public:
    std::map<ShellHotkey, std::function<void()>> callbacks;
    int registrations = 0;

    void setCallback(ShellHotkey hotkey, std::function<void()> callback) override { callbacks[hotkey] = std::move(callback); }
    void registerAll() override { ++registrations; }
};

class FakeAccessibilityBus : public platform::AccessibilityBus {
public:
    // Atomic, so that a test may change it while another thread calls isTrusted().
    std::atomic<bool> trusted{false};

    bool isTrusted() override { return trusted; }
};

class FakeLoginItem : public platform::LoginItem {
public:
    Status current = Status::notRegistered;
    // What a register call leaves behind, and whether it fails.
    Status afterRegister = Status::enabled;
    bool failRegister = false;
    // A refused call leaves current as it was.
    bool failUnregister = false;
    QStringList calls;

    Status status() const override { return current; }
    std::expected<void, QString> registerItem() override;
    std::expected<void, QString> unregisterItem() override;
};

// A library or setup window stand-in that the delegate shows and hides.
QWidget* makePlainWindow(const QString& name);

} // namespace kestrelink::test
