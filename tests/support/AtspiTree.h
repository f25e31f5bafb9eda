#pragma once

// The accessibility tree of another process, as an assistive tool walks it, and xdotool for
// the input a user gives: for tests that drive the real program.
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atspi/atspi.h>

#include <functional>
#include <utility>

namespace kestrelink::test {

inline bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// One node of the accessibility tree, released when dropped.
struct Node {
    AtspiAccessible* object = nullptr;
    Node() = default;
    explicit Node(AtspiAccessible* o) : object(o) {}
    Node(const Node& other) : object(other.object ? static_cast<AtspiAccessible*>(g_object_ref(other.object)) : nullptr) {}
    Node& operator=(Node other)
    {
        std::swap(object, other.object);
        return *this;
    }
    ~Node()
    {
        if (object)
            g_object_unref(object);
    }
    explicit operator bool() const { return object; }

    QString name() const
    {
        gchar* text = atspi_accessible_get_name(object, nullptr);
        const QString result = QString::fromUtf8(text ? text : "");
        g_free(text);
        return result;
    }
    AtspiRole role() const { return atspi_accessible_get_role(object, nullptr); }
    bool hasState(AtspiStateType state) const
    {
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        const bool has = states && atspi_state_set_contains(states, state);
        if (states)
            g_object_unref(states);
        return has;
    }
    // Runs the node's first action, as an assistive tool presses a button.
    bool press() const
    {
        AtspiAction* action = atspi_accessible_get_action_iface(object);
        if (!action)
            return false;
        const bool done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
        return done;
    }
    bool isSelectable() const { return hasState(ATSPI_STATE_SELECTABLE); }
    // Gives the control the keyboard focus, as an assistive tool moves it.
    bool grabFocus() const
    {
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (!component)
            return false;
        const bool done = atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
        return done;
    }
    Node parent() const { return Node(atspi_accessible_get_parent(object, nullptr)); }
    // Whether a node above this one has the role and name.
    bool isInside(AtspiRole role, const QString& name) const
    {
        for (Node up = parent(); up; up = up.parent()) {
            if (up.role() == role && up.name() == name)
                return true;
        }
        return false;
    }
    QList<Node> children() const
    {
        QList<Node> result;
        const gint count = atspi_accessible_get_child_count(object, nullptr);
        for (gint i = 0; i < count; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr))
                result.append(Node(child));
        }
        return result;
    }
    // Where the control is on the screen; empty when it has no place.
    QRect extents() const
    {
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (!component)
            return {};
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
        const QRect extents = rect ? QRect(rect->x, rect->y, rect->width, rect->height) : QRect();
        g_free(rect);
        g_object_unref(component);
        return extents;
    }
    QPoint centre() const
    {
        const QRect rect = extents();
        return rect.isNull() ? QPoint() : QPoint(rect.x() + rect.width() / 2, rect.y() + rect.height() / 2);
    }
};

// The controls that take the focus, in order, as a screen reader hears of them: the events the
// bus delivers while the test's event loop runs.
class FocusEvents {
public:
    FocusEvents()
        : m_listener(atspi_event_listener_new(&FocusEvents::heard, this, nullptr))
    {
        atspi_event_listener_register(m_listener, kind, nullptr);
    }
    ~FocusEvents()
    {
        atspi_event_listener_deregister(m_listener, kind, nullptr);
        g_object_unref(m_listener);
    }
    FocusEvents(const FocusEvents&) = delete;
    FocusEvents& operator=(const FocusEvents&) = delete;

    const QList<Node>& gained() const { return m_gained; }
    void clear() { m_gained.clear(); }
    // Whether the focus was last said to go to a control of this role and name.
    bool lastIs(AtspiRole role, const QString& name) const
    {
        return !m_gained.isEmpty() && m_gained.last().role() == role && m_gained.last().name() == name;
    }

private:
    static constexpr const char* kind = "object:state-changed:focused";

    static void heard(AtspiEvent* event, void* self)
    {
        if (event->detail1 == 1 && event->source)
            static_cast<FocusEvents*>(self)->m_gained.append(Node(static_cast<AtspiAccessible*>(g_object_ref(event->source))));
        g_boxed_free(atspi_event_get_type(), event);
    }

    AtspiEventListener* m_listener;
    QList<Node> m_gained;
};

inline QList<QByteArray> visibleWindowsOf(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(30000);
    return search.readAllStandardOutput().trimmed().split('\n');
}

inline Node applicationOf(qint64 pid)
{
    Node desktop(atspi_get_desktop(0));
    atspi_accessible_clear_cache(desktop.object);
    for (const Node& app : desktop.children()) {
        if (qint64(atspi_accessible_get_process_id(app.object, nullptr)) == pid)
            return app;
    }
    return {};
}

// The first node below `root` (depth first) that `matches`.
inline Node find(const Node& root, const std::function<bool(const Node&)>& matches, int depth = 0,
                 int maxDepth = 14)
{
    if (matches(root))
        return root;
    if (depth > maxDepth)
        return {};
    for (const Node& child : root.children()) {
        if (Node found = find(child, matches, depth + 1, maxDepth))
            return found;
    }
    return {};
}

// The showing node of the program with this name and role (any role: ATSPI_ROLE_INVALID).
inline Node findShowing(qint64 pid, AtspiRole role, const QString& name)
{
    const Node app = applicationOf(pid);
    if (!app)
        return {};
    return find(app, [&](const Node& node) {
        return (role == ATSPI_ROLE_INVALID || node.role() == role) && node.name() == name
            && node.hasState(ATSPI_STATE_SHOWING);
    });
}

// The rows of the library window's entry list, as their accessible names ("Title, Status").
inline QList<Node> libraryListRows(qint64 pid)
{
    const Node app = applicationOf(pid);
    if (!app)
        return {};
    const Node list = find(app, [](const Node& node) {
        return node.role() == ATSPI_ROLE_LIST && node.name() == QStringLiteral("Recent");
    });
    if (!list)
        return {};
    atspi_accessible_clear_cache(list.object);
    QList<Node> rows;
    for (const Node& child : list.children()) {
        if (child.isSelectable()) // day lines are not
            rows.append(child);
    }
    return rows;
}

} // namespace kestrelink::test
