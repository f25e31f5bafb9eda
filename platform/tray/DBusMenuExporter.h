#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QMenu>
#include <QObject>
#include <QPointer>

class QAction;

namespace kestrelink::platform {

// Exports a flat menu over the DBusMenu protocol (com.canonical.dbusmenu), from which
// desktop panels draw a status-notifier item's menu themselves. The menu stays the model:
// its items are read when a panel asks, every change of them is announced as a new layout
// (which every panel follows), and a panel's click triggers the item as a click in the menu
// does. Shortcuts are written with the key names panels parse (`dbusMenuShortcut`); an item's
// label is its text before a tab, the text a menu shows after the tab being its shortcut's.
class DBusMenuExporter : public QObject {
    Q_OBJECT
public:
    // An item may carry its shortcut in the protocol's form under this property (a
    // QList<QStringList>, as `dbusMenuShortcut` writes it), for a key a QKeySequence cannot
    // name; the panel gets it in place of the item's key sequence.
    static constexpr const char* shortcutProperty = "dbusMenuShortcut";

    explicit DBusMenuExporter(QMenu& menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // Puts the menu at `path` on `connection`, in place of anything registered there, and
    // announces it as a new layout; false when the connection refused it.
    bool exportAt(QDBusConnection connection, const QString& path);

    QMenu* menu() const { return m_menu; }
    // The item a panel knows by `id` (0 is the menu itself, so never an item).
    QAction* item(int id) const;
    int idOf(QAction* item);
    uint revision() const { return m_revision; }

Q_SIGNALS:
    void layoutChanged(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void announceLayout();

    QPointer<QMenu> m_menu;
    QHash<QAction*, int> m_ids;
    QHash<int, QPointer<QAction>> m_items;
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_announcing = false;
};

} // namespace kestrelink::platform
