#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

namespace kestrelink::test {

// A DBusMenu item's shortcut as a GTK-based panel (Xfce's, GNOME's tray extension) reads it,
// the way libdbusmenu-gtk does: "Control", "Alt", "Shift" and "Super" are modifiers, and the
// other token goes to GTK's own accelerator parser. Only the first key press counts.
struct PanelShortcut {
    QString key;         // GTK's name of the key it parsed ("space"); empty when GTK rejected it
    QString character;   // what that key types; empty for a key that types nothing (F5)
    QStringList modifiers; // the modifiers, in the order Control, Alt, Shift, Super

    bool operator==(const PanelShortcut&) const = default;
};

inline void PrintTo(const PanelShortcut& shortcut, std::ostream* out)
{
    *out << "{key \"" << shortcut.key.toStdString() << "\", typing \"" << shortcut.character.toStdString()
         << "\", with " << shortcut.modifiers.join(u'+').toStdString() << "}";
}

// Every shortcut read by the real GTK 3 accelerator parser (through python3-gi and GTK's
// introspection data); none when GTK could not be run.
std::optional<QList<PanelShortcut>> readAsGtkPanel(const QList<QList<QStringList>>& shortcuts);

} // namespace kestrelink::test
