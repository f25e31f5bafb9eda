#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kestrelink::test {

// A desktop notification server on the session bus, over a connection of its own, that owns
// `org.freedesktop.Notifications` only while it exists. It records what it is asked and
// answers with the capabilities the test gives it; `invoke` is the user clicking a button.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")})
        : m_capabilities(std::move(capabilities))
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))
    {
        m_connection.registerObject(path(), this, QDBusConnection::ExportAllSlots);
        m_owned = m_connection.registerService(service());
    }
    ~FakeNotificationServer() override
    {
        m_connection.unregisterService(service());
        m_connection.unregisterObject(path());
        QDBusConnection::disconnectFromBus(connectionName());
    }

    bool isRegistered() const { return m_owned; }
    // When set, every Notify fails with an error.
    bool failNotify = false;

    QList<Notification> notifications;
    QList<uint> closed;

    // The user clicks `action` of the notification `id`; the server then closes it.
    void invoke(uint id, const QString& action)
    {
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
        emitSignal(QStringLiteral("NotificationClosed"), {id, 2u});
    }

    // The notification `id` goes without an answer: it expired (1), the user dismissed it (2)
    // or the server closed it for a reason of its own (4).
    void end(uint id, uint reason) { emitSignal(QStringLiteral("NotificationClosed"), {id, reason}); }

public Q_SLOTS:
    QStringList GetCapabilities() { return m_capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int, const QDBusMessage& message)
    {
        if (failNotify) {
            message.setDelayedReply(true);
            m_connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")));
            return 0;
        }
        const uint id = replacesId ? replacesId : ++m_lastId;
        notifications.append({id, appName, replacesId, summary, body, actions, hints});
        return id;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
        emitSignal(QStringLiteral("NotificationClosed"), {id, 3u});
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("rig");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

private:
    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString connectionName() { return QStringLiteral("fake-notification-server"); }

    void emitSignal(const QString& name, const QVariantList& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), service(), name);
        signal.setArguments(arguments);
        m_connection.send(signal);
    }

    QStringList m_capabilities;
    QDBusConnection m_connection;
    bool m_owned = false;
    uint m_lastId = 0;
};

} // namespace kestrelink::test
