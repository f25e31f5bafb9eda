/*
 * Publishes a tray icon on a session bus connection of its own and keeps it registered with the
 * desktop's status-notifier watcher. The constructor prepares the connection, names and adaptor;
 * start() then exports the objects and sets off a chain of asynchronous calls, each begun by the
 * answer to the one before: take the bus name, follow the watcher, ask for a host, register. The
 * adaptor holds no state and reads icon and tooltip from the item when a panel asks. The setters
 * store a value and emit a signal, which the adaptor passes on to the bus.
 */
#include "platform/tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QtEndian>

#include <functional>

namespace kestrelink::platform {

// One size of the icon as the protocol carries it: (iiay), ARGB32 in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes, rows from top to bottom with no padding.
    QByteArray bytes;
};

// The tooltip: (sa(iiay)ss), an icon name, icon pixmaps, a title and a longer text.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierPixmap> pixmaps;
    QString title;
    QString text;
};

} // namespace kestrelink::platform

// The macro specialises a Qt template and has to stand at global scope, so the namespace is closed
// before it and opened again after.
Q_DECLARE_METATYPE(kestrelink::platform::StatusNotifierPixmap)
Q_DECLARE_METATYPE(kestrelink::platform::StatusNotifierToolTip)

namespace kestrelink::platform {

using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

// The order of the fields written here is the wire signature, so it must stay the same as in the
// reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip)
{
    argument.beginStructure();
    // The pixmap list goes through the pixmap operator above, which gives the nested a(iiay).
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
constexpr uint doNotQueue = 0x4;
constexpr uint primaryOwner = 1;
// Numbers the items of this process, so that two of them get different connection and bus names.
int items = 0;

void registerTypes()
{
    // The static initialiser runs once, however many items are built. QtDBus cannot marshal the
    // adaptor's pixmap and tooltip properties until their types are registered.
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    Q_UNUSED(registered);
}

StatusNotifierPixmaps pixmapsOf(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{argb.width(), argb.height(), {}};
    // Widened before multiplying, so the product is not computed in int. A 22 by 22 icon takes
    // 1936 bytes.
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    // An ARGB32 pixel is a host-order integer, 0xAARRGGBB, so on a little-endian machine its bytes
    // lie in reverse. The swap puts alpha first: opaque red, 0xFFFF0000, is sent as FF FF 00 00.
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return {pixmap};
}

} // namespace

// The item's face on the bus. It is a child of the item, which is how ExportAdaptors finds it, and
// so the item also deletes it. The property names and the slot and signal signatures are the D-Bus
// interface itself; renaming one breaks the panels that use it.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(kestrelink::platform::StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(kestrelink::platform::StatusNotifierPixmaps OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(kestrelink::platform::StatusNotifierPixmaps AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(kestrelink::platform::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem& item)
        : QDBusAbstractAdaptor(&item)
        , m_item(item)
    {
        // Neither bus signal carries a value: a panel told of a change reads the property again,
        // and gets what the item holds then.
        connect(&item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
        connect(&item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString noName() const { return {}; }
    // Converted anew on each read; a null image gives an empty list.
    StatusNotifierPixmaps iconPixmap() const { return pixmapsOf(m_item.image()); }
    StatusNotifierPixmaps noPixmap() const { return {}; }
    StatusNotifierToolTip toolTip() const { return {{}, {}, m_item.toolTip(), {}}; }
    // A click on the icon opens the menu, as the right click does.
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(StatusNotifierItem::menuPath); }

public Q_SLOTS:
    // Both calls end in the same signal, for a panel that leaves opening the menu to the program.
    void ContextMenu(int x, int y) { Q_EMIT m_item.menuRequested(QPoint(x, y)); }
    void Activate(int x, int y) { Q_EMIT m_item.menuRequested(QPoint(x, y)); }
    // Present though empty, so that a panel calling it gets a normal reply and not an
    // unknown-method error.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem& m_item;
};

const QString StatusNotifierItem::menuPath = QStringLiteral("/MenuBar");

// The connection is private to this item, so closing it gives up this item's name and nothing
// else. m_connection is declared before m_service, so ++items runs before the service name reads
// the count: the first item of process 4242 becomes org.kde.StatusNotifierItem-4242-1. Nothing is
// exported until start().
StatusNotifierItem::StatusNotifierItem(QMenu& menu, QObject* parent)
    : QObject(parent)
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("kestrelink-status-notifier-item-%1").arg(++items)))
    , m_service(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(items))
    , m_exporter(menu)
{
    registerTypes();
    new StatusNotifierItemAdaptor(*this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // The name goes with the connection: the watcher forgets the item, and the panel its icon.
    m_connection.unregisterObject(itemPath);
    m_connection.unregisterObject(menuPath);
    // Removes the connection from Qt's table of names; it closes once the QDBusConnection copies
    // still held are gone.
    QDBusConnection::disconnectFromBus(m_connection.name());
}

void StatusNotifierItem::start()
{
    // Without a session bus the item stays unregistered and no signal tells of it.
    if (!m_connection.isConnected() || m_named)
        return;
    // Both objects are exported before the name is requested, so whoever finds the name can
    // already read the item and its menu.
    if (!m_connection.registerObject(itemPath, this, QDBusConnection::ExportAdaptors)
        || !m_exporter.exportAt(m_connection, menuPath))
        return;
    requestName();
}

void StatusNotifierItem::requestName()
{
    QDBusMessage request = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("RequestName"));
    // With this flag a name owned by someone else is refused at once, instead of being granted at
    // some later time.
    request << m_service << doNotQueue;
    callAsync(request, [this](const QDBusMessage& reply) {
        // value(0) of an empty reply is an invalid variant that reads as 0, so it counts as a
        // refusal too. After a refusal the watcher is not followed.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toUInt() != primaryOwner)
            return;
        m_named = true;
        followWatcher();
    });
}

