/*
 * Plays the desktop panel's part of the tray protocol over the session bus. The watcher collects
 * the services that register with it, on its own connection and thread, and a mutex guards the
 * list that the test's thread reads. The host works in the thread that created it and goes from
 * the item's Menu property to the menu's path, then reads the layout and sends clicks by item id.
 * Failures along that path come back as nullopt, an empty value or false rather than as test
 * failures.
 */
#include "tests/shell/FakeStatusNotifierHost.h"

#include "tests/support/TestHelpers.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMutexLocker>

#include <QDateTime>

namespace kestrelink::test {

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
// Numbers the connection names. connectToBus returns the existing connection for a name already in
// use, so two hosts sharing one would lose it when the first is destroyed. It is a plain int, so
// hosts must not be created from several threads at once.
int connections = 0;

// Reads a layout node in its wire order: id, property map, then an array of children. Each child
// is wrapped in a variant that holds another such node, hence the recursion; a leaf has an empty
// array and ends it.
ExportedMenuItem readItem(const QDBusArgument& argument)
{
    ExportedMenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children << readItem(qvariant_cast<QDBusArgument>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

} // namespace

QList<QStringList> ExportedMenuItem::shortcut() const
{
    QList<QStringList> presses;
    const QVariant value = properties.value(QStringLiteral("shortcut"));
    // An item without a shortcut lacks the property, so there is no argument to read.
    if (!value.isValid())
        return presses;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    argument.beginArray();
    while (!argument.atEnd()) {
        QStringList press;
        argument >> press;
        presses << press;
    }
    argument.endArray();
    return presses;
}

// The class info sets the interface name that callers address; without it Qt would derive one from
// the class name. The object has no parent, which moveToThread requires, so the watcher deletes it
// by hand.
class FakeStatusNotifierWatcher::Service : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Constant, so a program that asks before showing its icon finds a host although none has
    // registered.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        // Called directly from the test's thread and, for property reads over the bus, in the
        // watcher's thread.
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        // The test's host reads the list; a panel would be told by a signal.
        QMutexLocker lock(&m_mutex);
        // Kept as received and in order of arrival; a service that registers twice is listed
        // twice.
        m_items << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : m_service(new Service)
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               QStringLiteral("fake-status-notifier-watcher"));
    // The object is registered before the name, so whoever sees the name appear can already call
    // it. A failed step skips the rest and leaves m_registered false, for instance when another
    // watcher owns the name.
    m_registered = connection.isConnected()
        && connection.registerObject(watcherPath, m_service,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        && connection.registerService(watcherName);
    // Calls reach the object in the thread it lives in: from now on, that of the watcher.
    m_service->moveToThread(&m_thread);
    m_thread.start();
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    // Teardown order matters: leave the bus first so that no new calls come in, then stop the
    // thread and wait for it, and only then delete the object that lived there.
    QDBusConnection connection(QStringLiteral("fake-status-notifier-watcher"));
    connection.unregisterService(watcherName);
    connection.unregisterObject(watcherPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-status-notifier-watcher"));
    m_thread.quit();
    m_thread.wait();
    delete m_service;
}

QStringList FakeStatusNotifierWatcher::items() const
{
    return m_service->items();
}

FakeStatusNotifierHost::FakeStatusNotifierHost(QString itemService)
    : m_service(std::move(itemService))
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("fake-status-notifier-host-%1").arg(++connections)))
{
}

FakeStatusNotifierHost::FakeStatusNotifierHost(QString service, const QString& menuPath)
    : FakeStatusNotifierHost(std::move(service))
{
    // With the path set beforehand, menuPath() never asks for an item. Layout updates are counted
    // from here on, while the other constructor leaves subscribing to the first successful
    // menuPath().
    m_path = menuPath;
    m_connection.connect(m_service, m_path, menuInterface, QStringLiteral("LayoutUpdated"), this,
                         SLOT(layoutUpdated(uint,int)));
}

FakeStatusNotifierHost::~FakeStatusNotifierHost()
{
    // Dropping m_connection alone would not close it, since Qt keeps named connections open until
    // they are disconnected by name.
    QDBusConnection::disconnectFromBus(m_connection.name());
}

