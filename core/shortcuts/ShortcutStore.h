#pragma once

#include "core/shortcuts/RegisteredHotkey.h"
#include "core/shortcuts/Shortcut.h"

#include <QObject>

namespace kestrelink {

// What the hotkey service and the shortcut recorder need of the settings: the three stored
// shortcuts and the named notifications around them. The settings object provides it; the
// mapping to its keys and notification names is:
//   assistant  -> "hotkeyKeyCode" / "hotkeyModifiers", "hotkeyChanged"
//   dictation  -> "dictationHotkeyKeyCode" / "dictationHotkeyModifiers", "dictationHotkeyChanged"
//   screenshot -> "screenshotHotkeyKeyCode" / "screenshotHotkeyModifiers", "screenshotHotkeyChanged"
//   recording  -> "hotkeyRecordingStarted" / "hotkeyRecordingEnded"
// Everything lives on the main thread and every signal is delivered synchronously, so a
// changed shortcut is registered before the next event is handled.
class ShortcutStore : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ShortcutStore() override = default;

    virtual Shortcut shortcut(RegisteredHotkey kind) const = 0;

    // Stores key code and modifiers together and then emits `shortcutChanged` once.
    virtual void setShortcut(RegisteredHotkey kind, Shortcut shortcut) = 0;

    // Post the recording notifications to every observer (including this store's own
    // `recordingStarted` / `recordingEnded` signals).
    virtual void postRecordingStarted() = 0;
    virtual void postRecordingEnded() = 0;

Q_SIGNALS:
    void shortcutChanged(kestrelink::RegisteredHotkey kind);
    void recordingStarted();
    void recordingEnded();
};

} // namespace kestrelink