void StatusNotifierItem::followWatcher()
{
    // Followed before the first question, so that a watcher starting in between is not missed.
    m_watcher = new QDBusServiceWatcher(watcherService, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                // An empty new owner means the watcher left the bus. If another owner takes over
                // directly, the item registers again while m_registered keeps its value.
                if (owner.isEmpty())
                    setRegistered(false);
                else
                    askWhetherAHostRuns();
            });
    // A watcher whose panel starts drawing items after it said none did.
    m_connection.connect(watcherService, watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                         this, SLOT(registerWithWatcher()));
    // The service watcher reports changes of owner, so a watcher that is already running has to be
    // asked for.
    askWhetherAHostRuns();
}

void StatusNotifierItem::askWhetherAHostRuns()
{
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
    get << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    // Properties.Get wraps its result in a variant, so the bool is unpacked from a QDBusVariant.
    callAsync(get, [this](const QDBusMessage& reply) {
        // No watcher yet: its arrival is followed.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        // A watcher without a host draws nothing: the icon stays where it is until one comes.
        if (qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool())
            registerWithWatcher();
    });
}

// A slot because the D-Bus signal connection finds it by name through SLOT(). The host answer and
// that signal may both lead here; setRegistered() ignores the repeated result.
void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage registration = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherInterface,
                                                              QStringLiteral("RegisterStatusNotifierItem"));
    registration << m_service;
    callAsync(registration, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            setRegistered(true);
    });
}

void StatusNotifierItem::setRegistered(bool registered)
{
    if (m_registered == registered)
        return;
    // Stored before the signal, so a listener calling isRegistered() sees the new value.
    m_registered = registered;
    Q_EMIT registeredChanged(registered);
}

void StatusNotifierItem::callAsync(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered)
{
    // The pending call is a child of the item and the item is the connection's context, so a reply
    // arriving after the item is gone does not run a callback holding its pointer. Error replies
    // and timeouts come through here as well, which is why the callbacks check the message type.
    auto* pending = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [answered = std::move(answered)](QDBusPendingCallWatcher* call) {
                // Deleted later because this runs inside the object's own signal, and its reply is
                // still read on the next line.
                call->deleteLater();
                answered(call->reply());
            });
}

void StatusNotifierItem::setIcon(const QImage& image)
{
    // Unlike the tooltip, images are not compared: each call announces a new icon, even for the
    // same image.
    m_image = image;
    Q_EMIT iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    if (m_toolTip == text)
        return;
    m_toolTip = text;
    Q_EMIT toolTipChanged();
}

} // namespace kestrelink::platform

#include "StatusNotifierItem.moc"
