// A meeting's Notes tab in the library window with the notes workspace and renderer the
// application fills it with.
#include "app/library/EntryHeader.h"
#include "app/notes/MeetingNotesDocument.h"
#include "app/notes/MeetingNotesWorkspace.h"
#include "app/notes/SummaryOptionsPopover.h"
#include "app/shell/MeetingNotesSlot.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/SymbolButton.h"
#include "core/library/LibraryViewState.h"
#include "core/notes/NotePrompts.h"
#include "tests/library/EntryDetailFixture.h"
#include "tests/textcapture/TextCaptureFakes.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;

// Drives a meeting's Notes tab with clicks and checks what arrives at the far ends: the library
// file, the clipboard, the window's chat and the summary coordinator. The tests open the store
// with their entry first and then call `showNotesOf`, which puts the notes workspace into the
// detail's slots, selects the entry and hands back the workspace to click on. The header's copy
// button writes to the fake clipboard, where `copied` looks the result up by type.
class EntryNotes : public test::EntryDetailTest {
protected:
    MeetingNotesWorkspace* showNotesOf(const LibraryEntry& entry)
    {
        EntryDetailSlots slots = doubles.slots();
        // Put in before `showDetail`, which takes the slots; the other slots keep their doubles.
        slots.notes = meetingNotesSlot(&defaults, &settings);
        clipboard = &fakeClipboard;
        showDetail(slots);
        view->state().setTab(EntryTab::notes);
        select(entry);
        EXPECT_EQ(column->shownContent(), EntryContent::notes);
        // Null if the column holds some other widget. The EXPECT above does not stop the test, so
        // callers assert on the result before using it.
        return qobject_cast<MeetingNotesWorkspace*>(column->notesWorkspace());
    }
    // Gives the first entry of that type over all items. A type that was never written and one
    // written with empty text both come back as an empty string.
    QString copied(const QString& type) const
    {
        for (const auto& item : fakeClipboard.items) {
            for (const auto& entry : item) {
                if (entry.type == type)
                    return QString::fromUtf8(entry.data);
            }
        }
        return {};
    }

    test::DetailSlotDoubles doubles;
    test::FakeClipboard fakeClipboard;
};

TEST_F(EntryNotes, TheNotesTabTicksAsksAndCopiesThroughTheWorkspace)
{
    LibraryEntry entry = test::entryOn(Kind::meeting, QStringLiteral("Planning"), 800000000.0,
                                       QStringLiteral("[00:00] Send the deck and book the room."));
    entry.notes = QStringLiteral("# Action items\n- [ ] Send the deck\n- [ ] Book the room");
    openStore({entry});
    settings.setQuickActions({});
    MeetingNotesWorkspace* workspace = showNotesOf(entry);
    ASSERT_TRUE(workspace);
    EXPECT_TRUE(workspace->isVisible());
    EXPECT_EQ(workspace->currentContent(), workspace->document());

    // A tick reaches the library file.
    QList<QCheckBox*> boxes = workspace->document()->taskBoxes();
    ASSERT_EQ(boxes.size(), 2);
    // The boxes follow the order of the lines, so index 1 is "Book the room"; only its "[ ]" may
    // turn into "[x]".
    boxes[1]->click();
    const QString ticked = QStringLiteral("# Action items\n- [ ] Send the deck\n- [x] Book the room");
    // The save lands after the click has returned, hence the polling. The first `onDisk` keeps the
    // second from being dereferenced while the file has no such entry.
    EXPECT_TRUE(test::waitUntil([&] { return onDisk(entry.id) && onDisk(entry.id)->notes == ticked; }));
    test::saveShot(view.get(), "detail-notes");
    // The notes lie on the detail's own ground, not in a box of another grey.
    const QImage shot = view->grab().toImage();
    MeetingNotesDocument* document = workspace->document();
    // Mapped into the view's coordinates, as the grabbed image is of the whole view. For a
    // document 600 wide and 400 high this is (300, 392), and the next point (608, 392), just past
    // its right edge.
    const QPoint inDocument = document->mapTo(view.get(), QPoint(document->width() / 2, document->height() - 8));
    const QPoint besideIt = document->mapTo(view.get(), QPoint(document->width() + 8, document->height() - 8));
    // Outside the column the second pixel would belong to some other surface, and comparing
    // colours would prove nothing.
    ASSERT_TRUE(column->rect().contains(column->mapFrom(view.get(), besideIt)));
    EXPECT_EQ(shot.pixelColor(inDocument), shot.pixelColor(besideIt));

    // "Copy text" copies the notes as drawn: list markers, no Markdown, no colours.
    QTest::mouseClick(column->header()->copyButton(), Qt::LeftButton);
    // The tick made above shows here as "[x]", so the copy follows the edited notes and not the
    // entry as first stored.
    EXPECT_EQ(copied(QStringLiteral("text/plain")),
              QStringLiteral("Action items\n•\t[ ] Send the deck\n•\t[x] Book the room"));
    const QString html = copied(QStringLiteral("text/html"));
    EXPECT_TRUE(html.contains(QStringLiteral("Book the room")));
    EXPECT_FALSE(html.contains(QStringLiteral("color:"))) << html.toStdString();

    // "Ask AI" sends the stored prompt to the window's chat about this entry.
    NotePrompts::write(defaults, NotePrompts::Prompt::followup, QStringLiteral("Write the follow-up mail"));
    // The menu is never popped up here, so the signal Qt sends on opening is emitted by hand
    // before its actions are read.
    Q_EMIT workspace->askMenu()->aboutToShow();
    const QList<QAction*> actions = workspace->askMenu()->actions();
    const auto draft = std::ranges::find(actions, QStringLiteral("Draft follow-up"), &QAction::text);
    ASSERT_NE(draft, actions.end());
    (*draft)->trigger();
    ASSERT_FALSE(doubles.sent.isEmpty());
    EXPECT_EQ(doubles.sent.last(), qMakePair(QStringLiteral("Write the follow-up mail"), entry.id));
    EXPECT_EQ(view->state().tab(), EntryTab::chat);
}

