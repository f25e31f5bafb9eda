#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace kestrelink {

// The three global shortcuts. The raw value is also the identifier the hot key is
// registered under.
enum class RegisteredHotkey : quint32 {
    assistant = 1,
    dictation = 2,
    screenshot = 3,
};

// Every kind, in the order in which they are registered (a later kind loses a clash).
inline constexpr std::array<RegisteredHotkey, 3> allRegisteredHotkeys{
    RegisteredHotkey::assistant, RegisteredHotkey::dictation, RegisteredHotkey::screenshot};

// Accepts 1, 2 and 3 only.
std::optional<RegisteredHotkey> registeredHotkeyFromRawValue(quint32 rawValue);

// The name used in log lines.
QString logName(RegisteredHotkey kind);

} // namespace kestrelink
