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

// A stored shortcut (a stored key code and a Carbon modifier mask) in the same form, for every
// key a shortcut field records: a key of the table by the keysym of what its label names
// ("Page_Down", "KP_1", "F5"), a key outside the table by the keysym the keyboard layout puts
// on it ("Print", "Henkan_Mode"). Empty for no key, or a key the layout gives no keysym.
QList<QStringList> dbusMenuShortcut(quint32 keyCode, quint32 carbonModifiers);

} // namespace kestrelink::platform
