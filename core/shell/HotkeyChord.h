#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

namespace kestrelink {

// A stored shortcut: a virtual key code in the stored key-code space (0xFFFFFFFF means none)
// and a modifier mask (Command 0x100, Shift 0x200, Option 0x800, Control 0x1000).
struct HotkeyChord {
    std::uint32_t keyCode = 0xFFFFFFFFu;
    std::uint32_t modifiers = 0;

    bool isSet() const { return keyCode != 0xFFFFFFFFu; }
    friend bool operator==(const HotkeyChord&, const HotkeyChord&) = default;
};

namespace HotkeyModifierMask {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
} // namespace HotkeyModifierMask

// What the menu needs of the key-code tables that the shortcut recorder owns: the label of
// a key code (none when the table has no label), whether it is a function key, and a whole
// shortcut as the recorder's field writes it ("Super+Shift+Page Down").
struct KeyLabelLookup {
    std::function<std::optional<QString>(std::uint32_t keyCode)> label;
    std::function<bool(std::uint32_t keyCode)> isFunctionKey;
    std::function<QString(std::uint32_t keyCode, std::uint32_t modifiers)> shortcutText;
};

} // namespace kestrelink
