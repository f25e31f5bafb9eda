#pragma once

#include <QtGlobal>

#include <optional>
#include <span>
#include <utility>

namespace kestrelink::platform {

// The one translation between stored key codes (macOS virtual key codes) and X keycodes,
// by the key's physical position: an X keycode is the kernel's evdev code plus 8. Keys
// outside the table (Henkan, Print, Pause, Menu…) are stored as their X keycode counted from
// `Shortcut::rawKeyCodeBase`, so that they are recorded and grabbed all the same.

// Every (stored key code, X keycode) pair of the table; keys outside it are not listed.
std::span<const std::pair<quint16, quint8>> keyCodeTable();

std::optional<quint8> xKeycodeForKeyCode(quint32 keyCode);
std::optional<quint32> keyCodeForXKeycode(quint32 xKeycode);

// X modifier state bits, as the core protocol numbers them.
namespace XModifier {
inline constexpr quint16 shift = 1 << 0;
inline constexpr quint16 lock = 1 << 1;
inline constexpr quint16 control = 1 << 2;
inline constexpr quint16 mod1 = 1 << 3; // Alt
inline constexpr quint16 mod2 = 1 << 4; // usually Num Lock
inline constexpr quint16 mod4 = 1 << 6; // Super
} // namespace XModifier

// Command is Super (Mod4), Option is Alt (Mod1), Control and Shift are themselves.
quint16 xModifiersForCarbon(quint32 carbonModifiers);
// The reverse; lock states and other modifiers are dropped.
quint32 carbonModifiersForX(quint16 xState);

} // namespace kestrelink::platform
