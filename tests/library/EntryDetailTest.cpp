/*
 * Exercises the library window's detail column as a user would: title editing, live recording
 * controls, status cards, transcript playback, tabs, Markdown export, and entries whose file
 * cannot be read. A test builds entries, writes them with openStore(), opens the window with
 * showDetail(), and then types, clicks, or changes the store, the view state or the meeting
 * coordinator double. That double holds plain fields which reach the window through publish(), and
 * the scheduler's delayed calls run when a test fires them. The order matters: the store comes
 * before the window, addAudio() before the window that should offer playback, and the window is
 * dropped before its store. Results are checked in three places: the widgets, the store in memory
 * and the index on disk.
 */
#include "app/library/EntryHeader.h"
#include "app/library/EntryStatusCard.h"
#include "app/library/LibraryControls.h"
#include "app/library/QuestionBox.h"
#include "app/library/RecordMeetingPopover.h"
#include "app/library/TranscriptView.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/SymbolButton.h"
#include "core/common/PlatformTexts.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryViewState.h"
#include "tests/library/EntryDetailFixture.h"
#include "tests/support/FocusIndicator.h"
#include "tests/library/LibraryFixtures.h"

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <QMenu>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using test::entryOn;
using test::saveShot;
using test::waitUntil;
using namespace std::chrono_literals;

// Expected texts such as "Zoom meeting · Mar 3" depend on this day. Other dates are offsets from
// it, so kMarch3 - 60 makes an older entry and kMarch3 + 3600 a newer one.
const double kMarch3 = test::at(QDate(2026, 3, 3), QTime(14, 5), QTimeZone::utc());

// Names speech.wav in the entry but creates no such file. A test that needs a player or a working
// play button also calls addAudio(), and a test about missing audio leaves that call out.
LibraryEntry meetingWith(const QString& title, double date, const QString& transcript = {})
{
    LibraryEntry entry = entryOn(Kind::meeting, title, date, transcript);
    entry.sourceApp = QStringLiteral("Zoom");
    entry.audioFiles = {QStringLiteral("speech.wav")};
    return entry;
}

// Adds keyboard access to the title on top of the shared fixture. The field is looked up through
// column at each call, so the helpers stay right after a test has rebuilt the window with
// showDetail().
class EntryDetail : public test::EntryDetailTest {
protected:
    QLineEdit* titleField() const { return column->header()->titleField(); }
    // Puts the keyboard into the title field, as a click would.
    void focusTitle()
    {
        // A widget reports hasFocus() only in the active window, so activation is requested and
        // awaited before the focus is set.
        view->activateWindow();
        // A failed ASSERT here returns from this helper alone; the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
        titleField()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return titleField()->hasFocus(); }));
    }
};

// Follows one title through its three places: the store changes with each keystroke, the index
// file changes when editing ends, and the field returns to the display title afterwards.
TEST_F(EntryDetail, AClearedTitleIsRetypedAndSavedOnceAsTyped)
{
    const LibraryEntry meeting = meetingWith(QStringLiteral("Weekly sync"), kMarch3, QStringLiteral("[00:00] hi"));
    openStore({meeting});
    showDetail();
    select(meeting);
    ASSERT_EQ(titleField()->text(), QStringLiteral("Weekly sync"));
    // The raw bytes of the index, so that a write in the middle of typing would show whichever
    // part of the file it touched.
    const QByteArray before = test::readAll(indexPath());
    focusTitle();

    titleField()->selectAll();
    QTest::keyClick(titleField(), Qt::Key_Backspace);
    EXPECT_EQ(titleField()->text(), QString()) << "no fallback title fills the field while editing";
    EXPECT_EQ(test::entryOf(*store, meeting.id)->title, QString()) << "the list shows the edit at once";
    QTest::keyClicks(titleField(), QStringLiteral("Meeting · Q3"));
    EXPECT_EQ(titleField()->text(), QStringLiteral("Meeting · Q3")) << "the text does not jump mid-word";
    // Lets queued work run first; without this turn of the event loop a write posted by a
    // keystroke would go unnoticed by the comparison below.
    QApplication::processEvents();
    EXPECT_EQ(test::readAll(indexPath()), before) << "no keystroke writes the index";

    QTest::keyClick(titleField(), Qt::Key_Return);
    // The disk keeps the typed "Meeting · Q3" although the field goes back to "Zoom meeting · Mar
    // 3". Stored title and shown title are different values, so neither check can stand in for the
    // other.
    EXPECT_TRUE(titleOnDiskBecomes(meeting.id, QStringLiteral("Meeting · Q3")));
    // Return has to save at once and also leave no delayed save behind, or the same title would be
    // written a second time.
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "nothing is left to write when typing would pause";
    // Not editing any more: the field shows the title the entry is shown by.
    EXPECT_EQ(titleField()->text(), QStringLiteral("Zoom meeting · Mar 3"));

    // An emptied title is stored empty.
    focusTitle();
    titleField()->selectAll();
    // Delete and the keypad's Enter are used this time, where the first round went through
    // Backspace and Return.
    QTest::keyClick(titleField(), Qt::Key_Delete);
    QTest::keyClick(titleField(), Qt::Key_Enter);
    EXPECT_TRUE(titleOnDiskBecomes(meeting.id, QString()));
    EXPECT_EQ(titleField()->text(), QStringLiteral("Zoom meeting · Mar 3"));
}

