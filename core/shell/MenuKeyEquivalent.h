#pragma once

#include "core/shell/HotkeyChord.h"

#include <QChar>

#include <optional>

namespace kestrelink {

// A key equivalent shown next to a menu item: one lower-case ASCII character (a space for the
// Space key) and the modifiers of the shortcut it stands for.
struct MenuKeyEquivalent {
    enum Modifier : unsigned {
        command = 1u << 0,
        shift = 1u << 1,
        option = 1u << 2,
        control = 1u << 3,
    };

    QChar key;
    unsigned modifiers = 0;

    friend bool operator==(const MenuKeyEquivalent&, const MenuKeyEquivalent&) = default;
};

// The one-character key equivalent of a stored shortcut, or none when the shortcut is unset, a
// function key, or a key whose label is not a single plain character. The Space key, labelled by
// its name, has its character. A menu shows more than this beside a global shortcut's item: the
// whole shortcut as its field writes it, for every key (`StatusMenuEntry::shortcutText`).
std::optional<MenuKeyEquivalent> menuKeyEquivalent(std::uint32_t keyCode, std::uint32_t modifiers,
                                                   const KeyLabelLookup& labels);

} // namespace kestrelink
