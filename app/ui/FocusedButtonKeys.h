#pragma once

class QKeyEvent;
class QWidget;

namespace kestrelink {

// Return, or Enter on the keypad, presses the focused button inside `area` as Space does (Qt
// gives these keys to a dialog's default button, and a plain button outside a dialog ignores
// them). Held down, the key presses once. Returns whether the key was used; a key that reached
// `area` from anything else than an enabled button is left alone.
bool pressFocusedButtonOnEnter(const QWidget& area, const QKeyEvent& event);

} // namespace kestrelink
