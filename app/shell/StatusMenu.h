#pragma once

#include "core/shell/StatusMenuModel.h"

#include <QKeySequence>

#include <functional>
#include <memory>

class QMenu;

namespace kestrelink {

// Turns the status menu's model into a menu. The menu is never edited: each change builds
// a new one.
namespace StatusMenu {

std::unique_ptr<QMenu> build(const QList<StatusMenuEntry>& entries,
                             const std::function<void(StatusMenuAction)>& trigger);

// The key sequence a menu shows for a key equivalent: Command reads as Super (Meta),
// Option as Alt.
QKeySequence keySequence(const MenuKeyEquivalent& equivalent);

// The desktop icon-theme name standing for a symbol name; empty when there is none.
QString themeIconName(const QString& symbol);

} // namespace StatusMenu

} // namespace kestrelink
