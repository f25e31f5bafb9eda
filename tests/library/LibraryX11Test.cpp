// The real program on a fixture library, driven as a user would: xdotool types into the
// search field, right-clicks a row and picks "Move to Trash". Rows are found where the
// accessibility bus says they are, as an assistive tool would find them.
#include "core/common/UuidText.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryViewFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPoint>
#include <QProcessEnvironment>

#include <atspi/atspi.h>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Kind = LibraryEntry::Kind;

bool xdotool(const QStringList& arguments)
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
    bool isSelectable() const
    {
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        const bool selectable = states && atspi_state_set_contains(states, ATSPI_STATE_SELECTABLE);
        if (states)
            g_object_unref(states);
        return selectable;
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
};

QList<QByteArray> visibleWindowsOf(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(5000);
    return search.readAllStandardOutput().trimmed().split('\n');
}

Node applicationOf(qint64 pid)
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
Node find(const Node& root, const std::function<bool(const Node&)>& matches, int depth = 0)
{
    if (matches(root))
        return root;
    if (depth > 14)
        return {};
    for (const Node& child : root.children()) {
        if (Node found = find(child, matches, depth + 1))
            return found;
    }
    return {};
}

// The rows of the entry list, as their accessible names ("Title, Status").
QList<Node> listRows(qint64 pid)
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

class LibraryAppTest : public test::XdgTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(atspi_init() >= 0, true);
        UserDefaults defaults(QStringLiteral("com.kestrelink.app"));
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
        // Three ready meetings; only the oldest says "zebra".
        entries = {test::entryOn(Kind::meeting, QStringLiteral("Alpha review"), 800000000.0),
                   test::entryOn(Kind::meeting, QStringLiteral("Bravo planning"), 799990000.0),
                   test::entryOn(Kind::meeting, QStringLiteral("Charlie sync"), 799980000.0,
                                 QStringLiteral("[00:00]\nWe stopped at the zebra crossing."))};
        library = QDir(xdg.dataHome()).filePath(QStringLiteral("Kestrelink/Library"));
        ASSERT_TRUE(test::writeAll(QDir(library).filePath(QStringLiteral("library.json")), *LibraryEntry::listToJson(entries)));
        for (const LibraryEntry& entry : entries)
            ASSERT_TRUE(test::writeAll(QDir(library).filePath(uuidText(entry.id) + QStringLiteral("/notes.txt")), "kept"));
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            app.waitForFinished(10000);
        }
    }

    void start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), xdg.root());
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(KESTRELINK_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    QList<LibraryEntry> entries;
    QString library;
    QProcess app;
};

TEST_F(LibraryAppTest, SearchRightClickAndMoveToTrash)
{
    start();
    QList<Node> rows;
    ASSERT_TRUE(test::waitUntil([&] { return (rows = listRows(app.processId())).size() == 3; }, 30s))
        << "the library window lists the three meetings";
    EXPECT_EQ(rows.first().name(), "Alpha review, Ready");

    // The search field has the focus when the window opens.
    QByteArray window;
    ASSERT_TRUE(test::waitUntil([&] {
        window = visibleWindowsOf(app.processId()).value(0);
        return !window.isEmpty();
    }, 20s));
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("ZEBRA")}));
    ASSERT_TRUE(test::waitUntil([&] { return (rows = listRows(app.processId())).size() == 1; }, 10s));
    ASSERT_EQ(rows.first().name(), "Charlie sync, Ready");

    const QPoint row = rows.first().centre();
    const qsizetype windowsBefore = visibleWindowsOf(app.processId()).size();
    ASSERT_FALSE(row.isNull());
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(row.x()), QString::number(row.y()),
                         QStringLiteral("click"), QStringLiteral("3")}));
    // The menu holds one item for a ready entry; popup menus are not on the accessibility
    // bus, so the keyboard picks it.
    ASSERT_TRUE(test::waitUntil([&] { return visibleWindowsOf(app.processId()).size() > windowsBefore; }, 10s));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Down"),
                         QStringLiteral("Return")}));

    const QString trashed = QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files/") + uuidText(entries[2].id));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(trashed + QStringLiteral("/entry.json")).isFile(); }, 10s));
    EXPECT_TRUE(QFileInfo(trashed + QStringLiteral("/notes.txt")).isFile());
    const auto onDisk = LibraryEntry::listFromJson(test::readAll(QDir(library).filePath(QStringLiteral("library.json"))));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(*onDisk, (QList<LibraryEntry>{entries[0], entries[1]}));
    EXPECT_TRUE(QFileInfo(QDir(library).filePath(uuidText(entries[0].id))).isDir());

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
}

} // namespace
} // namespace kestrelink
