#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <optional>

namespace kestrelink::test {

// One item of a menu read over DBusMenu, as a tray host sees it.
struct ExportedMenuItem {
    int id = 0;
    QVariantMap properties;
    QList<ExportedMenuItem> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    bool isSeparator() const { return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"); }
    bool isEnabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    // The key presses of the item's shortcut, each its modifiers then its key; empty for none.
    QList<QStringList> shortcut() const;
};

// The watcher of the status-notifier protocol, as a desktop panel runs it: it announces that a
// host draws items, and keeps the items that register. It answers on a connection and a
// thread of its own, so the program's synchronous questions to it are answered while the
// test's thread waits.
class FakeStatusNotifierWatcher {
public:
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    bool isRegistered() const { return m_registered; }
    QStringList items() const;

private:
    class Service;
    QThread m_thread;
    Service* m_service;
    bool m_registered = false;
};

// The host's side of a panel: reads an item's menu and clicks its items, the way the panel
// does when the user opens the menu. Every call is asynchronous and waited for with the event
// loop running, since the item answers from this thread.
class FakeStatusNotifierHost : public QObject {
    Q_OBJECT
public:
    explicit FakeStatusNotifierHost(QString itemService);
    // A host of a menu exported at `menuPath` by `service`, whatever item it belongs to.
    FakeStatusNotifierHost(QString service, const QString& menuPath);
    ~FakeStatusNotifierHost() override;

    // The object path of the item's menu; empty when the item names none.
    QString menuPath();
    // The sizes of the item's icon; none when it has no pixmap or does not answer.
    QList<QSize> iconSizes();
    // The menu's top-level items after AboutToShow, as the panel asks before drawing it.
    std::optional<QList<ExportedMenuItem>> readMenu();
    // The first item whose label is `label`.
    std::optional<ExportedMenuItem> item(const QString& label);
    // Sends a click on the item with this label; false when the menu has no such item.
    bool click(const QString& label);
    int layoutUpdates() const { return m_layoutUpdates; }

private Q_SLOTS:
    void layoutUpdated(uint revision, int parent);

private:
    std::optional<QDBusMessage> call(QDBusMessage message);
    std::optional<QVariant> itemProperty(const QString& name);

    QString m_service;
    QString m_path;
    QDBusConnection m_connection;
    int m_layoutUpdates = 0;
};

} // namespace kestrelink::test