TEST_F(EntryNotes, CopyTextWithoutNotesCopiesNothingAndSaysSo)
{
    const LibraryEntry entry = test::entryOn(Kind::meeting, QStringLiteral("Standup"), 800000000.0,
                                             QStringLiteral("[00:00] Hello."));
    openStore({entry});
    ASSERT_TRUE(showNotesOf(entry));
    // Gives the clipboard something to lose; on an empty one, an unwanted copy of empty text would
    // look the same as no copy.
    fakeClipboard.writeText(QStringLiteral("what the user copied before"));
    // Read after the test's own write, so that only a write by the button could change it.
    const int writes = fakeClipboard.writes;
    QTest::mouseClick(column->header()->copyButton(), Qt::LeftButton);
    EXPECT_EQ(fakeClipboard.writes, writes) << "the clipboard is left alone";
    EXPECT_EQ(copied(QStringLiteral("text/plain")), QStringLiteral("what the user copied before"));
    EXPECT_FALSE(column->header()->showsCopied());
    // One label serves both outcomes: it shows although nothing was copied, and its text tells
    // which it was.
    EXPECT_TRUE(column->header()->copiedLabel()->isVisible());
    EXPECT_EQ(column->header()->copiedLabel()->text(), QStringLiteral("Nothing to copy"));

    // The transcript is there to copy.
    view->state().setTab(EntryTab::transcript);
    QTest::mouseClick(column->header()->copyButton(), Qt::LeftButton);
    // The same button follows the tab: here it takes the whole transcript, time mark included.
    EXPECT_EQ(copied(QStringLiteral("text/plain")), entry.transcript);
    EXPECT_TRUE(column->header()->showsCopied());
    EXPECT_EQ(column->header()->copiedLabel()->text(), QStringLiteral("Copied"));
}

TEST_F(EntryNotes, CreateSummaryStartsTheCoordinatorForTheEntry)
{
    const LibraryEntry entry = test::entryOn(Kind::meeting, QStringLiteral("Standup"), 800000000.0,
                                             QStringLiteral("[00:00] Hello."));
    openStore({entry});
    MeetingNotesWorkspace* workspace = showNotesOf(entry);
    ASSERT_TRUE(workspace);
    EXPECT_TRUE(workspace->createSummaryButton()->isVisible());
    // This click only opens the options; the summary starts from the popover's own button.
    QTest::mouseClick(workspace->createSummaryButton(), Qt::LeftButton);
    ASSERT_TRUE(workspace->optionsPopover()->isVisible());
    QTest::mouseClick(workspace->optionsPopover()->summaryButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return meeting.calls.contains(QStringLiteral("writeNotes ") + entry.id.toString(QUuid::WithoutBraces)); }))
        << meeting.calls.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(meeting.notesInstructions.isEmpty());
}

} // namespace
} // namespace kestrelink
