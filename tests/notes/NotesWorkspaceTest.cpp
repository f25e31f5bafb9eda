/*
 * Drives MeetingNotesWorkspace through clicks, keys, menu items and its model, and compares what
 * it shows with the entry in LibraryStore and with library.json on disk. The fixture builds the
 * store and settings; open() saves an entry and puts a new workspace on it, backed by a fake
 * coordinator and a scheduler that the tests fire by hand. A change reaches the store at once and
 * the file later, so tests read stored() right after an action but wait for onDisk(). Some tests
 * hold the file's write back or make it fail, to see what the views do meanwhile.
 */
#include "app/notes/MeetingNotesDocument.h"
#include "app/notes/MeetingNotesWorkspace.h"
#include "app/notes/NotesTextEditor.h"
#include "app/notes/SummaryOptionsPopover.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/MeetingActionStyle.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/library/MeetingChatMessage.h"
#include "core/meetings/MeetingNotesInstructions.h"
#include "core/meetings/NotesWriterReadiness.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/notes/NotesShots.h"
#include "tests/support/IndexWriteHold.h"
#include "tests/support/FakeMeetingCoordinator.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>


#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using Prompt = NotePrompts::Prompt;
using namespace std::chrono_literals;

// The workspace gets plain pointers to the store, settings, coordinator and scheduler, which the
// fixture owns. They are declared before it and so outlive it, and TearDown() removes the
// workspace and its window earlier still.
class NotesWorkspaceTest : public test::XdgTest {
protected:
    void SetUp() override
    {
        initAppResources();
        // The store is handed writes() as a callback, which is how a test that calls writes.hold()
        // keeps library.json from changing.
        store = std::make_unique<LibraryStore>(QDir(xdg.root()).filePath(QStringLiteral("Library")),
                                               [this] { writes(); });
        defaults = std::make_unique<UserDefaults>(QStringLiteral("kestrelink"));
        settings = std::make_unique<SettingsManager>(*defaults, notifications);
        // Without quick actions the Ask menu holds the built-in items alone, so a test can compare
        // the whole list; one that wants a quick action adds it itself.
        settings->setQuickActions({});
    }
    void TearDown() override
    {
        // Comes first so that a test that stopped between hold() and release() does not leave a
        // write waiting while the rest is taken down.
        writes.release();
        // The window is the workspace's parent, and Qt deletes children with their parent. Were
        // the window reset first, the workspace would be deleted with it and then a second time by
        // its own pointer.
        workspace.reset();
        window.reset();
    }

    // The default transcript has text because the summary and question actions need one; pass an
    // empty string for a meeting without it. Nothing is stored until open() or save() is called.
    LibraryEntry meeting(const QString& notes, const QString& transcript = QStringLiteral("[00:00]\nHello."),
                         Status status = Status::ready)
    {
        LibraryEntry entry = test::makeEntry(Kind::meeting, status, transcript);
        entry.notes = notes;
        return entry;
    }
    // An ASSERT inside a helper leaves only the helper: the failure is recorded, but the calling
    // test goes on.
    void save(const LibraryEntry& entry) { ASSERT_TRUE(store->upsert(entry)); }
    // Returns a copy, so a value kept from an earlier call still shows the entry as it was then.
    // The entry must exist, since the lookup is dereferenced unchecked.
    LibraryEntry stored(const LibraryEntry& entry) const { return *test::entryOf(*store, entry.id); }
    // Parses the file anew on each call, so it sees a change only once the write has landed. A
    // list that cannot be parsed counts as empty, and an id that is not found gives nullopt;
    // callers that dereference the result rely on the entry being there.
    std::optional<LibraryEntry> onDisk(const QUuid& id) const
    {
        const auto entries = LibraryEntry::listFromJson(test::readAll(indexPath()));
        for (const LibraryEntry& entry : entries.value_or(QList<LibraryEntry>{})) {
            if (entry.id == id)
                return entry;
        }
        return std::nullopt;
    }
    QString indexPath() const { return QDir(store->directory()).filePath(QStringLiteral("library.json")); }