std::optional<QDBusMessage> FakeStatusNotifierHost::call(QDBusMessage message)
{
    // The bus timeout and the wait below are both one minute. A timeout and an error reply give
    // the same nullopt, so callers cannot tell them apart.
    QDBusPendingCall pending = m_connection.asyncCall(message, 60000);
    if (!waitUntil([&] { return pending.isFinished(); }, 60s))
        return std::nullopt;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

std::optional<QVariant> FakeStatusNotifierHost::itemProperty(const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(m_service, QStringLiteral("/StatusNotifierItem"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const std::optional<QDBusMessage> reply = call(get);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    // Get wraps its result in a variant, which is taken off here. A compound value such as the
    // icon list is still a QDBusArgument that the caller has to read.
    return qvariant_cast<QDBusVariant>(reply->arguments().first()).variant();
}

QList<QSize> FakeStatusNotifierHost::iconSizes()
{
    QList<QSize> sizes;
    const std::optional<QVariant> value = itemProperty(QStringLiteral("IconPixmap"));
    if (!value)
        return sizes;
    // a(iiay): each size with its ARGB32 pixels.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(*value);
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
        // Four bytes per pixel: a 22 by 22 icon must carry 1936 bytes, and an entry of another
        // length is left out. The cast widens the product before it can overflow an int.
        if (pixels.size() == qsizetype(width) * height * 4)
            sizes << QSize(width, height);
    }
    argument.endArray();
    return sizes;
}

QString FakeStatusNotifierHost::menuPath()
{
    // The early return also keeps the subscription below to a single one, so an update is not
    // counted twice. After a failed read nothing is stored and the next call asks again.
    if (!m_path.isEmpty())
        return m_path;
    const std::optional<QVariant> value = itemProperty(QStringLiteral("Menu"));
    if (!value)
        return {};
    m_path = qvariant_cast<QDBusObjectPath>(*value).path();
    if (!m_path.isEmpty())
        m_connection.connect(m_service, m_path, menuInterface, QStringLiteral("LayoutUpdated"), this,
                             SLOT(layoutUpdated(uint,int)));
    return m_path;
}

std::optional<QList<ExportedMenuItem>> FakeStatusNotifierHost::readMenu()
{
    const QString path = menuPath();
    if (path.isEmpty())
        return std::nullopt;
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(m_service, path, menuInterface,
                                                             QStringLiteral("AboutToShow"));
    // Item 0 is the root of the menu. Only the success of the call matters; the answer about a
    // needed update is ignored because the layout is fetched anyway.
    aboutToShow << 0;
    if (!call(aboutToShow))
        return std::nullopt;
    QDBusMessage getLayout = QDBusMessage::createMethodCall(m_service, path, menuInterface,
                                                           QStringLiteral("GetLayout"));
    // From the root, with depth -1 for all levels and an empty name list for all properties.
    getLayout << 0 << -1 << QStringList();
    const std::optional<QDBusMessage> reply = call(getLayout);
    if (!reply || reply->arguments().size() != 2)
        return std::nullopt;
    // The reply holds a revision and then the root node. The root is dropped, so an empty list
    // means a menu without items, while nullopt means that it could not be read.
    return readItem(qvariant_cast<QDBusArgument>(reply->arguments().at(1))).children;
}

std::optional<ExportedMenuItem> FakeStatusNotifierHost::item(const QString& label)
{
    // Reads the menu afresh on each call, so ids and states are current. Submenus are not
    // searched, and the label must match exactly as sent.
    const std::optional<QList<ExportedMenuItem>> menu = readMenu();
    if (!menu)
        return std::nullopt;
    for (const ExportedMenuItem& entry : *menu) {
        if (entry.label() == label)
            return entry;
    }
    return std::nullopt;
}

bool FakeStatusNotifierHost::click(const QString& label)
{
    const std::optional<ExportedMenuItem> target = item(label);
    if (!target)
        return false;
    // item() has gone through menuPath(), so m_path is filled by now.
    QDBusMessage event = QDBusMessage::createMethodCall(m_service, m_path, menuInterface, QStringLiteral("Event"));
    // The argument types form the call's signature: the data must travel as a variant, not as a
    // bare int, and the time as an unsigned 32-bit number, hence the wrapping and the cast.
    event << target->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
          << uint(QDateTime::currentSecsSinceEpoch());
    return call(event).has_value();
}

void FakeStatusNotifierHost::layoutUpdated(uint, int)
{
    // Counts signals only, whatever their revision or parent. They are delivered by this thread's
    // event loop, so a test must let it run before reading the count.
    ++m_layoutUpdates;
}

} // namespace kestrelink::test

#include "FakeStatusNotifierHost.moc"