// Runs one edit through five ways of leaving the field. In each of them " renamed" must land on
// the entry that was being edited, even when the selection has already moved to another one.
TEST_F(EntryDetail, EditingEndsEveryWayAndSavesToItsOwnEntry)
{
    // The name labels failures through SCOPED_TRACE, and end performs the action that ends the
    // edit. It is handed the second entry because the selection case needs something to click.
    struct Case {
        const char* name;
        std::function<void(const LibraryEntry& other)> end;
    };
    // The table is built once, while the window and store are made anew on each turn. The lambdas
    // therefore capture this and reach view when they run, not when the table is built.
    const Case cases[] = {
        {"Return", [](const LibraryEntry&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
        {"focus loss", [this](const LibraryEntry&) { view->librarySidebar()->searchField()->setFocus(); }},
        {"another entry selected", [this](const LibraryEntry& other) { clickEntry(other.id); }},
        {"the field disabled",
         [this](const LibraryEntry&) {
             // Marking the selected entry as being processed disables its title field, which takes
             // the focus away in the middle of the edit.
             meeting.processing = view->state().selection();
             meeting.publish();
         }},
        {"the window closing", [this](const LibraryEntry&) { view->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryEntry first = meetingWith(QStringLiteral("First"), kMarch3, QStringLiteral("[00:00] one"));
        const LibraryEntry second = meetingWith(QStringLiteral("Second"), kMarch3 - 60, QStringLiteral("[00:00] two"));
        openStore({first, second});
        // The coordinator double outlives each turn's window, so the id left by the disabled-field
        // case is cleared before the next window opens.
        meeting.processing.reset();
        showDetail();
        select(first);
        focusTitle();
        // The caret stands at the end after focusTitle(), so the text is appended: "First" becomes
        // "First renamed".
        QTest::keyClicks(titleField(), QStringLiteral(" renamed"));
        c.end(second);
        EXPECT_TRUE(titleOnDiskBecomes(first.id, QStringLiteral("First renamed")));
        // Guards against the edit being saved to whatever is selected at the time of saving, which
        // in the selection case is already the second entry.
        EXPECT_EQ(test::entryOf(*store, second.id)->title, QStringLiteral("Second"));
        // Holds for the case that clicks the other entry; its field must show that entry's own
        // title and not the text just typed.
        if (view->state().selection() == second.id)
            EXPECT_EQ(titleField()->text(), QStringLiteral("Second"));
        // Applies to the case that set processing. The edit was saved above although the field can
        // no longer be typed into.
        if (meeting.processing)
            EXPECT_FALSE(titleField()->isEnabled());
        // The window goes first so that it is never left showing a store that is gone; the next
        // turn then starts from fresh entries.
        view.reset();
        store.reset();
    }
}

// Covers two edits that cannot be kept: one whose entry is trashed under it, and one the store
// refuses to take.
TEST_F(EntryDetail, ARefusedTitleShowsTheStoredOneAndATrashedEntryStaysGone)
{
    const LibraryEntry kept = meetingWith(QStringLiteral("Kept"), kMarch3, QStringLiteral("[00:00] one"));
    const LibraryEntry trashed = meetingWith(QStringLiteral("Trashed"), kMarch3 - 60, QStringLiteral("[00:00] two"));
    openStore({kept, trashed});
    showDetail();

    // Typing into an entry that goes to the Trash meanwhile brings nothing back: the window
    // moves on to the next entry, and what was typed goes with the entry.
    select(trashed);
    focusTitle();
    QTest::keyClicks(titleField(), QStringLiteral(" draft"));
    // Trashed through the store and not through the window, so the window learns of it from the
    // store while the title field still has an open edit.
    ASSERT_TRUE(store->trash(trashed.id).has_value());
    QApplication::processEvents();
    EXPECT_EQ(view->state().selection(), kept.id);
    EXPECT_EQ(titleField()->text(), QStringLiteral("Kept"));
    // Ends an edit whose entry no longer exists. It must neither bring the trashed entry back nor
    // put " draft" on the entry now shown, as the next three checks confirm.
    column->endTitleEditing();
    EXPECT_FALSE(test::entryOf(*store, trashed.id).has_value());
    EXPECT_TRUE(waitUntil([&] { return !onDisk(trashed.id) && onDisk(kept.id); }));
    EXPECT_EQ(test::entryOf(*store, kept.id)->title, QStringLiteral("Kept"));

    // A store that refuses writes keeps what it holds, and so does the field.
    select(kept);
    // A directory put at the index file's path makes writing the file fail.
    ASSERT_TRUE(QFile::remove(indexPath()));
    ASSERT_TRUE(QDir().mkpath(indexPath()));
    // Proves that the store really refuses writes now; without this the checks below could pass
    // for another reason.
    ASSERT_FALSE(store->upsert(entryOn(Kind::meeting, QStringLiteral("refused"), kMarch3)));
    focusTitle();
    QTest::keyClicks(titleField(), QStringLiteral("X"));
    // A single refused keystroke is enough: the field returns to "Kept" at once, without waiting
    // for the edit to end.
    EXPECT_EQ(titleField()->text(), QStringLiteral("Kept"));
    EXPECT_EQ(test::entryOf(*store, kept.id)->title, QStringLiteral("Kept"));
}

// The live row takes its state from the coordinator when it publishes, but its clock from a tick
// it schedules itself. The test moves the two apart to show which one drives what.
TEST_F(EntryDetail, LiveRecordingControlsCountOnTheirOwnSchedule)
{
    const LibraryEntry shown = meetingWith(QStringLiteral("Shown"), kMarch3, QStringLiteral("[00:00] one"));
    LibraryEntry recording = meetingWith(QStringLiteral("Recording now"), kMarch3 + 60);
    recording.status = Status::recording;
    openStore({shown});
    ASSERT_TRUE(store->upsert(recording)); // a recording never survives a load
    showDetail();
    meeting.recording = recording.id;
    // 425 seconds are 7 × 60 + 5, shown below as 07:05.
    meeting.elapsed = 425;
    meeting.publish();
    select(shown); // a new recording is selected at once; the user went back

    LiveRecordingRow* live = column->header()->liveRow();
    ASSERT_TRUE(live->isVisible());
    EXPECT_EQ(live->timeLabel()->text(), QStringLiteral("07:05"));
    EXPECT_EQ(live->stateLabel()->text(), QStringLiteral("Recording"));
    EXPECT_EQ(live->pauseButton()->text(), QStringLiteral("Pause"));
    // Offered because the shown entry is not the one being recorded; once the recording itself is
    // selected the button hides, as checked further down.
    EXPECT_TRUE(live->viewButton()->isVisible());

    meeting.elapsed = 426;
    // The new elapsed time was set without publish(), so turning the event loop must not change
    // the label.
    QApplication::processEvents();
    EXPECT_EQ(live->timeLabel()->text(), QStringLiteral("07:05")) << "redrawn by its schedule, not by the coordinator";
    // Exactly one tick may be pending, one second ahead. A second one would mean that the row had
    // scheduled itself twice.
    ASSERT_EQ(scheduler.pendingDelays(), std::vector{std::chrono::milliseconds(1000)});
    // Runs the pending tick, which reads 426 seconds, draws 07:06 and schedules its successor.
    scheduler.fireAll();
    EXPECT_EQ(live->timeLabel()->text(), QStringLiteral("07:06"));
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "and again a second later";

    // Both flags at once: paused decides the wording, "Paused" and "Resume", while stopping
    // disables the two buttons without changing that wording.
    meeting.paused = true;
    meeting.stopping = true;
    meeting.publish();
    EXPECT_EQ(live->stateLabel()->text(), QStringLiteral("Paused"));
    EXPECT_EQ(live->pauseButton()->text(), QStringLiteral("Resume"));
    EXPECT_FALSE(live->pauseButton()->isEnabled());
    EXPECT_FALSE(live->stopButton()->isEnabled());
    saveShot(view.get(), "detail-live-recording");

    // The buttons have to be enabled again before the clicks below, since a disabled button
    // ignores the mouse.
    meeting.stopping = false;
    meeting.publish();
    QTest::mouseClick(live->pauseButton(), Qt::LeftButton);
    EXPECT_EQ(meeting.calls.last(), QStringLiteral("togglePause"));
    QTest::mouseClick(live->viewButton(), Qt::LeftButton);
    catchUp();
    // The row's view button leads to the recording itself, which has no transcript yet and so
    // shows the placeholder.
    EXPECT_EQ(view->state().selection(), recording.id);
    EXPECT_FALSE(live->viewButton()->isVisible());
    EXPECT_FALSE(column->showsStatusCard()) << "a recording shows its tabs";
    EXPECT_TRUE(column->transcriptPlaceholder()->isVisible());
    EXPECT_EQ(column->placeholderTitle()->text(), QStringLiteral("Stay in the conversation."));
    QTest::mouseClick(live->stopButton(), Qt::LeftButton);
    // The stop request is awaited because it need not have reached the coordinator by the time the
    // click returns.
    EXPECT_TRUE(waitUntil([&] { return meeting.calls.last() == QStringLiteral("stop transcribe=1"); }));
    meeting.finishStop();
    EXPECT_FALSE(live->isVisible());
    // Once the stop is finished the row hides and its tick goes too; a tick left over would keep
    // rescheduling itself for a hidden row.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Walks through two failed entries that get different cards: a meeting with no audio at all, whose
// card is about permission, and a dictation with saved audio, whose card offers transcription.
TEST_F(EntryDetail, StatusCardsActOnTheWindowAndTheCoordinator)
{
    LibraryEntry denied = meetingWith(QStringLiteral("Denied"), kMarch3);
    denied.status = Status::failed;
    // With no audio file there is nothing to transcribe, so the card says that the recording
    // couldn't start and offers sound settings or the microphone alone.
    denied.audioFiles.clear();
    denied.error = QStringLiteral("System audio access was denied.");
    LibraryEntry dictation = entryOn(Kind::dictation, QStringLiteral("Saved dictation"), kMarch3 - 60);
    dictation.status = Status::failed;
    dictation.audioFiles = {QStringLiteral("dictation.m4a"), QStringLiteral("speech.wav")};
    dictation.error = QStringLiteral("The request timed out.");
    openStore({denied, dictation});
    addAudio(dictation);
    LibraryViewSlots window;
    // Supplies a page for the dictation pane, which the card's change-model button opens near the
    // end of the test.
    window.settingsPages[SettingsPane::dictation] = [] { return new QLabel(QStringLiteral("dictation page")); };
    showDetail({}, window);
    select(denied);

    ASSERT_TRUE(column->showsStatusCard());
    // The pointer is kept for the whole test: the same card is filled again when the dictation is
    // selected.
    EntryStatusCard* card = column->statusCard();
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Recording couldn’t start"));
    // The body is the platform's permission text and not the error string stored with the entry.
    EXPECT_EQ(card->bodyLabel()->paragraph(), PlatformTexts::systemAudioPermissionText());
    saveShot(view.get(), "detail-permission-card");
    // Without a settings tool the user reads what to do, under the row.
    QTest::mouseClick(card->button(StatusCardButton::Action::openSoundSettings), Qt::LeftButton);
    EXPECT_TRUE(card->settingsNote()->isVisible());
    EXPECT_EQ(card->settingsNote()->text(),
              platform::DesktopSettingsLauncher::manualInstructions(platform::DesktopSettingsPage::systemAudio));
    // Makes the lookup find a settings tool. /bin/true exits at once without opening anything, and
    // the same click now hides the note it showed before.
    installed[QStringLiteral("pavucontrol")] = QStringLiteral("/bin/true");
    QTest::mouseClick(card->button(StatusCardButton::Action::openSoundSettings), Qt::LeftButton);
    EXPECT_FALSE(card->settingsNote()->isVisible());
    QTest::mouseClick(card->button(StatusCardButton::Action::useMicrophoneOnly), Qt::LeftButton);
    // Choosing the microphone alone turns system audio off and opens the record popover, ready for
    // another attempt.
    EXPECT_FALSE(view->state().systemAudio());
    EXPECT_TRUE(view->recordPopover()->isVisible());
    // Both the popover and the state's own flag are put back, so the rest of the test starts
    // without an open popover.
    view->recordPopover()->hide();
    view->state().setShowRecord(false);

    // The section is changed before the selection because the dictation is listed under dictations
    // and the window has been showing meetings.
    view->state().setSection(LibrarySection::dictations);
    select(dictation);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Your voice is safe."));
    EXPECT_EQ(card->errorLabel()->paragraph(), QStringLiteral("The request timed out."));
    EXPECT_EQ(card->providerNote()->text(), QStringLiteral("Speech recognition runs on this computer."));
    // No reselection follows: the note on where the audio goes has to change as soon as the
    // setting does.
    settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_EQ(card->providerNote()->text(), QStringLiteral("Audio will be sent to OpenAI for transcription."));
    saveShot(view.get(), "detail-dictation-card");
    // The id is that of the other entry, yet this card's button is disabled too; one transcription
    // at a time holds for the whole library.
    meeting.processing = denied.id;
    meeting.publish();
    EXPECT_FALSE(card->button(StatusCardButton::Action::transcribe)->isEnabled());
    meeting.processing.reset();
    meeting.publish();
    QTest::mouseClick(card->button(StatusCardButton::Action::transcribe), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return meeting.calls.contains(QStringLiteral("transcribe ") + dictation.id.toString(QUuid::WithoutBraces)); }));
    QTest::mouseClick(card->button(StatusCardButton::Action::changeModel), Qt::LeftButton);
    EXPECT_TRUE(navigation.showingSettings());
    EXPECT_EQ(navigation.settingsPane(), SettingsPane::dictation);
    // Leaves the settings again so that the detail column is back on screen for the visibility
    // checks below.
    navigation.setShowingSettings(false);

    // The card gives way once there is a transcript.
    LibraryEntry transcribed = *test::entryOf(*store, dictation.id);
    transcribed.transcript = QStringLiteral("Recovered words.");
    ASSERT_TRUE(store->upsert(transcribed));
    catchUp();
    EXPECT_FALSE(column->showsStatusCard());
    EXPECT_TRUE(column->transcriptView()->isVisible());
    // The entry still has its failed status and error. With the card gone, the error moves to a
    // line of its own above or beside the transcript's content instead of being lost.
    EXPECT_EQ(column->errorLine()->text(), QStringLiteral("The request timed out."));
}

// Separates two effects of processing: any entry in progress disables retry, while the progress
// row and the locked title belong to the entry in progress.
TEST_F(EntryDetail, RetryWaitsWhileAnyEntryIsProcessed)
{
    // Failed but with some transcript, so the words stay readable and retry is a button in the
    // column, not an action on a card.
    LibraryEntry partial = meetingWith(QStringLiteral("Partial"), kMarch3, QStringLiteral("[00:00] some words"));
    partial.status = Status::failed;
    partial.error = QStringLiteral("Transcribed 3 of 5 parts.");
    openStore({partial});
    addAudio(partial);
    showDetail();
    select(partial);
    MeetingActionButton* retry = column->retryButton();
    ASSERT_TRUE(retry->isVisible());
    EXPECT_TRUE(retry->isEnabled());
    // A fresh id that belongs to no entry in this store, which is enough to stand for work going
    // on elsewhere.
    meeting.processing = QUuid::createUuid();
    meeting.publish();
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_FALSE(column->processingRow()->isVisible()) << "another entry's progress";
    meeting.processing = partial.id;
    meeting.progressText = QStringLiteral("Transcribed 1 of 5");
    meeting.publish();
    EXPECT_TRUE(column->processingRow()->isVisible());
    EXPECT_EQ(column->processingLabel()->text(), QStringLiteral("Transcribed 1 of 5"));
    EXPECT_FALSE(titleField()->isEnabled());
    // Retry has to be free again before the click, since the two steps above each left it
    // disabled.
    meeting.processing.reset();
    meeting.publish();
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return meeting.calls.contains(QStringLiteral("transcribe ") + partial.id.toString(QUuid::WithoutBraces)); }));
}