    // Starts from a new view each time, so a test can call it repeatedly. The store, settings,
    // keys, coordinator calls and counters carry over from one call to the next.
    void open(const LibraryEntry& entry)
    {
        save(entry);
        // Must go before the next line, which deletes the old window and with it any child still
        // there.
        workspace.reset();
        window = std::make_unique<QWidget>();
        DarkAppearance::apply(window.get());
        window->resize(760, 620);
        MeetingNotesWorkspaceModel::Dependencies deps;
        deps.store = store.get();
        deps.meeting = &coordinator;
        deps.ask = [this](const QString& text) { asked << text; };
        deps.defaults = defaults.get();
        deps.settings = settings.get();
        deps.scheduler = &scheduler;
        deps.providerReady = [this](AIProvider provider) {
            // Runs the real check against the in-memory keys and keeps its future, so that
            // settleReadiness() can wait for the same answer as the workspace. The on-device model
            // is reported as unsupported, which keeps the outcome independent of the machine
            // running the test.
            readiness = NotesWriterReadiness::check(provider, keychain,
                                                    [] { return OnDeviceModelAvailability::unsupportedOS; });
            return readiness;
        };
        deps.openProviderSettings = [this] { ++providerSettingsOpened; };
        workspace = std::make_unique<MeetingNotesWorkspace>(entry, deps, window.get());
        workspace->setGeometry(20, 20, 720, 580);
        window->show();
        // Delivers the events that show() queued, so a test begins with a window that has been
        // shown and laid out.
        QApplication::processEvents();
    }
    MeetingNotesWorkspaceModel& model() const { return workspace->model(); }
    // Waits for the last question whether the provider can write notes, answered on a worker,
    // and for its answer to reach the workspace.
    void settleReadiness()
    {
        // Callers wrap this helper in ASSERT_NO_FATAL_FAILURE, because the ASSERT here leaves only
        // the helper and not the test.
        ASSERT_TRUE(test::waitUntil([&] { return readiness.isFinished(); })) << "the readiness check never ended";
        // A finished future does not mean that the workspace has heard of it: the answer still has
        // to pass through the event loop, which gets 20 milliseconds for that.
        test::spinEventLoop(std::chrono::milliseconds(20));
    }

    // The menu as it opens: rebuilt from the settings of that moment.
    QStringList menuItems(QMenu* menu) const
    {
        // Emitting the signal by hand refreshes the actions without popping the menu up, which
        // would need a user to close it.
        Q_EMIT menu->aboutToShow();
        QStringList items;
        // Separators become "---" and disabled items get " (off)", so comparing one list checks
        // the order, the grouping and the enabled state together.
        for (QAction* action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("---") : action->text() + (action->isEnabled() ? "" : " (off)"));
        return items;
    }
    // Takes the first action whose text matches exactly, the ellipsis character included. A name
    // that is not found fails the test; a disabled item is found, but QAction ignores the trigger.
    void trigger(QMenu* menu, const QString& text) const
    {
        Q_EMIT menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
    }
    void shot(const QString& name) { saveShot(window->grab(), name); }

    NotificationCenter notifications;
    // Off unless a test holds the store's index writes back.
    test::IndexWriteHold writes;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsManager> settings;
    test::FakeMeetingCoordinator coordinator;
    // Keeps delayed work until a test calls fireAll(), so a typing pause costs no real time and
    // cannot end by accident.
    test::ManualScheduler scheduler;
    KeychainService keychain{std::make_unique<test::MemorySecretStore>()};
    int providerSettingsOpened = 0;
    QFuture<bool> readiness;
    QStringList asked;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<MeetingNotesWorkspace> workspace;
};

TEST_F(NotesWorkspaceTest, OpensOnMyNotesOnlyWhileRecording)
{
    // Personal notes are filled in for all three states, so it is the status, not whether they
    // exist, that decides which side opens.
    for (const auto& [status, personal] : {std::pair{Status::recording, true}, std::pair{Status::ready, false},
                                           std::pair{Status::transcribing, false}}) {
        LibraryEntry entry = meeting(QStringLiteral("# Overview\nText"), QString(), status);
        entry.personalNotes = QStringLiteral("typed during the call");
        open(entry);
        EXPECT_EQ(workspace->personalTab()->isChecked(), personal) << LibraryEntry::statusText(status).toStdString();
        // currentContent() is the page on show and the editor sits inside its page, hence the
        // comparison with its parent.
        EXPECT_EQ(workspace->currentContent() == workspace->personalEditor()->parentWidget(), personal);
        if (personal) {
            EXPECT_EQ(workspace->personalEditor()->text(), QStringLiteral("typed during the call"));
            // isVisibleTo() asks whether the button would show whenever the workspace does, which
            // does not depend on the window being on screen.
            EXPECT_FALSE(workspace->editButton()->isVisibleTo(workspace.get())) << "no edit button on My notes";
            shot(QStringLiteral("my-notes"));
        }
    }
}

// The Summary / My notes switch is one choice of two: it reads as two radio buttons, one
// checked, it is one Tab stop, and the arrows move and choose within it.
TEST_F(NotesWorkspaceTest, TheSummaryMyNotesSwitchIsOneChoice)
{
    LibraryEntry entry = meeting(QStringLiteral("# Overview\nText"), QString(), Status::ready);
    entry.personalNotes = QStringLiteral("typed during the call");
    open(entry);
    QAbstractButton* summary = workspace->summaryTab();
    QAbstractButton* personal = workspace->personalTab();
    // Collects the buttons that Tab can reach. The expected list has exactly one, the chosen
    // button, so the stop has to move along with the choice.
    const auto tabStops = [&] {
        QList<QAbstractButton*> stops;
        for (QAbstractButton* tab : {summary, personal}) {
            if (tab->focusPolicy() & Qt::TabFocus)
                stops << tab;
        }
        return stops;
    };
    // Down does the same as Right, and the last row presses Right on the second button and lands
    // on the first: the choice wraps around.
    const struct {
        Qt::Key key;
        QAbstractButton* chosen;
    } moves[] = {{Qt::Key_Right, personal}, {Qt::Key_Left, summary}, {Qt::Key_Down, personal}, {Qt::Key_Right, summary}};
    summary->setFocus(Qt::TabFocusReason);
    for (const auto& move : moves) {
        SCOPED_TRACE(QKeySequence(move.key).toString().toStdString());
        // Goes to whichever button has the focus, since each move shifts it and the next one
        // starts from there.
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(QApplication::focusWidget(), move.chosen);
        EXPECT_EQ(model().showsPersonalNotes(), move.chosen == personal);
        EXPECT_EQ(tabStops(), QList<QAbstractButton*>{move.chosen});
        for (QAbstractButton* tab : {summary, personal}) {
            // The role and state are read from the accessible node, which is what a screen reader
            // gets, and not from the button itself.
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->role(), QAccessible::RadioButton) << tab->text().toStdString();
            EXPECT_EQ(bool(node->state().checked), tab == move.chosen) << tab->text().toStdString();
        }
    }
}

