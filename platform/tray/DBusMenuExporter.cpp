/*
 * Publishes a QMenu on D-Bus as a com.canonical.dbusmenu object, so that a panel can draw it and
 * send clicks back. The exporter watches the menu through an event filter, gives its actions
 * numeric ids and announces changes; the adaptor answers the panel's calls by reading the actions
 * afresh. Layouts go out as structures whose stream operators define the wire format, which needs
 * the types registered before the object is exported. A change in the menu raises the revision and
 * sends LayoutUpdated, on which a panel can fetch the layout again; a click comes in as Event and
 * triggers the action.
 */
#include "platform/tray/DBusMenuExporter.h"

#include "platform/tray/DBusMenuShortcut.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QTimer>

namespace kestrelink::platform {

// An item and its children as GetLayout answers: (ia{sv}av).
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// An item's properties as GetGroupProperties answers: (ia{sv}).
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// Properties an item no longer has: (ias).
struct DBusMenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};

// One event of EventGroup: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

} // namespace kestrelink::platform

Q_DECLARE_METATYPE(kestrelink::platform::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(kestrelink::platform::DBusMenuItemProperties)
Q_DECLARE_METATYPE(kestrelink::platform::DBusMenuItemRemovedProperties)
Q_DECLARE_METATYPE(kestrelink::platform::DBusMenuEvent)

namespace kestrelink::platform {

using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuItemRemovedPropertiesList = QList<DBusMenuItemRemovedProperties>;
using DBusMenuEventList = QList<DBusMenuEvent>;

// A D-Bus signature cannot refer to itself, so the children travel as an array of variants, each
// holding another item of the same structure. Marshalling such a variant calls this operator again
// for the child.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children << qdbus_cast<DBusMenuLayoutItem>(child.variant());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemRemovedProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemRemovedProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

// The static's initialiser runs once, however many exporters are made. QtDBus can only marshal a
// custom type it has been told of, and the lists count as types of their own beside their
// elements.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemRemovedProperties>();
        qDBusRegisterMetaType<DBusMenuItemRemovedPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<QList<QStringList>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The protocol marks the menu's access key with an underscore where Qt writes an ampersand. A
// menu shows the text after a tab as the item's shortcut; the protocol has a property of its own
// for that.
QString dbusMenuLabel(const QString& text)
{
    // With no tab, indexOf gives -1 and left(-1) returns the whole text. So "&Quit\tCtrl+Q" is cut
    // to "&Quit" and leaves as "_Quit".
    QString label = text.left(text.indexOf(QLatin1Char('\t')));
    const qsizetype at = label.indexOf(QLatin1Char('&'));
    if (at < 0 || at == label.size() - 1)
        return label;
    label[at] = QLatin1Char('_');
    return label;
}

// Every property the item has that differs from the protocol's default.
QVariantMap propertiesOf(const QAction& item)
{
    QVariantMap properties;
    if (item.isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), dbusMenuLabel(item.text()));
        const QIcon icon = item.icon();
        // A themed icon goes by name, so the panel can pick its own picture; one without a name is
        // sent as the PNG bytes of a pixmap requested at 16 pixels.
        if (!icon.name().isEmpty()) {
            properties.insert(QStringLiteral("icon-name"), icon.name());
        } else if (!icon.isNull()) {
            QBuffer png;
            png.open(QIODevice::WriteOnly);
            icon.pixmap(16).save(&png, "PNG");
            properties.insert(QStringLiteral("icon-data"), png.data());
        }
        // A shortcut carried in the property wins over the action's own, even when it is an empty
        // list: the item then shows none.
        const QVariant carried = item.property(DBusMenuExporter::shortcutProperty);
        const QList<QStringList> shortcut = carried.isValid() ? carried.value<QList<QStringList>>()
                                                              : dbusMenuShortcut(item.shortcut());
        if (!shortcut.isEmpty())
            properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcut));
        if (item.isCheckable()) {
            // A QAction has no radio kind of its own; membership in an exclusive group is what
            // makes it one here.
            const bool radio = item.actionGroup() && item.actionGroup()->isExclusive();
            properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), item.isChecked() ? 1 : 0);
        }
    }
    // Both properties default to true in the protocol, so only false is sent. This applies to
    // separators too.
    if (!item.isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    if (!item.isVisible())
        properties.insert(QStringLiteral("visible"), false);
    return properties;
}

// An empty list of names asks for all properties, as the protocol has it; names the item has no
// entry for are left out.
QVariantMap only(const QVariantMap& properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString& name : names) {
        if (properties.contains(name))
            kept.insert(name, properties.value(name));
    }
    return kept;
}

} // namespace

