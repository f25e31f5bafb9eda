#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// A global shortcut shown as a menu item's key equivalent: a lower-case key and the
// modifiers to show with it (Command as Meta, which X11 desktops call Super).
struct MenuKeyEquivalent {
    QString key;
    Qt::KeyboardModifiers modifiers;

    friend bool operator==(const MenuKeyEquivalent&, const MenuKeyEquivalent&) = default;
};

// None for an unset shortcut, an F-key, or a key whose label is not one plain character
// (letters, digits and the eleven punctuation keys).
std::optional<MenuKeyEquivalent> menuKeyEquivalent(quint32 keyCode, quint32 modifiers);

} // namespace kestrelink