TEST_F(NotesWorkspaceTest, WhileAnyEntryIsProcessedSummaryActionsWait)
{
    const LibraryEntry entry = meeting(QStringLiteral("# Overview\nText"));
    open(entry);
    EXPECT_TRUE(workspace->editButton()->isEnabled());
    EXPECT_EQ(menuItems(workspace->optionsMenu()), (QStringList{"Enhance summary\u2026", "Customize prompts\u2026"}));

    // A random id, not that of the entry on show: work on another meeting is enough to hold up the
    // summary actions here.
    coordinator.processing = QUuid::createUuid();
    // Called after the field is set, so that the workspace finds the new value when it is told of
    // a change.
    coordinator.publish();
    EXPECT_FALSE(workspace->editButton()->isEnabled());
    EXPECT_TRUE(workspace->askButton()->isEnabled()) << "questions still go to the chat";
    EXPECT_EQ(menuItems(workspace->optionsMenu()), (QStringList{"Enhance summary\u2026 (off)", "Customize prompts\u2026"}));
    // The options stay open across the next publish(), so the last check below shows that their
    // button follows the coordinator while they are on screen.
    model().openOptions(false);
    EXPECT_FALSE(workspace->optionsPopover()->summaryButton()->isEnabled());

    coordinator.processing.reset();
    coordinator.publish();
    EXPECT_TRUE(workspace->editButton()->isEnabled());
    EXPECT_TRUE(workspace->optionsPopover()->summaryButton()->isEnabled());
}

TEST_F(NotesWorkspaceTest, EditingTypesIntoTheEntryAndWritesWhenTypingPauses)
{
    const LibraryEntry entry = meeting(QStringLiteral("# Overview\nFirst"));
    open(entry);
    EXPECT_EQ(workspace->currentContent(), workspace->document());
    QTest::mouseClick(workspace->editButton(), Qt::LeftButton);
    EXPECT_EQ(workspace->editButton()->text(), QStringLiteral("Done"));
    NotesTextEditor* editor = workspace->notesEditor();
    ASSERT_EQ(workspace->currentContent(), editor->parentWidget());
    EXPECT_EQ(editor->text(), entry.notes);

    // Puts the typed text after "First"; the expected notes depend on it.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral(" line"));
    EXPECT_EQ(stored(entry).notes, QStringLiteral("# Overview\nFirst line")) << "each key reaches the entry";
    EXPECT_EQ(onDisk(entry.id)->notes, entry.notes) << "the library file waits for a pause";
    // Five keys were typed and a single delay is pending, so the keys share one wait instead of
    // queuing a write each.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector{std::chrono::milliseconds(500)});
    scheduler.fireAll();
    // Firing the delay only starts the write, which lands later on its own, so the file still has
    // to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return onDisk(entry.id)->notes == QStringLiteral("# Overview\nFirst line"); }));

    QTest::mouseClick(workspace->editButton(), Qt::LeftButton);
    EXPECT_EQ(workspace->currentContent(), workspace->document());
    ASSERT_EQ(workspace->document()->sectionCount(), 1);
}