// QtDBus builds the interface from this class's slots, signals and properties, so their names and
// parameter types are the protocol: renaming one breaks the panels that use it. The exporter is
// the adaptor's parent and deletes it, so the reference to it stays good for the adaptor's life.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenuExporter& exporter)
        : QDBusAbstractAdaptor(&exporter)
        , m_exporter(exporter)
    {
        // An adaptor's signals are sent on the bus for the object it is attached to, so this link
        // is what carries a menu change to the panels.
        connect(&exporter, &DBusMenuExporter::layoutChanged, this, &DBusMenuAdaptor::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const
    {
        return m_exporter.menu() && m_exporter.menu()->layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                                               : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // QtDBus answers with the return value first and the non-const reference after it: revision,
    // then layout. Only id 0, the menu itself, gets children, and one level of them: depth 0
    // leaves them out, while -1, 1 and 5 all give the same list. An id that is not known comes
    // back with no properties.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   kestrelink::platform::DBusMenuLayoutItem& layout)
    {
        layout = DBusMenuLayoutItem{};
        layout.id = parentId;
        QMenu* menu = m_exporter.menu();
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            if (menu && recursionDepth != 0) {
                for (QAction* item : menu->actions()) {
                    DBusMenuLayoutItem child;
                    // An action gets its id the first time a layout lists it; until then no call
                    // can name it.
                    child.id = m_exporter.idOf(item);
                    child.properties = only(propertiesOf(*item), propertyNames);
                    layout.children << child;
                }
            }
        } else if (QAction* item = m_exporter.item(parentId)) {
            layout.properties = only(propertiesOf(*item), propertyNames);
        }
        return m_exporter.revision();
    }

    QList<kestrelink::platform::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                                           const QStringList& propertyNames)
    {
        QList<DBusMenuItemProperties> found;
        for (const int id : ids) {
            if (QAction* item = m_exporter.item(id))
                found << DBusMenuItemProperties{id, only(propertiesOf(*item), propertyNames)};
        }
        return found;
    }

    QDBusVariant GetProperty(int id, const QString& name)
    {
        QAction* item = m_exporter.item(id);
        return QDBusVariant(item ? propertiesOf(*item).value(name) : QVariant());
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint)
    {
        QAction* item = m_exporter.item(id);
        // A panel may still show an older layout, so the item can be gone or disabled by the time
        // the event comes.
        if (!item || !item->isEnabled())
            return;
        // Answered first: the item may open a window, or end the program.
        if (eventId == QLatin1String("clicked")) {
            // The zero timer fires once control is back in the event loop; with the item as its
            // context, it is dropped if the item is destroyed before that.
            QTimer::singleShot(0, item, [target = QPointer<QAction>(item)] {
                if (target)
                    target->trigger();
            });
        } else if (eventId == QLatin1String("hovered")) {
            item->hover();
        }
    }

    QList<int> EventGroup(const QList<kestrelink::platform::DBusMenuEvent>& events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent& event : events) {
            // Id 0 stands for the menu itself, so it is not reported as unknown.
            if (event.id != 0 && !m_exporter.item(event.id))
                unknown << event.id;
            else
                Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // The layout is announced whenever it changes, so a panel never has to be asked to wait.
    bool AboutToShow(int) { return false; }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
    {
        idErrors.clear();
        for (const int id : ids) {
            if (id != 0 && !m_exporter.item(id))
                idErrors << id;
        }
        // An empty list says that no menu has to be fetched again before it is shown; the unknown
        // ids go out as the second result.
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<kestrelink::platform::DBusMenuItemProperties>& updatedProps,
                                const QList<kestrelink::platform::DBusMenuItemRemovedProperties>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter& m_exporter;
};

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QObject* parent)
    : QObject(parent)
    , m_menu(&menu)
{
    registerTypes();
    // Owned by the exporter: what the connection exports of it.
    new DBusMenuAdaptor(*this);
    menu.installEventFilter(this);
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (m_menu)
        m_menu->removeEventFilter(this);
}

bool DBusMenuExporter::exportAt(QDBusConnection connection, const QString& path)
{
    // Asking again for the same path changes nothing and announces nothing. Otherwise the path is
    // cleared first, because registerObject fails on a path that is taken.
    if (connection.objectRegisteredAt(path) == this)
        return true;
    connection.unregisterObject(path);
    if (!connection.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return false;
    // A panel may have read what was there before.
    announceLayout();
    return true;
}

QAction* DBusMenuExporter::item(int id) const
{
    return m_items.value(id).data();
}

// Ids only count up and are not given out twice, so an id a panel remembers cannot come to mean
// another item. The two maps are inverses and must change together: m_ids leads from action to id,
// m_items from id to action.
int DBusMenuExporter::idOf(QAction* item)
{
    const auto known = m_ids.constFind(item);
    if (known != m_ids.constEnd())
        return *known;
    const int id = m_nextId++;
    m_ids.insert(item, id);
    m_items.insert(id, item);
    return id;
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menu) {
        switch (event->type()) {
        case QEvent::ActionRemoved: {
            auto* item = static_cast<QActionEvent*>(event)->action();
            // A later action allocated at the same address would inherit the old id if its entry
            // stayed.
            m_items.remove(m_ids.take(item));
            announceLayout();
            break;
        }
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
            announceLayout();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::announceLayout()
{
    // A rebuilt menu changes many items at once: one announcement for them all.
    if (m_announcing)
        return;
    m_announcing = true;
    // Five actions added in one turn of the event loop give one timer and raise the revision by 1.
    // The flag is cleared before the signal, so a change made by a receiver schedules an
    // announcement of its own.
    QTimer::singleShot(0, this, [this] {
        m_announcing = false;
        ++m_revision;
        // Parent 0 marks the whole menu as changed, not one item's branch.
        Q_EMIT layoutChanged(m_revision, 0);
    });
}

} // namespace kestrelink::platform

#include "DBusMenuExporter.moc"
