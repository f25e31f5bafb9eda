/*
 * Asks GTK itself how it reads each shortcut by running a Python script in a child process: the
 * shortcuts go in as JSON on standard input, and the answers come back as JSON on standard output
 * and become PanelShortcut values. The call blocks until the child has ended. A child that does
 * not start, does not end cleanly or gives another number of answers yields no list at all, not a
 * partial one.
 */
#include "tests/shell/GtkPanelShortcuts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace kestrelink::test {

namespace {

// Reads a JSON list of shortcuts (each a list of presses, each a list of tokens) and writes,
// for each, GTK's key name, the character it types and the modifiers.
constexpr const char* parser = R"(
import json, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
masks = [("Control", Gdk.ModifierType.CONTROL_MASK), ("Alt", Gdk.ModifierType.MOD1_MASK),
         ("Shift", Gdk.ModifierType.SHIFT_MASK), ("Super", Gdk.ModifierType.SUPER_MASK)]
read = []
for shortcut in json.load(sys.stdin):
    key, mask = 0, 0
    for token in (shortcut[0] if shortcut else []):
        named = [m for name, m in masks if name == token]
        if named:
            mask |= named[0]
        else:
            key, _ = Gtk.accelerator_parse(token)
    typed = Gdk.keyval_to_unicode(key) if key else 0
    read.append({"key": Gdk.keyval_name(key) if key else "",
                 "character": chr(typed) if typed >= 0x20 else "",
                 "modifiers": [name for name, m in masks if mask & m]})
json.dump(read, sys.stdout)
)";

} // namespace

std::optional<QList<PanelShortcut>> readAsGtkPanel(const QList<QList<QStringList>>& shortcuts)
{
    QJsonArray input;
    for (const QList<QStringList>& shortcut : shortcuts) {
        QJsonArray presses;
        for (const QStringList& press : shortcut)
            presses.append(QJsonArray::fromStringList(press));
        input.append(presses);
    }
    QProcess python;
    // Debian's interpreter, which python3-gi belongs to, whatever else PATH offers first.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(parser)});
    if (!python.waitForStarted(10000))
        return std::nullopt;
    python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    // The script's json.load reads to the end of its input, so without this close it would wait
    // until the time limit below ran out.
    python.closeWriteChannel();
    // An exception in the script, such as a failed import of gi, ends Python with a non-zero exit
    // code.
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return std::nullopt;
    const QJsonArray output = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // Answers belong to shortcuts by position, so the counts must agree. Output that is not JSON
    // gives an empty array and is caught here, unless no shortcut was asked about.
    if (output.size() != shortcuts.size())
        return std::nullopt;
    QList<PanelShortcut> read;
    for (const QJsonValue& value : output) {
        const QJsonObject shortcut = value.toObject();
        QStringList modifiers;
        for (const QJsonValue& modifier : shortcut.value(QStringLiteral("modifiers")).toArray())
            modifiers << modifier.toString();
        read << PanelShortcut{shortcut.value(QStringLiteral("key")).toString(),
                              shortcut.value(QStringLiteral("character")).toString(), modifiers};
    }
    return read;
}

} // namespace kestrelink::test
