#pragma once

class QMenu;

namespace kestrelink {

// A menu opened without the pointer (Space on its button, or an assistive tool's press) starts
// on its first item, as a menu bar's menu does from the keyboard: the keyboard and a screen
// reader are inside it at once. When it closes, the screen reader is told where the focus is
// again, which Qt leaves unsaid when the focus goes back to the control that opened the menu.
void moveFocusIntoMenuWhenOpened(QMenu& menu);

} // namespace kestrelink
