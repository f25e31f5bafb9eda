// The real program on a fixture library, driven as a user would: xdotool types into the
// search field, right-clicks a row and picks "Move to Trash". Rows are found where the
// accessibility bus says they are, as an assistive tool would find them.
#include "core/common/UuidText.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryViewFixtures.h"
#include "tests/support/AtspiTree.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPoint>

#include <atspi/atspi.h>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Kind = LibraryEntry::Kind;

QList<Node> listRows(qint64 pid)
{
    return libraryListRows(pid);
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
    void start() { ASSERT_TRUE(app.start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root())); }

    QList<LibraryEntry> entries;
    QString library;
    RunningProgram app;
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
    // The index is written on its own turn, maybe after the folder has gone.
    QList<LibraryEntry> onDisk;
    EXPECT_TRUE(test::waitUntil([&] {
        const auto read = LibraryEntry::listFromJson(test::readAll(QDir(library).filePath(QStringLiteral("library.json"))));
        onDisk = read.value_or(QList<LibraryEntry>());
        return read.has_value() && onDisk.size() < entries.size();
    }, 10s));
    EXPECT_EQ(onDisk, (QList<LibraryEntry>{entries[0], entries[1]}));
    EXPECT_TRUE(QFileInfo(QDir(library).filePath(uuidText(entries[0].id))).isDir());

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
}

// The same library without a mouse: Tab reaches the list, the arrows pick an entry, the Menu
// key opens its menu (one menu, though the desktop also reports the key as a menu request) and
// Shift+F10 does too.
TEST_F(LibraryAppTest, TheKeyboardAlonePicksAnEntryAndMovesItToTheTrash)
{
    start();
    QList<Node> rows;
    ASSERT_TRUE(test::waitUntil([&] { return (rows = listRows(app.processId())).size() == 3; }, 30s));
    QByteArray window;
    ASSERT_TRUE(test::waitUntil([&] {
        window = visibleWindowsOf(app.processId()).value(0);
        return !window.isEmpty();
    }, 20s));
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}));
    const auto key = [](const QString& chord) {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), chord});
    };
    const auto listHasFocus = [&] {
        const Node program = applicationOf(app.processId());
        const Node list = program ? find(program, [](const Node& node) {
            return node.role() == ATSPI_ROLE_LIST && node.name() == QStringLiteral("Recent");
        }) : Node();
        return list && list.hasState(ATSPI_STATE_FOCUSED);
    };
    // The focused control, told apart by its role, name and place.
    const auto focusedControl = [&] {
        const Node program = applicationOf(app.processId());
        const Node focused = program ? find(program, [](const Node& node) { return node.hasState(ATSPI_STATE_FOCUSED); })
                                     : Node();
        if (!focused)
            return QString();
        const QRect place = focused.extents();
        return QStringLiteral("%1 %2 %3,%4").arg(int(focused.role())).arg(focused.name()).arg(place.x()).arg(place.y());
    };
    for (int presses = 0; presses < 12 && !listHasFocus(); ++presses) {
        const QString before = focusedControl();
        ASSERT_TRUE(key(QStringLiteral("Tab")));
        // Each press is taken before the next: a busy program that took them late would see
        // the focus run past the list.
        test::waitUntil([&] { return focusedControl() != before; }, 30s);
    }
    ASSERT_TRUE(listHasFocus()) << "Tab reaches the list";

    ASSERT_TRUE(rows[0].hasState(ATSPI_STATE_SELECTED)) << "the newest entry is picked at first";
    ASSERT_TRUE(key(QStringLiteral("Down")));
    ASSERT_TRUE(test::waitUntil([&] {
        rows = listRows(app.processId());
        return rows.size() == 3 && rows[1].hasState(ATSPI_STATE_SELECTED);
    }, 10s)) << "Down picks the next entry";

    const qsizetype windowsBefore = visibleWindowsOf(app.processId()).size();
    ASSERT_TRUE(key(QStringLiteral("Menu")));
    ASSERT_TRUE(test::waitUntil([&] { return visibleWindowsOf(app.processId()).size() > windowsBefore; }, 10s));
    test::spinEventLoop(300ms);
    EXPECT_EQ(visibleWindowsOf(app.processId()).size(), windowsBefore + 1) << "one menu";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Down"),
                         QStringLiteral("Return")}));
    const QString trashed = QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files/") + uuidText(entries[1].id));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(trashed + QStringLiteral("/entry.json")).isFile(); }, 10s));

    ASSERT_TRUE(test::waitUntil([&] { return visibleWindowsOf(app.processId()).size() == windowsBefore; }, 10s));
    ASSERT_TRUE(key(QStringLiteral("shift+F10")));
    EXPECT_TRUE(test::waitUntil([&] { return visibleWindowsOf(app.processId()).size() == windowsBefore + 1; }, 10s))
        << "Shift+F10 opens the menu too";
    ASSERT_TRUE(key(QStringLiteral("Escape")));

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
}

// "Record a meeting" with a screen reader: the focus it hears of goes into the popover, on the
// source chosen, and comes back to the button when Escape closes it.
TEST_F(LibraryAppTest, AScreenReaderFollowsTheFocusIntoTheRecordPopoverAndBack)
{
    start();
    ASSERT_TRUE(test::waitUntil([&] { return listRows(app.processId()).size() == 3; }, 30s));
    QByteArray window;
    ASSERT_TRUE(test::waitUntil([&] {
        window = visibleWindowsOf(app.processId()).value(0);
        return !window.isEmpty();
    }, 20s));
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}));
    const QString record = QStringLiteral("Record a meeting");
    Node opener;
    ASSERT_TRUE(test::waitUntil([&] { return bool(opener = findShowing(app.processId(), ATSPI_ROLE_PUSH_BUTTON, record)); }, 10s));

    FocusEvents focus;
    ASSERT_TRUE(opener.grabFocus());
    ASSERT_TRUE(test::waitUntil([&] { return focus.lastIs(ATSPI_ROLE_PUSH_BUTTON, record); }, 10s))
        << "the button never took the focus";
    focus.clear();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("space")}));
    ASSERT_TRUE(test::waitUntil([&] { return !focus.gained().isEmpty(); }, 10s)) << "nothing said where the focus went";
    const Node inside = focus.gained().last();
    EXPECT_EQ(inside.role(), ATSPI_ROLE_RADIO_BUTTON);
    EXPECT_TRUE(inside.hasState(ATSPI_STATE_CHECKED)) << "the focus is on " << inside.name().toStdString();
    EXPECT_TRUE(inside.isInside(ATSPI_ROLE_DIALOG, record)) << "the focus is on " << inside.name().toStdString();

    focus.clear();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")}));
    EXPECT_TRUE(test::waitUntil([&] { return focus.lastIs(ATSPI_ROLE_PUSH_BUTTON, record); }, 10s))
        << "the focus was not said to come back to the button";
    EXPECT_TRUE(opener.hasState(ATSPI_STATE_FOCUSED));

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
}

} // namespace
} // namespace kestrelink