// Follows one transcript from markers to passages, play buttons, the seek request, the highlight
// that moves with playback, and the copied text.
TEST_F(EntryDetail, PassagesPlayFromTheirTimeAndRepaintOnlyWhatChanged)
{
    const LibraryEntry silent = meetingWith(QStringLiteral("No audio"), kMarch3 - 60, QStringLiteral("[00:00] a\n[00:10] b"));
    // Text before the first marker becomes a passage of its own, so the indexes are 0 for
    // "Before.", 1 for 0 s, 2 for 10 s and 3 for 20 s. At the starting position of 0 the current
    // passage is therefore 1, not 0.
    const LibraryEntry meetingEntry = meetingWith(QStringLiteral("Passages"), kMarch3,
                                                  QStringLiteral("Before.\n[00:00] first\n[00:10] second\n[00:20] third"));
    openStore({meetingEntry, silent});
    addAudio(meetingEntry);
    test::DetailSlotDoubles doubles;
    // Turns on just the player among the slot doubles; the transcript is then the content shown
    // without any switching of tabs.
    showDetail(doubles.slots(false, false, true));
    select(meetingEntry);
    TranscriptView* transcript = column->transcriptView();
    ASSERT_TRUE(transcript->isVisible());
    ASSERT_EQ(transcript->passages().size(), 4);
    EXPECT_TRUE(transcript->playButtonRect(0).isEmpty()) << "the text before the first marker has no button";
    EXPECT_EQ(transcript->currentPassages(), QList<qsizetype>{1});

    // The button drives the player's seek channel.
    ASSERT_EQ(doubles.players.size(), 1u);
    EXPECT_EQ(doubles.players[0].state, &view->state());
    const QRect button = transcript->playButtonRect(2);
    ASSERT_FALSE(button.isEmpty());
    // Sent straight to the viewport so that the test does not wait for the hover delay. The
    // position is in viewport coordinates, as passage and button rectangles are.
    QHelpEvent hover(QEvent::ToolTip, button.center(), transcript->viewport()->mapToGlobal(button.center()));
    QApplication::sendEvent(transcript->viewport(), &hover);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Play from 00:10"));
    QToolTip::hideText();
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, button.center());
    // The click leaves a request of 10 seconds in the view state, taken from the marker [00:10];
    // the player picks it up from that same state object.
    EXPECT_EQ(view->state().requestedSeek(), 10.0);

    // Collects the regions of the viewport's paint events. Returning false lets the events
    // through, so the view still draws normally while it is watched.
    struct PaintWatch : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } watch;
    QApplication::processEvents(); // what the click itself drew
    transcript->viewport()->installEventFilter(&watch);
    // 12 lies between the markers at 10 and 20, so the highlight goes from passage 1 to passage 2.
    view->state().setPlaybackPosition(12);
    QApplication::processEvents();
    EXPECT_EQ(transcript->currentPassages(), QList<qsizetype>{2});
    EXPECT_FALSE(watch.painted.isEmpty());
    EXPECT_TRUE((QRegion(transcript->passageRect(1)) + transcript->passageRect(2)).contains(watch.painted.boundingRect()))
        << "only the passages that started or stopped playing";
    // Passage 3 neither started nor stopped playing, so nothing of it may be redrawn.
    EXPECT_FALSE(watch.painted.intersects(transcript->passageRect(3)));
    watch.painted = QRegion();
    // 15 is still before the marker at 20. The position changes but the current passage does not,
    // and no paint at all is expected.
    view->state().setPlaybackPosition(15);
    QApplication::processEvents();
    EXPECT_TRUE(watch.painted.isEmpty()) << "the same passage plays on";
    transcript->viewport()->removeEventFilter(&watch);
    saveShot(view.get(), "detail-transcript");

    // Copied passages read like the stored transcript, not like the buttons drawn for it.
    transcript->selectAll();
    transcript->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Before.\n[00:00]\nfirst\n[00:10]\nsecond\n[00:20]\nthird"));

    // Without audio the buttons show but do not play.
    select(silent);
    // Selecting another entry clears the request for 10 seconds left by the click above; otherwise
    // it would carry over to an entry it was never meant for.
    EXPECT_EQ(view->state().requestedSeek(), std::nullopt);
    ASSERT_FALSE(transcript->playButtonRect(1).isEmpty());
    // The button has a real rectangle, so this click does land on it, and the missing request
    // shows that it does nothing without audio.
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, transcript->playButtonRect(1).center());
    EXPECT_EQ(view->state().requestedSeek(), std::nullopt);
    EXPECT_EQ(doubles.players.size(), 1u) << "no player without audio";
}

