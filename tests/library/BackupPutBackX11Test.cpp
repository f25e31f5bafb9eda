// The real program while a person copies a backup over its index (in place, as `cp` does),
// then goes on working: a chat over the recent meetings, a title typed, a search and a Move to
// Trash. Each must be answered from the file now on disk and saved, and the next start must
// list all of it.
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

#include <algorithm>

#include <atspi/atspi.h>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Kind = LibraryEntry::Kind;

// Enough meetings that "Recent 20 meetings" reads entries all over the file.
constexpr int kEntries = 200;
// A dictation the backup does not hold.
constexpr int kMissing = 7;

// The chat's controls lie deeper in the window than the list and the title.
Node findDeep(qint64 pid, const QString& name)
{
    const Node app = applicationOf(pid);
    if (!app)
        return {};
    return find(app, [&](const Node& node) { return node.name() == name && node.hasState(ATSPI_STATE_SHOWING); }, 0, 40);
}

class BackupPutBackTest : public test::XdgTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(atspi_init() >= 0, true);
        UserDefaults(QStringLiteral("com.kestrelink.app")).set(QStringLiteral("hasCompletedOnboarding"), true);
        // Every fifth entry a meeting, the newest first; one old meeting alone says "quokka".
        for (int i = 0; i < kEntries; ++i) {
            const double date = 800000000.0 - i * 3600.0;
            if (i % 5 == 0)
                entries.append(entryOn(Kind::meeting, QStringLiteral("Meeting %1").arg(i), date,
                                       i == kEntries - 5 ? QStringLiteral("[00:00]\nA quokka crossed the road.")
                                                         : QStringLiteral("[00:00]\nWe talked about the budget for round %1 at length.").arg(i)));
            else
                entries.append(entryOn(Kind::dictation, QStringLiteral("Dictation %1").arg(i), date,
                                       QStringLiteral("Notes for item %1.").arg(i)));
        }
        library = QDir(xdg.dataHome()).filePath(QStringLiteral("Kestrelink/Library"));
        ASSERT_TRUE(writeAll(index(), *LibraryEntry::listToJson(entries)));
        // The backup holds one entry more, listed first, so that every other entry lies
        // elsewhere in it, and lacks one the program lists: that one stays gone.
        restored = entryOn(Kind::dictation, QStringLiteral("Kept in the backup"), 800000000.0 - kEntries * 3600.0,
                           QStringLiteral("Only the backup had this one."));
        QList<LibraryEntry> backedUp = QList<LibraryEntry>{restored} + entries;
        backedUp.removeAt(1 + kMissing);
        backup = QDir(xdg.root()).filePath(QStringLiteral("library-backup.json"));
        ASSERT_TRUE(writeAll(backup, *LibraryEntry::listToJson(backedUp)));
    }

    QString index() const { return QDir(library).filePath(QStringLiteral("library.json")); }
    std::optional<QList<LibraryEntry>> onDisk() const
    {
        auto read = LibraryEntry::listFromJson(readAll(index()));
        return read ? std::optional(std::move(*read)) : std::nullopt;
    }
    std::optional<LibraryEntry> onDisk(const QUuid& id) const
    {
        for (const LibraryEntry& entry : onDisk().value_or(QList<LibraryEntry>())) {
            if (entry.id == id)
                return entry;
        }
        return std::nullopt;
    }

    QByteArray activateWindow(RunningProgram& app)
    {
        QByteArray window;
        test::waitUntil([&] { return !(window = visibleWindowsOf(app.processId()).value(0)).isEmpty(); }, 20s);
        if (!window.isEmpty())
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        return window;
    }

    QList<LibraryEntry> entries;
    LibraryEntry restored;
    QString library;
    QString backup;
};