// A text edit shows no-break spaces as spaces and every line break as a new line. The notes
// keep them: an update of the entry from elsewhere leaves the editor, its selection and its
// undo alone, and a keystroke changes only what it touched.
TEST_F(NotesWorkspaceTest, TheEditorNeverRewritesWhatTheUserDidNotTouch)
{
    // Contains two no-break spaces, a carriage return with a new line, a line separator and a lone
    // carriage return: characters a text edit shows or hands back in another form.
    const QString notes = QStringLiteral("Budget\u00a0\u20ac5\u00a0000\r\nOwner: Ana\u2028Due: Friday\rEnd");
    const LibraryEntry entry = meeting(notes);
    open(entry);
    QTest::mouseClick(workspace->editButton(), Qt::LeftButton);
    NotesTextEditor* editor = workspace->notesEditor();
    // text() gives the stored form and toPlainText() the shown one. shownForm() maps the first to
    // the second, and the next check ties the three together.
    EXPECT_EQ(editor->text(), notes);
    EXPECT_EQ(NotesTextEditor::shownForm(notes), editor->toPlainText());

    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(stored(entry).notes, notes + QStringLiteral("!")) << "only the typed character changes";

    // The chat saves the entry while the user has a selection and something to undo.
    QTextCursor selection = editor->textCursor();
    // The first call drops the anchor at 0 and the second moves only the cursor, which selects the
    // six letters of "Budget".
    selection.setPosition(0);
    selection.setPosition(6, QTextCursor::KeepAnchor);
    editor->setTextCursor(selection);
    LibraryEntry chatting = stored(entry);
    // Touches the messages and leaves the notes alone, so the store announces an entry whose notes
    // are what the editor already holds. Setting the text again at that point would lose the
    // selection and the undo steps.
    chatting.chatMessages = QList<MeetingChatMessage>{};
    ASSERT_TRUE(store->upsert(chatting));
    // Lets an update that comes through the event loop reach the editor; without this the checks
    // below could pass before it arrived.
    QApplication::processEvents();
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("Budget"));
    EXPECT_TRUE(editor->document()->isUndoAvailable());

    // Typing over the selection and a line break typed with Shift change those places only.
    QTest::keyClicks(editor, QStringLiteral("Costs"));
    // Qt's text edits insert a line separator for Shift+Return. The expected text has a plain new
    // line there, while the separator that was in the notes before "Due" stays as it was.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(stored(entry).notes, QStringLiteral("Costs\n\u00a0\u20ac5\u00a0000\r\nOwner: Ana\u2028Due: Friday\rEnd!"));
    // How many undo steps the typing makes is up to Qt, which joins keystrokes, so this steps back
    // until the text matches. The second condition ends the loop if it never does.
    while (stored(entry).notes != notes + QStringLiteral("!") && editor->document()->isUndoAvailable())
        editor->undo();
    EXPECT_EQ(stored(entry).notes, notes + QStringLiteral("!")) << "undo brings the stored text back whole";

    // A change made elsewhere still shows.
    LibraryEntry changed = stored(entry);
    // Here the notes themselves differ, so this time the editor has to take the new text.
    changed.notes = QStringLiteral("Rewritten");
    ASSERT_TRUE(store->upsert(changed));
    QApplication::processEvents();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Rewritten"));
    EXPECT_EQ(editor->text(), QStringLiteral("Rewritten"));
}

TEST_F(NotesWorkspaceTest, ReviewApplyUndoAndDiscard)
{
    LibraryEntry entry = meeting(QStringLiteral("# Overview\nOld notes"));
    entry.proposedNotes = QStringLiteral("# Overview\nNew notes\n- [ ] Follow up");
    open(entry);
    EXPECT_EQ(workspace->currentContent(), workspace->reviewDocument()->parentWidget());
    EXPECT_FALSE(workspace->editButton()->isVisibleTo(workspace.get())) << "no edit button under review";
    EXPECT_EQ(workspace->reviewDocument()->text(), *entry.proposedNotes);
    ASSERT_EQ(workspace->reviewDocument()->taskBoxes().size(), 1);
    // The suggestion includes a task so that there is a box to look at: under review it shows but
    // cannot be ticked.
    EXPECT_FALSE(workspace->reviewDocument()->taskBoxes().first()->isEnabled());
    EXPECT_EQ(menuItems(workspace->optionsMenu()), (QStringList{"Enhance summary\u2026 (off)", "Customize prompts\u2026"}));
    shot(QStringLiteral("review"));

    QTest::mouseClick(workspace->currentNotesChoice(), Qt::LeftButton);
    // The review can switch between the suggestion, shown first, and the stored notes; this click
    // shows the latter and changes nothing in the entry.
    EXPECT_EQ(workspace->reviewDocument()->text(), entry.notes);
    // Set by hand so that the check after Apply can show that applying ends editing.
    model().setEditing(true);
    QTest::mouseClick(workspace->applyButton(), Qt::LeftButton);
    LibraryEntry after = stored(entry);
    EXPECT_EQ(after.notes, *entry.proposedNotes) << "the suggestion is applied whichever version shows";
    // Apply moves the old text to previousNotes and clears the suggestion. Undo puts that text
    // back and empties previousNotes, so there is a single step to go back.
    EXPECT_EQ(after.previousNotes, entry.notes);
    EXPECT_FALSE(after.proposedNotes.has_value());
    EXPECT_FALSE(model().isEditing());
    EXPECT_EQ(workspace->currentContent(), workspace->document());
    EXPECT_TRUE(test::waitUntil([&] { return onDisk(entry.id)->notes == *entry.proposedNotes; }, 30s));

    // The separator and the undo item are there only while previousNotes holds a text; the list
    // read after the undo has neither.
    EXPECT_EQ(menuItems(workspace->optionsMenu()),
              (QStringList{"Enhance summary\u2026", "Customize prompts\u2026", "---", "Undo last replacement"}));
    trigger(workspace->optionsMenu(), QStringLiteral("Undo last replacement"));
    after = stored(entry);
    EXPECT_EQ(after.notes, entry.notes);
    EXPECT_FALSE(after.previousNotes.has_value());
    EXPECT_EQ(menuItems(workspace->optionsMenu()), (QStringList{"Enhance summary\u2026", "Customize prompts\u2026"}));

    // A suggestion for empty notes: the review shows, applying and undoing brings back empty notes.
    LibraryEntry fresh = meeting(QString());
    // Empty notes are still something to go back to: after Apply, the undo has to restore the
    // empty text and, with it, the page that offers to create a summary.
    fresh.proposedNotes = QStringLiteral("Suggested");
    open(fresh);
    EXPECT_EQ(workspace->currentContent(), workspace->reviewDocument()->parentWidget());
    QTest::mouseClick(workspace->currentNotesChoice(), Qt::LeftButton);
    EXPECT_EQ(workspace->reviewDocument()->sectionCount(), 0);
    QTest::mouseClick(workspace->applyButton(), Qt::LeftButton);
    model().undoReplacement();
    EXPECT_EQ(stored(fresh).notes, QString());
    EXPECT_EQ(workspace->currentContent(), workspace->createSummaryButton()->parentWidget());

    LibraryEntry discarded = meeting(QStringLiteral("Kept"));
    discarded.proposedNotes = QStringLiteral("Dropped");
    open(discarded);
    QTest::mouseClick(workspace->discardButton(), Qt::LeftButton);
    EXPECT_FALSE(stored(discarded).proposedNotes.has_value());
    // Discarding drops the suggestion and leaves the notes as they were.
    EXPECT_EQ(stored(discarded).notes, QStringLiteral("Kept"));
    EXPECT_TRUE(test::waitUntil([&] { return !onDisk(discarded.id)->proposedNotes.has_value(); }, 30s));
}

