#pragma once

#include <functional>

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
// with what is chosen (setup's Continue under its cards), and never the choice itself. While
// `goesOn` says the choice cannot be chosen as it is (a provider without a key), Return presses
// the choice, as Space does.
void pressOnEnterInstead(QAbstractButton& choice, QAbstractButton& target, std::function<bool()> goesOn = {});

} // namespace kestrelink