// The card of the passage playing shows whole at either end of the transcript: rounded and
// padded, with the passage's time inside it, a little apart from the view's edge.
TEST_F(EntryDetail, ThePlayingPassagesCardShowsWholeAtEitherEnd)
{
    QString text;
    // Passages are two seconds apart, so thirty of them run from [00:00] to [00:58]. A larger
    // count would overflow the two-digit seconds of the marker.
    const int count = 30;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("[00:%1] Passage %2 of the meeting.\n").arg(i * 2, 2, 10, QLatin1Char('0')).arg(i);
    const LibraryEntry meetingEntry = meetingWith(QStringLiteral("Long"), kMarch3, text);
    openStore({meetingEntry});
    addAudio(meetingEntry);
    test::DetailSlotDoubles doubles;
    showDetail(doubles.slots(false, false, true));
    select(meetingEntry);
    TranscriptView* transcript = column->transcriptView();
    ASSERT_TRUE(transcript->isVisible());
    ASSERT_EQ(transcript->passages().size(), count);
    QScrollBar* scroll = transcript->verticalScrollBar();
    // The scroll range appears once the text is laid out; until then there is no bottom end to
    // scroll to.
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 0; })) << "a transcript longer than its view";

    struct Case {
        const char* name;
        qsizetype passage;
        bool atEnd;
    };
    for (const Case& c : {Case{"first", 0, false}, Case{"last", count - 1, true}}) {
        SCOPED_TRACE(c.name);
        // One second past the passage's marker puts the position inside it: 1 for the first, and
        // 29 × 2 + 1 = 59 for the last.
        view->state().setPlaybackPosition(double(c.passage * 2) + 1);
        // Scrolled after the position is set, so that the view stands at its very end whatever
        // following the playback did to it.
        scroll->setValue(c.atEnd ? scroll->maximum() : scroll->minimum());
        QApplication::processEvents();
        ASSERT_EQ(transcript->currentPassages(), QList<qsizetype>{c.passage});

        const QRect card = transcript->passageRect(c.passage);
        const QRect time = transcript->playButtonRect(c.passage);
        const int height = transcript->viewport()->height();
        EXPECT_GE(card.top(), 4) << "the card's top is cut or touches the edge";
        // A QRect's bottom is its last row, so the viewport's last row is height - 1 and the card
        // has to end at least four rows before it.
        EXPECT_LE(card.bottom(), height - 1 - 4) << "the card's bottom is cut or touches the edge";
        EXPECT_GE(time.top(), card.top() + 6) << "the time touches the card's edge";
        EXPECT_LT(time.bottom(), card.bottom());

        // The card is drawn from its top to its bottom: it stands out of what lies around it.
        const QImage shot = transcript->viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // Reads the column through the card's middle, away from the rounded corners. Positions are
        // scaled by the ratio because the grabbed image is in device pixels.
        const auto pixel = [&](int y) {
            return shot.pixelColor(qRound(card.center().x() * ratio), qRound(y * ratio));
        };
        // Compares a row inside the card with one outside. The row three above the top is still in
        // the image, because the card was found to start at 4 or lower; the same margin covers the
        // row three below its bottom.
        EXPECT_NE(pixel(card.top() + 2), pixel(card.top() - 3)) << "no card below its top";
        EXPECT_NE(pixel(card.bottom() - 2), pixel(card.bottom() + 3)) << "no card above its bottom";
    }
}