TEST_F(NotesWorkspaceTest, ClearedPersonalNotesAreStoredAsEmptyText)
{
    LibraryEntry entry = meeting(QString());
    entry.personalNotes = QStringLiteral("abc");
    open(entry);
    QTest::mouseClick(workspace->personalTab(), Qt::LeftButton);
    NotesTextEditor* editor = workspace->personalEditor();
    ASSERT_EQ(editor->text(), QStringLiteral("abc"));
    editor->setFocus();
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    // An optional that holds an empty text is expected, not an absent one, so notes that were
    // cleared stay distinct from notes that were never there.
    EXPECT_EQ(stored(entry).personalNotes, std::optional<QString>(QString()));
    // Moving the focus away has to cause the write: the scheduler is not fired in this test, so no
    // typing pause can account for it.
    workspace->summaryTab()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(test::waitUntil([&] { return onDisk(entry.id)->personalNotes == std::optional<QString>(QString()); }))
        << "leaving the editor writes what was typed";
}

TEST_F(NotesWorkspaceTest, ATickIsWrittenToTheLibraryFile)
{
    const LibraryEntry entry = meeting(QStringLiteral("# Action items\n- [ ] Send the deck\n- [ ] Book the room"));
    open(entry);
    QList<QCheckBox*> boxes = workspace->document()->taskBoxes();
    ASSERT_EQ(boxes.size(), 2);
    // The second of two boxes, so that a tick written to the first open task would be noticed.
    boxes[1]->click();
    EXPECT_TRUE(test::waitUntil(
        [&] { return onDisk(entry.id)->notes == QStringLiteral("# Action items\n- [ ] Send the deck\n- [x] Book the room"); },
        30s));
    QApplication::processEvents();
    // Fetched again because the stored change may have rebuilt the document's boxes, and the old
    // pointers would then be stale.
    boxes = workspace->document()->taskBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1]->isChecked());
    shot(QStringLiteral("summary"));
}

