#pragma once

#include "core/shortcuts/Shortcut.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrelink {

// The key-code vocabulary used wherever a shortcut is shown or judged. Key codes are the
// stored (macOS virtual) codes; the texts read like Linux shortcuts.

// The twenty F-keys, F1 to F20.
const QSet<quint16>& functionKeyCodes();

// Keys that are modifiers alone (54 to 63): never a shortcut's key.
const QSet<quint16>& modifierKeyCodes();

// Every key a shortcut can have, with its label: the 108 keys of the keyboard's table but the
// modifiers. A code that is not in the table has none.
const QHash<quint32, QString>& keyCodeLabels();
std::optional<QString> keyLabel(quint32 keyCode);

// The name the desktop's keyboard layout gives a key outside the table, asked by the desktop's
// own code of the key (the stored code less `Shortcut::rawKeyCodeBase`); none for a key the
// layout leaves unnamed. The program installs its desktop's at start-up; gives back the one it
// replaces.
using LayoutKeyNames = std::function<std::optional<QString>(quint32 desktopKeyCode)>;
LayoutKeyNames setLayoutKeyNames(LayoutKeyNames names);

// The modifiers present in `modifiers` ("Ctrl", "Alt", "Super", "Shift", in that order),
// then the key: its label, or "Key " and the code for a code without one (never left out); a
// key outside the stored table reads as the layout names it ("Print", "Henkan Mode"), or as
// "Key " and the desktop's own code of it where the layout gives it no name.
QStringList shortcutParts(quint32 keyCode, quint32 modifiers);

// The parts joined with "+": "Ctrl+Alt+Space", "Super+Shift+2", "F13".
QString shortcutText(quint32 keyCode, quint32 modifiers);

// The text shown for a stored shortcut: "Not Set" without one, else its modifiers and key as
// `shortcutText` writes them ("Super+Page Up", "Ctrl+Print", "Super+Key 127").
QString shortcutDisplayText(quint32 keyCode, quint32 modifiers);

// Carbon mask of keyboard modifiers: Super gives Command, Alt gives Option, Ctrl gives
// Control, Shift gives Shift; every other flag (keypad, group switch) is dropped.
quint32 carbonModifiers(Qt::KeyboardModifiers modifiers);

// Whether a key press makes a usable global shortcut: it needs Super or Ctrl, unless the
// key is an F-key. Shift and Alt alone are not enough.
bool isAcceptableShortcut(quint32 keyCode, quint32 modifiers);

} // namespace kestrelink