// Each finished part of a running transcription arrives as a longer transcript: the reader
// keeps the passage they were at, where it was, and what they selected. Another entry starts
// at the top.
TEST_F(EntryDetail, ATranscriptThatGrowsKeepsTheReadersPlace)
{
    // Builds the passages from, up to but not including to, ten seconds apart. Passage 40 gets 40
    // / 6 = 6 minutes and 40 % 6 × 10 = 40 seconds, that is [06:40], so separate ranges join into
    // one unbroken transcript.
    const auto passages = [](int from, int to) {
        QString text;
        for (int i = from; i < to; ++i)
            text += QStringLiteral("[%1:%2] Passage %3 of the running meeting.\n")
                        .arg(i / 6, 2, 10, QLatin1Char('0'))
                        .arg(i % 6 * 10, 2, 10, QLatin1Char('0'))
                        .arg(i);
        return text;
    };
    LibraryEntry growing = meetingWith(QStringLiteral("Growing"), kMarch3, passages(0, 60));
    growing.status = Status::transcribing;
    // Holds the same sixty passages as the growing entry, so only the change of entry can explain
    // why the place and the selection are reset at the end.
    const LibraryEntry other = meetingWith(QStringLiteral("Other"), kMarch3 - 60, passages(0, 60));
    openStore({growing, other});
    showDetail();
    select(growing);
    TranscriptView* transcript = column->transcriptView();
    QScrollBar* scroll = transcript->verticalScrollBar();
    // Waits for a layout long enough that the view can stand in the middle of the text, with room
    // to move either way.
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 2000; }));

    QTextCursor selection = transcript->document()->find(QStringLiteral("Passage 40 of"));
    ASSERT_FALSE(selection.isNull());
    // Setting the cursor selects the words and also scrolls them into view, so the scroll position
    // is adjusted and recorded after it.
    transcript->setTextCursor(selection);
    scroll->setValue(scroll->value() + 37); // the passage part-way up the view
    const int position = scroll->value();
    const QRect passage = transcript->passageRect(40);
    ASSERT_GT(position, 0);

    // Appends passages 60 to 63 to the same entry, so its id and the earlier text stay as they
    // were.
    growing.transcript += passages(60, 64);
    ASSERT_TRUE(store->upsert(growing));
    QApplication::processEvents();
    ASSERT_EQ(transcript->passages().size(), 64);
    EXPECT_EQ(scroll->value(), position);
    // The rectangle is relative to the viewport, so equality means that the passage has not moved
    // on screen, which the scroll value alone would not prove.
    EXPECT_EQ(transcript->passageRect(40), passage) << "the passage read stays where it was";
    EXPECT_EQ(transcript->textCursor().selectedText(), QStringLiteral("Passage 40 of"));

    select(other);
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_FALSE(transcript->textCursor().hasSelection());
}

