#pragma once

#include <QKeySequence>
#include <QList>
#include <QStringList>

namespace kestrelink::platform {

// A menu item's shortcut as the DBusMenu protocol carries it to a desktop panel: for each key
// press its modifiers ("Super", "Control", "Alt", "Shift") and then its key by its X keysym
// name ("k", "space", "apostrophe", "Return", "F5"), the names GTK's accelerator parser reads.
// (Qt's own export writes Qt's key names, "Space" and "'", which such panels reject.) A press
// whose key has no keysym leaves the whole shortcut out: empty.
QList<QStringList> dbusMenuShortcut(const QKeySequence& sequence);

} // namespace kestrelink::platform
