#pragma once

// The accessibility tree of a running program, as an assistive tool sees it, and xdotool to
// act on its windows: for the suites that drive the real program. Link PkgConfig::ATSPI.
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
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

// Starts the program with `home` as its home folder and its widgets on the accessibility bus;
// false when it does not start.
inline bool startOnAccessibilityBus(QProcess& program, const QString& binary, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(binary, {});
    return program.waitForStarted(10000);
}

inline QList<QByteArray> visibleWindowsOf(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(5000);
    return search.readAllStandardOutput().trimmed().split('\n');
}

// One node of the accessibility tree, released when dropped.
struct AtspiNode {
    AtspiAccessible* object = nullptr;
    AtspiNode() = default;
    explicit AtspiNode(AtspiAccessible* o) : object(o) {}
    AtspiNode(const AtspiNode& other)
        : object(other.object ? static_cast<AtspiAccessible*>(g_object_ref(other.object)) : nullptr)
    {
    }
    AtspiNode& operator=(AtspiNode other)
    {
        std::swap(object, other.object);
        return *this;
    }
    ~AtspiNode()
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
    bool isSelectable() const { return hasState(ATSPI_STATE_SELECTABLE); }
    bool isShowing() const { return hasState(ATSPI_STATE_SHOWING); }
    QList<AtspiNode> children() const
    {
        QList<AtspiNode> result;
        const gint count = atspi_accessible_get_child_count(object, nullptr);
        for (gint i = 0; i < count; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr))
                result.append(AtspiNode(child));
        }
        return result;
    }
    QPoint centre() const
    {
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (!component)
            return {};
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
        const QPoint point = rect ? QPoint(rect->x + rect->width / 2, rect->y + rect->height / 2) : QPoint();
        g_free(rect);
        g_object_unref(component);
        return point;
    }
    // Runs the node's first action (a button's press, a check box's toggle).
    bool press() const
    {
        AtspiAction* action = atspi_accessible_get_action_iface(object);
        if (!action)
            return false;
        const bool done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
        return done;
    }
};

inline AtspiNode applicationOf(qint64 pid)
{
    AtspiNode desktop(atspi_get_desktop(0));
    atspi_accessible_clear_cache(desktop.object);
    for (const AtspiNode& app : desktop.children()) {
        if (qint64(atspi_accessible_get_process_id(app.object, nullptr)) == pid)
            return app;
    }
    return {};
}

// The first node below `root` (depth first) that `matches`.
inline AtspiNode findNode(const AtspiNode& root, const std::function<bool(const AtspiNode&)>& matches,
                          int depth = 0)
{
    if (matches(root))
        return root;
    if (depth > 16)
        return {};
    for (const AtspiNode& child : root.children()) {
        if (AtspiNode found = findNode(child, matches, depth + 1))
            return found;
    }
    return {};
}

// The showing node of the program with this name and role (any role: ATSPI_ROLE_INVALID).
inline AtspiNode findShowing(qint64 pid, AtspiRole role, const QString& name)
{
    const AtspiNode app = applicationOf(pid);
    if (!app)
        return {};
    return findNode(app, [&](const AtspiNode& node) {
        return (role == ATSPI_ROLE_INVALID || node.role() == role) && node.name() == name && node.isShowing();
    });
}

// The rows of the library window's entry list, as their accessible names ("Title, Status").
inline QList<AtspiNode> libraryListRows(qint64 pid)
{
    const AtspiNode app = applicationOf(pid);
    if (!app)
        return {};
    const AtspiNode list = findNode(app, [](const AtspiNode& node) {
        return node.role() == ATSPI_ROLE_LIST && node.name() == QStringLiteral("Recent");
    });
    if (!list)
        return {};
    atspi_accessible_clear_cache(list.object);
    QList<AtspiNode> rows;
    for (const AtspiNode& child : list.children()) {
        if (child.isSelectable()) // day lines are not
            rows.append(child);
    }
    return rows;
}

} // namespace kestrelink::test
