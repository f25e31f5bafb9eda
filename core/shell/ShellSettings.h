#pragma once

#include "core/shell/AccessibilityRecovery.h"
#include "core/shell/HotkeyChord.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace kestrelink {

// What the application shell reads and writes of the user's settings. The settings object
// of the application implements it; the shell never caches a value it reads here.
class ShellSettings : public RecoveryDefaults {
public:
    // False until the guided setup has been finished.
    virtual bool hasCompletedOnboarding() const = 0;
    // The assistant, ask-about-screen and dictation shortcuts ("hotkeyKeyCode"/"hotkeyModifiers",
    // "screenshotHotkeyKeyCode"/"screenshotHotkeyModifiers",
    // "dictationHotkeyKeyCode"/"dictationHotkeyModifiers").
    virtual HotkeyChord assistantShortcut() const = 0;
    virtual HotkeyChord screenshotShortcut() const = 0;
    virtual HotkeyChord dictationShortcut() const = 0;
    // The raw value stored under "appIconStyle", none while the user never chose one.
    virtual std::optional<QString> appIconStyle() const = 0;
    virtual void setAppIconStyle(const QString& rawValue) = 0;
    // A window's saved frame under its autosave name ("KestrelinkLibrary"), as written by
    // setWindowFrame; none when nothing was saved.
    virtual std::optional<QByteArray> windowFrame(const QString& autosaveName) const = 0;
    virtual void setWindowFrame(const QString& autosaveName, const QByteArray& frame) = 0;
    // Called after every change of a shortcut the menu shows (the "hotkeyChanged",
    // "screenshotHotkeyChanged" and "dictationHotkeyChanged" notifications).
    virtual void observeMenuShortcutChanges(std::function<void()> onChange) = 0;
};

} // namespace kestrelink