// Opens the window first without slots and then with them, and follows a question from the box and
// the notes to the chat and on to another entry.
TEST_F(EntryDetail, TabsQuestionBoxAndPlayerComeWithTheirSlots)
{
    LibraryEntry withNotes = meetingWith(QStringLiteral("With notes"), kMarch3, QStringLiteral("[00:00] words"));
    withNotes.notes = QStringLiteral("## Summary\n- one");
    const LibraryEntry other = meetingWith(QStringLiteral("Other"), kMarch3 - 60, QStringLiteral("[00:00] more"));
    openStore({withNotes, other});
    addAudio(withNotes);
    addAudio(other);

    // No slots: the transcript alone, no box, no player, whatever the tab says.
    showDetail();
    select(withNotes);
    EXPECT_EQ(view->state().tab(), EntryTab::notes);
    EXPECT_TRUE(column->shownTabs().isEmpty());
    // The state asks for the notes tab, but with no slot to show notes the column falls back to
    // the transcript.
    EXPECT_EQ(column->shownContent(), EntryContent::transcript);
    EXPECT_TRUE(column->transcriptView()->isVisible());
    EXPECT_FALSE(column->questionBox()->isVisible());
    EXPECT_FALSE(column->player());
    // The slots are handed over when the window is made, so a new window is needed to try them.
    view.reset();

    test::DetailSlotDoubles doubles;
    showDetail(doubles.slots());
    select(withNotes);
    EXPECT_EQ(doubles.chatsMade, 1);
    // Marks the checked tab with a star, so that one comparison covers the order, the labels and
    // which tab is shown.
    QStringList tabs;
    for (TabCapsuleButton* tab : column->shownTabs())
        tabs << tab->text() + (tab->isChecked() ? QStringLiteral("*") : QString());
    EXPECT_EQ(tabs, (QStringList{"Notes*", "Transcript", "Chat"}));
    // Read as a screen reader reads them: page tabs in a tab list, the shown one selected;
    // reached with Tab, each shows clearly that it has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    for (TabCapsuleButton* tab : column->shownTabs()) {
        tab->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(tab->hasFocus());
        // The tab is drawn with the focus and again without it, and the difference between the two
        // images decides whether the focus can be seen.
        const QImage focused = test::shownInWindow(tab);
        tab->clearFocus();
        const test::FocusShown shown = test::focusShown(tab, focused, test::shownInWindow(tab));
        EXPECT_TRUE(shown.clear()) << tab->text().toStdString() << ": the focus shows on " << shown.pixels << " pixels";
        SCOPED_TRACE(tab->text().toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::PageTab);
        EXPECT_EQ(node->text(QAccessible::Name), tab->text());
        EXPECT_EQ(bool(node->state().selected), tab->isChecked());
        ASSERT_NE(node->parent(), nullptr);
        EXPECT_EQ(node->parent()->role(), QAccessible::PageTabList);
    }
    ASSERT_EQ(doubles.notes.size(), 1u);
    EXPECT_EQ(doubles.notes[0].entry.id, withNotes.id);
    EXPECT_EQ(doubles.notes[0].meeting, &meeting);
    ASSERT_EQ(doubles.players.size(), 1u);
    const QString folder = store->folderPath(withNotes.id);
    // The player receives full paths inside the entry's folder, not the bare file names stored in
    // the entry.
    EXPECT_EQ(doubles.players[0].sources, QStringList{QDir(folder).filePath(QStringLiteral("speech.wav"))});
    EXPECT_TRUE(column->player()->isVisible());
    saveShot(view.get(), "detail-with-slots");

    // The question box sends about this entry and empties once the send is taken.
    QuestionBox* box = column->questionBox();
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->field()->placeholderText(), QStringLiteral("Ask about this meeting…"));
    QTest::keyClicks(box->field(), QStringLiteral("What was decided?"));
    EXPECT_TRUE(box->sendButton()->isVisible());
    // With the send refused, the typed question has to survive in the view state while the window
    // still goes to the chat.
    doubles.acceptSends = false;
    QTest::keyClick(box->field(), Qt::Key_Return);
    EXPECT_EQ(view->state().tab(), EntryTab::chat) << "the tab switches even when the send is refused";
    EXPECT_EQ(view->state().question(), QStringLiteral("What was decided?"));
    EXPECT_FALSE(box->isVisible()) << "no box on the chat tab";
    ASSERT_EQ(doubles.chats.size(), 1u);
    EXPECT_EQ(doubles.chats[0].state, &view->state());

    // The notes ask the chat; an accepted send empties the question.
    doubles.acceptSends = true;
    doubles.notes[0].askAboutMeeting(QStringLiteral("Draft a follow-up"));
    // The question travels with the id of the entry it is about. Accepting it also clears "What
    // was decided?", still left from the refused send.
    EXPECT_EQ(doubles.sent.last(), qMakePair(QStringLiteral("Draft a follow-up"), withNotes.id));
    EXPECT_EQ(view->state().question(), QString());
    // The chat's callback for reviewing the notes brings the column back from the chat tab to the
    // notes.
    doubles.chats[0].reviewNotes();
    EXPECT_EQ(column->shownContent(), EntryContent::notes);

    // Another entry gets views of its own; the old ones go.
    QPointer<QWidget> oldNotes = column->notesWorkspace();
    QPointer<QWidget> oldPlayer = column->player();
    doubles.chats[0].openMeeting(other.id);
    catchUp();
    EXPECT_EQ(view->state().selection(), other.id);
    // Widgets removed with deleteLater() wait for a deferred delete event, which ordinary event
    // processing may leave in the queue; this delivers it at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldNotes);
    EXPECT_FALSE(oldPlayer);
    EXPECT_EQ(doubles.players.size(), 2u);
    EXPECT_EQ(doubles.players.back().entry.id, other.id);
    // The other entry has no notes, so its transcript is shown although the notes tab was open
    // just before.
    EXPECT_EQ(column->shownContent(), EntryContent::transcript);
    EXPECT_EQ(doubles.chatsMade, 1) << "one chat for the window's life";
}

