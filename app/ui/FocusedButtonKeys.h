#pragma once

class QAbstractButton;

namespace kestrelink {

// One Return rule for the whole program: Return, or Enter on the keypad, presses the focused
// enabled button as Space does, in every window, sheet and dialog. Qt would give these keys to
// a dialog's default button instead, and a plain button outside a dialog ignores them. Text
// fields that take Return keep it, since the rule only applies while a button has the focus.
// Held down, the key presses once. Called once, after the application object exists; later
// calls do nothing.
void pressFocusedButtonsOnEnter();

// The one exception: Return on a choice that goes on presses `target`, the button that goes on
// with what is chosen (setup's Continue under its cards), and never the choice itself.
void pressOnEnterInstead(QAbstractButton& choice, QAbstractButton& target);

} // namespace kestrelink