// A click returns before the library file is written: the change shows at once and reaches
// the file when the disk lets the write through.
TEST_F(NotesWorkspaceTest, ClicksDoNotWaitForTheLibraryFile)
{
    // click performs one action and done tells whether an entry shows its result. The same done is
    // asked of the stored entry and of the file, which should disagree while the write is held.
    struct Case {
        const char* name;
        QString notes;
        std::optional<QString> proposed;
        std::optional<QString> previous;
        std::function<void()> click;
        std::function<bool(const LibraryEntry&)> done;
    };
    const QString tasks = QStringLiteral("# Action items\n- [ ] Send the deck");
    // No workspace exists when this table is built. The lambdas look it up when they run, so each
    // one acts on the workspace that open() made for its own case.
    const Case cases[] = {
        {"a ticked task", tasks, std::nullopt, std::nullopt,
         [&] { workspace->document()->taskBoxes().first()->click(); },
         [](const LibraryEntry& e) { return e.notes == QStringLiteral("# Action items\n- [x] Send the deck"); }},
        {"Apply", QStringLiteral("Old"), QStringLiteral("New"), std::nullopt,
         [&] { QTest::mouseClick(workspace->applyButton(), Qt::LeftButton); },
         [](const LibraryEntry& e) { return e.notes == QStringLiteral("New") && !e.proposedNotes && e.previousNotes == QStringLiteral("Old"); }},
        {"Discard", QStringLiteral("Kept"), QStringLiteral("Dropped"), std::nullopt,
         [&] { QTest::mouseClick(workspace->discardButton(), Qt::LeftButton); },
         [](const LibraryEntry& e) { return e.notes == QStringLiteral("Kept") && !e.proposedNotes; }},
        {"Undo last replacement", QStringLiteral("Replaced"), std::nullopt, QStringLiteral("Before"),
         [&] { trigger(workspace->optionsMenu(), QStringLiteral("Undo last replacement")); },
         [](const LibraryEntry& e) { return e.notes == QStringLiteral("Before") && !e.previousNotes; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryEntry entry = meeting(c.notes);
        entry.proposedNotes = c.proposed;
        entry.previousNotes = c.previous;
        open(entry);
        // From here to release() the file cannot take the change, so whatever shows up in between
        // comes from memory.
        writes.hold();
        c.click();
        EXPECT_TRUE(c.done(stored(entry))) << "the change shows at once";
        // Waiting until a write is really held gives the next check its meaning: the file lacks
        // the change because the write is stopped, not because it has yet to begin.
        EXPECT_TRUE(test::waitUntil([&] { return writes.isHoldingWrite(); }, 30s)) << "its write waits for the disk";
        EXPECT_FALSE(c.done(*onDisk(entry.id)));
        writes.release();
        EXPECT_TRUE(test::waitUntil([&] { return c.done(*onDisk(entry.id)); }, 30s));
        EXPECT_FALSE(writes.gaveUp()) << "nothing waited for the held write";
        EXPECT_FALSE(store->storageError());
    }
}

// A write that fails is reported when it lands; from then on every change is refused and the
// views show the stored entry again.
TEST_F(NotesWorkspaceTest, ARefusingLibraryLeavesTheEntryUnchanged)
{
    LibraryEntry entry = meeting(QStringLiteral("# Tasks\n- [ ] Call Anna"));
    entry.proposedNotes = QStringLiteral("Better notes");
    entry.personalNotes = QStringLiteral("mine");
    open(entry);
    QFile::remove(indexPath());
    // A directory now has the file's name, so the store can no longer write its index there.
    ASSERT_TRUE(QDir().mkpath(indexPath()));

    QTest::mouseClick(workspace->applyButton(), Qt::LeftButton);
    // Refusal begins only once the failed write has been reported, so the test has to wait for the
    // error before it tries further changes.
    ASSERT_TRUE(test::waitUntil([&] { return store->storageError().has_value(); }, 30s));
    EXPECT_TRUE(store->storageErrorText().startsWith(QStringLiteral("Could not save the library: ")));
    // Taken after the failed write, this copy is the yardstick for the rest of the test: whatever
    // Apply left in the entry, nothing after it may change it.
    const LibraryEntry refusing = stored(entry);
    model().setTemplateName(QStringLiteral("Interview"));
    model().undoReplacement();
    EXPECT_EQ(stored(entry), refusing);

    // A tick is refused too.
    MeetingNotesDocument& document = *workspace->document();
    // The suggestion has no tasks, so the document is bound to the text the entry opened with,
    // which has one. Saving still goes through the model, where the change is refused.
    document.setBinding({[&] { return entry.notes; }, [&](const QString& text) { model().saveNotes(text); }});
    document.taskBoxes().first()->click();
    EXPECT_EQ(stored(entry), refusing);
    // click() toggles the box by itself first, so an unchecked box here means that it was set back
    // after the refusal.
    EXPECT_FALSE(document.taskBoxes().first()->isChecked());

    QTest::mouseClick(workspace->personalTab(), Qt::LeftButton);
    NotesTextEditor* editor = workspace->personalEditor();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(stored(entry), refusing);
    EXPECT_EQ(editor->text(), QStringLiteral("mine")) << "the editor shows the stored text again";
}

TEST_F(NotesWorkspaceTest, WithoutTranscriptNothingCanBeSummarisedOrAsked)
{
    // Both the notes and the transcript are empty; the second open() below differs by its
    // transcript and by a provider that has a key.
    open(meeting(QString(), QString()));
    EXPECT_EQ(workspace->currentContent(), workspace->createSummaryButton()->parentWidget());
    EXPECT_EQ(workspace->emptyTitle()->text(), QStringLiteral("Your summary starts with a transcript"));
    EXPECT_EQ(workspace->emptyText()->text(),
              QStringLiteral("Finish recording and transcribe your audio first. Your personal notes are kept separately."));
    EXPECT_FALSE(workspace->createSummaryButton()->isEnabled());
    EXPECT_FALSE(workspace->askButton()->isEnabled());
    EXPECT_EQ(menuItems(workspace->optionsMenu()), (QStringList{"Enhance summary\u2026 (off)", "Customize prompts\u2026"}));
    trigger(workspace->optionsMenu(), QStringLiteral("Customize prompts\u2026"));
    EXPECT_TRUE(workspace->optionsPopover()->isVisible());
    EXPECT_FALSE(workspace->optionsPopover()->summaryButton()->isEnabled());
    workspace->optionsPopover()->hide();

    // A provider that can write the notes: the button opens the options.
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai")));
    settings->setSelectedProvider(AIProvider::openai);
    open(meeting(QString()));
    ASSERT_NO_FATAL_FAILURE(settleReadiness());
    EXPECT_EQ(workspace->emptyTitle()->text(), QStringLiteral("Your transcript is ready"));
    EXPECT_TRUE(workspace->createSummaryButton()->isEnabled());
    shot(QStringLiteral("empty-state"));
    QTest::mouseClick(workspace->createSummaryButton(), Qt::LeftButton);
    EXPECT_TRUE(workspace->optionsPopover()->isVisible()) << "the button opens the options, it writes nothing yet";
    EXPECT_FALSE(coordinator.calls.contains(QStringLiteral("writeNotes"), Qt::CaseInsensitive));
}

// Automatic notes wait for a provider that can answer: until there is one, the empty state
// says what would write the notes and leads to the page where it is added, and so does
// Create summary.
TEST_F(NotesWorkspaceTest, EmptyStateSaysWhatWouldWriteTheNotes)
{
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai")));
    struct Case {
        const char* name;
        AIProvider provider;
        bool needsKey;
    };
    // Only one of the three has a key stored. The on-device model counts as not ready because
    // open() reports it as unsupported, so it ends up in the same state as a cloud provider
    // without a key.
    const Case cases[] = {
        {"a cloud provider without a key", AIProvider::claude, true},
        {"the on-device model this computer lacks", AIProvider::appleOnDevice, true},
        {"a cloud provider with its key", AIProvider::openai, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setSelectedProvider(c.provider);
        open(meeting(QString()));
        QLabel* line = workspace->providerLine();
        ASSERT_NO_FATAL_FAILURE(settleReadiness());
        EXPECT_EQ(line->isVisibleTo(workspace.get()), c.needsKey);
        EXPECT_EQ(line->text(), QStringLiteral("Add an API key in Settings to get AI notes"));
        EXPECT_EQ(workspace->providerSettingsButton()->isVisibleTo(workspace.get()), c.needsKey);
        EXPECT_TRUE(workspace->createSummaryButton()->isEnabled());
        // "Create summary" leads to the provider's settings while none could write the notes.
        const int opened = providerSettingsOpened;
        QTest::mouseClick(workspace->createSummaryButton(), Qt::LeftButton);
        // The counter runs on through the cases, so each one compares with the value it had just
        // before its own click.
        EXPECT_EQ(providerSettingsOpened, opened + (c.needsKey ? 1 : 0));
        EXPECT_EQ(model().showsOptions(), !c.needsKey);
        model().setShowOptions(false);
    }

    // The workspace of the last case is still open and its line is hidden. A change in the
    // settings alone, without another open(), has to bring the line back.
    settings->setSelectedProvider(AIProvider::claude);
    ASSERT_TRUE(test::waitUntil([&] { return workspace->providerLine()->isVisibleTo(workspace.get()); }))
        << "another provider chosen: asked again";
    shot(QStringLiteral("empty-state-without-key"));
    const int opened = providerSettingsOpened;
    QTest::mouseClick(workspace->providerSettingsButton(), Qt::LeftButton);
    EXPECT_EQ(providerSettingsOpened, opened + 1);
    // The key added in the settings; back on the tab, the line is gone.
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
    // Hiding and showing stands for leaving the tab and coming back, which makes the workspace ask
    // again and find the new key.
    workspace->hide();
    workspace->show();
    ASSERT_TRUE(test::waitUntil([&] { return !workspace->providerLine()->isVisibleTo(workspace.get()); }));
}

TEST_F(NotesWorkspaceTest, AskAIRequests)
{
    settings->setQuickActions({QuickAction(QUuid::createUuid(), QStringLiteral("Make it formal"), QStringLiteral("star"),
                                           QStringLiteral("Rewrite formally."), false)});
    // An emptied prompt and a changed one, while the tasks prompt is left unset. The requests
    // expected below are therefore an empty text, the changed text and the default one.
    defaults->set(NotePrompts::key(Prompt::followup), QString());
    defaults->set(NotePrompts::key(Prompt::decisions), QStringLiteral("Only the decisions."));
    LibraryEntry entry = meeting(QStringLiteral("Notes"));
    entry.proposedNotes = QStringLiteral("waiting");
    open(entry);
    EXPECT_TRUE(workspace->askButton()->isEnabled()) << "a waiting suggestion does not stop questions";
    EXPECT_EQ(menuItems(workspace->askMenu()), (QStringList{"Extract tasks", "Draft follow-up", "List decisions", "---",
                                                            "Shorten summary", "Expand from transcript", "Make it formal"}));
    for (const char* item : {"Extract tasks", "Draft follow-up", "List decisions", "Shorten summary",
                             "Expand from transcript", "Make it formal"})
        trigger(workspace->askMenu(), QString::fromUtf8(item));
    // In the order the items were triggered. The built-in requests go out as they are, while the
    // quick action's own prompt gets a line added that ties it to the meeting notes.
    EXPECT_EQ(asked, (QStringList{NotePrompts::defaultText(Prompt::tasks), QString(), QStringLiteral("Only the decisions."),
                                  NotePrompts::shortenRequest, NotePrompts::expandRequest,
                                  QStringLiteral("Rewrite formally.\nApply this to the current meeting notes and return "
                                                 "the revised notes.")}));

    settings->setQuickActions({});
    // The menu is filled when it opens, so the removed quick action is gone without a new
    // workspace.
    EXPECT_EQ(menuItems(workspace->askMenu()).last(), QStringLiteral("Expand from transcript"));
}

TEST_F(NotesWorkspaceTest, SummaryOptionsSaveAtOnceAndStartTheCoordinator)
{
    defaults->set(NotePrompts::key(Prompt::customNotes), QStringLiteral("Keep it short."));
    const LibraryEntry entry = meeting(QString());
    open(entry);
    // With false the form opens without its prompt rows; "Customize prompts" in the menu opens the
    // same form with them.
    model().openOptions(false);
    SummaryOptionsPopover* popover = workspace->optionsPopover();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->titleLabel()->text(), QStringLiteral("Enhance summary"));
    EXPECT_FALSE(popover->promptRows()->isVisibleTo(popover));
    EXPECT_EQ(popover->templatePicker()->currentText(), QStringLiteral("Auto"));
    EXPECT_EQ(popover->instructionsEditor()->toPlainText(), QStringLiteral("Keep it short."));
    EXPECT_EQ(popover->summaryButton()->text(), QStringLiteral("Create summary"));
    EXPECT_EQ(popover->providerNote()->text(),
              QStringLiteral("Uses Claude. Review the suggested version before replacing your notes."));

    popover->templatePicker()->setCurrentIndex(3);
    // QComboBox sends activated() only for a user's choice, not for setCurrentIndex(), so the test
    // emits it itself. Without it the template would change on screen and not be saved.
    Q_EMIT popover->templatePicker()->activated(3);
    EXPECT_EQ(stored(entry).noteTemplate, QStringLiteral("Interview"));
    EXPECT_TRUE(test::waitUntil([&] { return onDisk(entry.id)->noteTemplate == QStringLiteral("Interview"); }, 30s))
        << "saved at once";
    // Setting the text makes the editor report a change, so unlike the picker it needs no signal
    // sent by hand.
    popover->instructionsEditor()->setPlainText(QStringLiteral("Use British spelling."));
    EXPECT_EQ(defaults->string(NotePrompts::key(Prompt::customNotes)), QStringLiteral("Use British spelling."));
    saveShot(popover->grab(), QStringLiteral("summary-options"));

    QTest::mouseClick(popover->summaryButton(), Qt::LeftButton);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(model().showsOptions());
    EXPECT_FALSE(model().showsPersonalNotes());
    // The form closes at once, but the coordinator may be called later, so its instructions are
    // waited for before the calls are read.
    EXPECT_TRUE(test::waitUntil([&] { return !coordinator.notesInstructions.isEmpty(); }));
    EXPECT_EQ(coordinator.calls.last(), QStringLiteral("writeNotes ") + entry.id.toString(QUuid::WithoutBraces));
    // The expected text comes from the same function, given the template and instructions just
    // entered, so this checks which values were passed on and not the wording.
    EXPECT_EQ(coordinator.notesInstructions,
              meetingNotesInstructions(QStringLiteral("Interview"), QStringLiteral("Use British spelling.")));

    // With notes the button offers a suggested version; the prompt rows edit the stored requests.
    LibraryEntry withNotes = meeting(QStringLiteral("Notes"));
    open(withNotes);
    trigger(workspace->optionsMenu(), QStringLiteral("Customize prompts\u2026"));
    // Fetched again because open() replaced the workspace and its form, which leaves the earlier
    // pointer stale.
    popover = workspace->optionsPopover();
    EXPECT_EQ(popover->titleLabel()->text(), QStringLiteral("Customize prompts"));
    EXPECT_EQ(popover->summaryButton()->text(), QStringLiteral("Generate suggested version"));
    QLineEdit* tasks = popover->promptField(Prompt::tasks);
    ASSERT_TRUE(tasks->isVisibleTo(popover));
    EXPECT_EQ(tasks->text(), NotePrompts::defaultText(Prompt::tasks));
    EXPECT_EQ(tasks->placeholderText(), QStringLiteral("Extract tasks"));
    // Selecting all and pressing Delete empties the field as a user would, so the change signals
    // of real typing are sent.
    tasks->selectAll();
    QTest::keyClick(tasks, Qt::Key_Delete);
    EXPECT_EQ(defaults->string(NotePrompts::key(Prompt::tasks)), QString()) << "an emptied prompt is stored empty";
    saveShot(popover->grab(), QStringLiteral("customize-prompts"));
    QTest::mouseClick(popover->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(model().showsOptions());
    EXPECT_TRUE(model().customizesActions()) << "the form is kept until a menu item sets it";
}

} // namespace
} // namespace kestrelink