// Drives the next modal dialogs as a user would: each step acts on the active modal widget.
class ModalSteps : public QObject {
public:
    // A modal dialog blocks the code that opened it, so the steps run from a timer inside the
    // dialog's own event loop. The object must exist before the dialog opens. A step gets the
    // active modal widget and returns true when it has done its part, or false to be asked again
    // in 10 ms.
    explicit ModalSteps(QList<std::function<bool(QWidget*)>> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || m_steps.isEmpty() || !modal->isVisible())
                return;
            // The step leaves the list after it has returned, so it must not open a modal loop
            // itself: the steps meant for that inner dialog would not get their turn.
            if (m_steps.first()(modal))
                m_steps.removeFirst();
        });
        m_timer.start();
    }
    // Checked after the dialog has closed, to tell a run in which each expected dialog appeared
    // from one in which some did not.
    bool done() const { return m_steps.isEmpty(); }

private:
    QList<std::function<bool(QWidget*)>> m_steps;
    QTimer m_timer;
};

// Exports through the real save dialog four times: to a new file, over an existing one, cancelled,
// and to a path that becomes a folder at the last moment.
TEST_F(EntryDetail, ExportWritesTheMarkdownThroughTheSaveDialog)
{
    // The slash cannot be part of a file name; the suggested name below has a dash in its place,
    // "Q3-Q4 plan.md".
    LibraryEntry entry = meetingWith(QStringLiteral("Q3/Q4 plan"), kMarch3, QStringLiteral("[00:00] Hello\n[00:05] there"));
    entry.notes = QStringLiteral("- ship it");
    entry.personalNotes = QStringLiteral("mine");
    openStore({entry});
    showDetail();
    select(entry);
    const QString folder = QDir(xdg.root()).filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = QDir(folder).filePath(QStringLiteral("Q3-Q4 plan.md"));
    // Taken from the same export function, so this test is about the bytes arriving in the file
    // unchanged, not about the Markdown format.
    const QByteArray expected = markdownExport(entry, QTimeZone::utc()).toUtf8();
    ASSERT_TRUE(column->header()->exportButton()->isVisible());

    // The dialog lists its folder on a thread and then selects what matches the suggested
    // name: a name is typed once the listing is in, as a user would.
    const auto listed = [](QFileDialog* dialog) {
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QString folder = dialog->directory().absolutePath();
        // What the dialog should list: Markdown files plus folders of any name. The listing counts
        // as finished when the model has as many rows.
        const auto shown = QDir(folder).entryList({QStringLiteral("*.md")}, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
        return model && model->rowCount(model->index(folder)) == shown.size();
    };
    const auto saveAs = [&](const QString& path, std::function<void()> afterAccept = {}) {
        // The step runs long after saveAs() has returned, so it holds copies of the path, the
        // callback and the helper, not references.
        return [path, afterAccept, listed](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog || !listed(dialog))
                return false;
            // Accepting may ask more (a file in the way) in a loop of its own: not from here. The
            // name goes in on the same turn, before the dialog can pick a listed file instead.
            QTimer::singleShot(0, dialog, [dialog, path, afterAccept] {
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
                // Called through QDialog because QFileDialog declares accept() protected; the call
                // is virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(dialog)->accept();
                if (afterAccept)
                    afterAccept();
            });
            return true;
        };
    };
    const auto answer = [](QMessageBox::StandardButton button) {
        return [button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // The file dialog may still be the active modal widget when this step's turn comes;
            // returning false makes it wait for the message box.
            if (!box)
                return false;
            box->button(button)->click();
            return true;
        };
    };

    // The suggested name, and the exact bytes.
    QString suggested;
    {
        ModalSteps steps({[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return false;
            // Read before selectFile() replaces the suggested name with the test's own.
            suggested = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            dialog->selectFile(target);
            static_cast<QDialog*>(dialog)->accept();
            return true;
        }});
        column->exportMarkdown();
        EXPECT_TRUE(steps.done());
    }
    EXPECT_EQ(suggested, QStringLiteral("Q3-Q4 plan.md"));
    EXPECT_EQ(test::readAll(target), expected);

    // A file in the way is replaced once the user agrees.
    ASSERT_TRUE(test::writeAll(target, "old"));
    {
        // Two dialogs in order: the save dialog accepts the taken name, and the question about
        // replacing it is then answered with Yes.
        ModalSteps steps({saveAs(target), answer(QMessageBox::Yes)});
        column->exportMarkdown();
        EXPECT_TRUE(steps.done());
    }
    EXPECT_EQ(test::readAll(target), expected);

    // Cancelling writes nothing.
    const QString cancelled = QDir(folder).filePath(QStringLiteral("never.md"));
    {
        ModalSteps steps({[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return false;
            dialog->selectFile(cancelled);
            dialog->reject();
            return true;
        }});
        column->exportMarkdown();
        EXPECT_TRUE(steps.done());
    }
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    // Cancelling is the user's choice and not a failure, so no alert may be raised.
    EXPECT_FALSE(meeting.errorText);

    // A folder that takes the file's place before it is written: the alert says so.
    const QString blocked = QDir(folder).filePath(QStringLiteral("blocked.md"));
    {
        // The callback runs after the dialog has accepted the path but before the export gets
        // control back, so the folder is there when the file is to be written.
        ModalSteps steps({saveAs(blocked, [blocked] { QDir().mkpath(blocked); })});
        column->exportMarkdown();
        EXPECT_TRUE(steps.done());
    }
    ASSERT_TRUE(meeting.errorText.has_value());
    EXPECT_TRUE(meeting.errorText->startsWith(QStringLiteral("The file “blocked.md” couldn’t be saved in the folder “exports”.")))
        << meeting.errorText->toStdString();
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    // Counts files only, so the folder blocked.md is left out. The first export's file is the one
    // expected, with no temporary file beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"Q3-Q4 plan.md"}) << "no partial file";
}

