#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrelink::platform {

// Keys by their X keysyms: what the keyboard layout puts on a key, and how a keysym reads.

// The keysym the keyboard layout puts on an X keycode: its first layout's, unshifted, as the X
// server maps the key now (asked each time, so a layout changed meanwhile is followed). None
// without an X11 display, or for a key the layout leaves empty.
std::optional<quint32> layoutKeysym(quint32 xKeycode);

// How a key with `keysym` reads in a shortcut, as the desktop's own shortcut dialogs write it:
// the character it types, in capitals ("¥", "ロ"), or its keysym's name with spaces for
// underscores and without the "XF86" of the multimedia keys ("Print", "Henkan Mode",
// "AudioPlay"). None for no keysym.
std::optional<QString> keysymLabel(quint32 keysym);

// The keysym's name as X and GTK's accelerator parser spell it ("Print", "space", "KP_1").
QString keysymName(quint32 keysym);

// The name a key outside the stored table reads by, from the desktop's code of it: the label of
// the keysym the layout puts on it; none where it puts none.
std::optional<QString> layoutKeyName(quint32 xKeycode);

// The keysym standing for a stored key code: for a key of the table the keysym of what its
// label names ("k" for K, "Page_Down", "KP_1", "F5"), whatever the layout; for a key outside it
// (its X keycode counted from `Shortcut::rawKeyCodeBase`) the keysym the layout puts on it.
// None for a code of no key, or a key the layout leaves empty.
std::optional<quint32> keysymForKeyCode(quint32 keyCode);

} // namespace kestrelink::platform