TEST_F(BackupPutBackTest, ABackupCopiedOverTheRunningLibraryIsReadAndEveryLaterStepIsSaved)
{
    RunningProgram app;
    ASSERT_TRUE(app.start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root()));
    ASSERT_TRUE(test::waitUntil([&] { return !libraryListRows(app.processId()).isEmpty(); }, 60s));
    ASSERT_FALSE(activateWindow(app).isEmpty());

    // In place: the same file, the same inode, other bytes.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {backup, index()}), 0);
    const LibraryEntry& newest = entries.first();

    // A chat over the recent meetings of the newest one, which the window shows first.
    Node chatTab;
    ASSERT_TRUE(test::waitUntil([&] { return bool(chatTab = findShowing(app.processId(), ATSPI_ROLE_INVALID, QStringLiteral("Chat"))); }, 30s));
    ASSERT_TRUE(chatTab.press());
    Node scope;
    ASSERT_TRUE(test::waitUntil([&] { return bool(scope = findDeep(app.processId(), QStringLiteral("Ask about"))); }, 30s));
    // Popup menus are not on the accessibility bus: the mouse opens it, the keyboard picks
    // the second scope.
    const qsizetype windowsBeforeScope = visibleWindowsOf(app.processId()).size();
    const QPoint scopeAt = scope.centre();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(scopeAt.x()), QString::number(scopeAt.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(test::waitUntil([&] { return visibleWindowsOf(app.processId()).size() > windowsBeforeScope; }, 10s));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("Down"),
                         QStringLiteral("Down"), QStringLiteral("Return")}));
    ASSERT_TRUE(test::waitUntil([&] { return bool(findDeep(app.processId(), QStringLiteral("20 meetings"))); }, 10s))
        << "the chat never asked about the recent meetings";
    Node message;
    ASSERT_TRUE(test::waitUntil([&] { return bool(message = findDeep(app.processId(), QStringLiteral("Message"))); }, 30s));
    ASSERT_TRUE(message.grabFocus());
    ASSERT_TRUE(test::waitUntil([&] { return message.hasState(ATSPI_STATE_FOCUSED); }, 10s));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("What was the budget")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")}));
    std::optional<LibraryEntry> asked;
    ASSERT_TRUE(test::waitUntil([&] {
        asked = onDisk(newest.id);
        return asked && asked->chatMessages && !asked->chatMessages->isEmpty();
    }, 30s)) << "the question was never saved";
    const MeetingChatMessage question = asked->chatMessages->first();
    EXPECT_EQ(question.text, QStringLiteral("What was the budget"));
    ASSERT_TRUE(question.sourceMeetingIDs);
    EXPECT_EQ(question.sourceMeetingIDs->size(), 20) << "every recent meeting is read from the file now on disk";
    // The rig has no provider key: the answer ends at once as failed, and that end is saved
    // too rather than left "responding".
    EXPECT_TRUE(test::waitUntil([&] {
        asked = onDisk(newest.id);
        return asked && asked->chatMessages && asked->chatMessages->size() == 2
            && asked->chatMessages->last().role == MeetingChatMessage::Role::assistant
            && asked->chatMessages->last().state != MeetingChatMessage::State::responding;
    }, 30s)) << "the answer's end was never saved";

    // A title typed into the same meeting.
    Node title;
    ASSERT_TRUE(test::waitUntil([&] { return bool(title = findShowing(app.processId(), ATSPI_ROLE_INVALID, QStringLiteral("Meeting title"))); }, 30s));
    ASSERT_FALSE(activateWindow(app).isEmpty());
    ASSERT_TRUE(title.grabFocus());
    ASSERT_TRUE(test::waitUntil([&] { return title.hasState(ATSPI_STATE_FOCUSED); }, 10s));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("End")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral(" renamed")}));
    EXPECT_TRUE(test::waitUntil([&] {
        const std::optional<LibraryEntry> entry = onDisk(newest.id);
        return entry && entry->title == newest.title + QStringLiteral(" renamed");
    }, 30s)) << "the title typed was never saved";

    // A search for a word only an old meeting holds, and that meeting moved to the Trash.
    Node search;
    ASSERT_TRUE(test::waitUntil([&] { return bool(search = findShowing(app.processId(), ATSPI_ROLE_INVALID, QStringLiteral("Search your words"))); }, 30s));
    ASSERT_TRUE(search.grabFocus());
    ASSERT_TRUE(test::waitUntil([&] { return search.hasState(ATSPI_STATE_FOCUSED); }, 10s));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("quokka")}));
    const LibraryEntry& found = entries[kEntries - 5];
    QList<Node> rows;
    ASSERT_TRUE(test::waitUntil([&] { return (rows = libraryListRows(app.processId())).size() == 1; }, 30s))
        << "the search found " << rows.size() << " rows";
    ASSERT_EQ(rows.first().name(), found.title + QStringLiteral(", Ready"));
    const QPoint row = rows.first().centre();
    const qsizetype windowsBefore = visibleWindowsOf(app.processId()).size();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(row.x()), QString::number(row.y()),
                         QStringLiteral("click"), QStringLiteral("3")}));
    ASSERT_TRUE(test::waitUntil([&] { return visibleWindowsOf(app.processId()).size() > windowsBefore; }, 10s));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Down"),
                         QStringLiteral("Return")}));
    const QString trashed = QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files/") + uuidText(found.id));
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(trashed + QStringLiteral("/entry.json")).isFile(); }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return !onDisk(found.id) && onDisk().has_value(); }, 30s));

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(30000));
    EXPECT_FALSE(app.output().contains("Could not read the library")) << "the file was readable all along";

    // The next start lists the backup's entries with every step on top, and nothing twice.
    QList<LibraryEntry> expected = QList<LibraryEntry>{restored} + entries;
    expected.removeIf([&](const LibraryEntry& entry) { return entry.id == found.id || entry.id == entries[kMissing].id; });
    RunningProgram again;
    ASSERT_TRUE(again.start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root()));
    ASSERT_TRUE(test::waitUntil([&] { return !libraryListRows(again.processId()).isEmpty(); }, 60s));
    const std::optional<QList<LibraryEntry>> saved = onDisk();
    ASSERT_TRUE(saved);
    QList<QUuid> savedIDs;
    for (const LibraryEntry& entry : *saved)
        savedIDs.append(entry.id);
    QList<QUuid> expectedIDs;
    for (const LibraryEntry& entry : expected)
        expectedIDs.append(entry.id);
    std::sort(savedIDs.begin(), savedIDs.end());
    std::sort(expectedIDs.begin(), expectedIDs.end());
    EXPECT_EQ(savedIDs, expectedIDs);
    const std::optional<LibraryEntry> meeting = onDisk(newest.id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, newest.title + QStringLiteral(" renamed"));
    EXPECT_TRUE(meeting->chatMessages && meeting->chatMessages->size() >= 1);
    EXPECT_EQ(onDisk(restored.id), restored);
    EXPECT_FALSE(again.output().contains("Could not read the library"));
    again.process().terminate();
    ASSERT_TRUE(again.process().waitForFinished(30000));
}

} // namespace
} // namespace kestrelink
