#pragma once

#include "core/shell/StatusMenuModel.h"

#include <QKeySequence>

class QAction;
class QMenu;

namespace kestrelink {

// Turns the status menu's model into the tray's menu. The tray keeps one menu for its whole
// life: a status-notifier host draws the menu from what the menu exports, and follows the
// changes of that menu only, never a replacement.
namespace StatusMenu {

// Makes `menu` show `entries`, with new items in place of the ones it had. The old items are
// deleted later, so the item whose action caused the change is not deleted under its own
// signal.
void update(QMenu& menu, const QList<StatusMenuEntry>& entries);

// What an item of such a menu does; none for a separator, a status line or a foreign action.
StatusMenuAction actionOf(const QAction* item);

// Whether an entry's key equivalent works wherever the focus is. The others belong to the
// library window and do nothing while the tray's menu is open, so the menu does not show them.
bool hasGlobalShortcut(StatusMenuAction action);

// The key sequence an item carries for a key equivalent: Command reads as Super (Meta),
// Option as Alt. What the menu shows beside a global shortcut's item is the entry's whole
// shortcut text.
QKeySequence keySequence(const MenuKeyEquivalent& equivalent);

// The desktop icon-theme name standing for a symbol name; empty when there is none.
QString themeIconName(const QString& symbol);

} // namespace StatusMenu

} // namespace kestrelink