// An entry selected while another program has library.json half written or removed, not read
// yet: the detail shows its row's summary and says it opens once the file can be read, never
// the empty library's page; its row menu keeps its items, disabled, with that reason. Once the
// file reads, the entry opens as the file holds it.
TEST_F(EntryDetail, AnEntryNotReadYetShowsItsSummaryAndWaitsForTheFile)
{
    // Finds a menu item by its exact text, or gives null when the menu lacks it, which the tests
    // below treat as a failure.
    const auto actionNamed = [](QMenu* menu, const QString& text) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };
    // Both damages have to look the same to the user: an index cut in half and an index that is
    // gone.
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "half written");
        LibraryEntry waiting = meetingWith(QStringLiteral("Planning"), kMarch3, QStringLiteral("[00:00] words"));
        waiting.status = Status::failed;
        // The newest, which the window opens on: the other one is never read before.
        const LibraryEntry other = meetingWith(QStringLiteral("Other"), kMarch3 + 3600, QStringLiteral("[00:00] more"));
        openStore({waiting, other});
        addAudio(waiting);
        showDetail();
        select(other);
        // Kept so that the very same bytes can be put back later; the entry that opens then is the
        // one the file held all along.
        const QByteArray whole = test::readAll(indexPath());
        if (removed)
            ASSERT_TRUE(QFile::remove(indexPath()));
        else
            ASSERT_TRUE(test::writeAll(indexPath(), whole.left(whole.size() / 2)));
        // The store has to notice the damage first; a selection made earlier could still be read
        // from the good file.
        ASSERT_TRUE(waitUntil([&] { return store->waitsForIndex(); }));

        view->state().setSelection(waiting.id);
        // Gives queued and timed work a chance to run, so the checks see the state the window
        // settles in and not just its first reaction.
        test::spinEventLoop(300ms);
        EXPECT_TRUE(column->waitsForEntry());
        EXPECT_FALSE(column->emptyDetail()->isVisible()) << "never the empty library's page";
        EXPECT_EQ(column->header()->titleField()->text(), QStringLiteral("Planning"));
        EXPECT_FALSE(column->header()->titleField()->isEnabled());
        EXPECT_TRUE(column->waitingText()->isVisible());
        EXPECT_EQ(column->waitingText()->paragraph(), LibraryStore::opensOnceReadableText);
        // (The menus are the window's children.)
        QMenu* menu = view->makeRowMenu(waiting.id);
        QAction* trash = actionNamed(menu, QStringLiteral("Move to Trash"));
        QAction* transcribe = actionNamed(menu, QStringLiteral("Retry transcription"));
        ASSERT_TRUE(trash && transcribe) << "the menu keeps its items";
        EXPECT_FALSE(trash->isEnabled());
        EXPECT_FALSE(transcribe->isEnabled());
        EXPECT_FALSE(trash->toolTip().isEmpty());
        EXPECT_EQ(transcribe->toolTip(), LibraryStore::opensOnceReadableText);

        ASSERT_TRUE(test::writeAll(indexPath(), whole));
        ASSERT_TRUE(waitUntil([&] { return !column->waitsForEntry(); }, 30s));
        ASSERT_TRUE(column->shownEntry().has_value());
        EXPECT_EQ(column->shownEntry()->id, waiting.id);
        EXPECT_FALSE(column->waitingText()->isVisible());
        // Asks for a new menu, since the one made above was built while the entry could not be
        // read.
        EXPECT_TRUE(actionNamed(view->makeRowMenu(waiting.id), QStringLiteral("Retry transcription"))->isEnabled());
        view.reset();
        store.reset();
    }
}

// Covers the column with no entry to show, first for an empty section and then for a search
// without matches, and the text actions that depend on what an entry contains.
TEST_F(EntryDetail, EmptyDetailAndTextActionsFollowTheEntry)
{
    // A failed dictation without transcript, notes or audio. It is the store's only entry, so the
    // meetings section the window opens on is empty.
    LibraryEntry empty = entryOn(Kind::dictation, QStringLiteral("Nothing yet"), kMarch3);
    empty.status = Status::failed;
    openStore({empty});
    LibraryViewSlots window;
    int imports = 0;
    window.importAudio = [&](QWidget*) { ++imports; };
    showDetail({}, window);
    // The meetings section lists nothing: the welcome, with import.
    ASSERT_FALSE(column->shownEntry());
    EXPECT_EQ(column->emptyTitle()->text(), QStringLiteral("Your meetings, all in one place."));
    ASSERT_TRUE(column->importButton()->isVisible());
    QTest::mouseClick(column->importButton(), Qt::LeftButton);
    EXPECT_EQ(imports, 1);
    saveShot(view.get(), "detail-empty");
    // A single space already counts as a search, so the welcome gives way to the no-match text and
    // the import button hides.
    view->state().setSearch(QStringLiteral(" "));
    QApplication::processEvents();
    EXPECT_EQ(column->emptyTitle()->text(), QStringLiteral("No matching recordings"));
    EXPECT_FALSE(column->importButton()->isVisible());

    // The search is cleared before the section changes, or it would go on filtering the list that
    // the dictation is selected from.
    view->state().setSearch(QString());
    view->state().setSection(LibrarySection::dictations);
    select(empty);
    ASSERT_EQ(column->shownEntry()->id, empty.id);
    // With no text in the entry there is nothing to export or copy, so both buttons are hidden and
    // not merely disabled.
    EXPECT_FALSE(column->header()->exportButton()->isVisible());
    EXPECT_FALSE(column->header()->copyButton()->isVisible());
    LibraryEntry noted = *test::entryOf(*store, empty.id);
    // One space in the personal notes is enough to bring both buttons back; the content is not
    // trimmed before that decision.
    noted.personalNotes = QStringLiteral(" ");
    ASSERT_TRUE(store->upsert(noted));
    catchUp();
    EXPECT_TRUE(column->header()->exportButton()->isVisible());
    EXPECT_TRUE(column->header()->copyButton()->isVisible());
}

} // namespace
} // namespace kestrelink
