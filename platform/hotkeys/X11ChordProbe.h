#pragma once

#include "core/shortcuts/Shortcut.h"

#include <optional>

struct _XDisplay;

namespace kestrelink::platform {

// The modifier bit Num Lock sits on in `display`'s keymap (Mod2 on common layouts).
quint16 x11NumLockMask(_XDisplay* display);

// Whether another X client (a program, the window manager) holds `shortcut` as a key grab on
// the root window: the server is asked by grabbing the chord for a moment over the toolkit's
// own connection, with and without the lock keys, as a registration would, and letting go at
// once. None without an X11 display or for a key the keyboard does not have.
std::optional<bool> chordHeldByAnotherClient(Shortcut shortcut);

// Sends what the toolkit's own connection has queued (a keyboard grab let go of) now, so that
// the server acts on it before a key pressed next reaches it.
void flushToolkitRequests();

} // namespace kestrelink::platform
