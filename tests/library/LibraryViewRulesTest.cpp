/*
 * Checks how a library window's section, search, selection, detail tab and settings flag follow
 * one another, without building any widget. The fixture joins a list model, view state, navigation
 * and controller over a store in a temporary folder. A test changes one of these, or the store,
 * and reads the effect from the others, so each expectation covers the path through the
 * controller. Searches wait in a manual executor until the test runs them. The row-rule tests at
 * the end need no window: they feed plain values to functions and compare the answers with tables.
 */
#include "core/library/EntryListModel.h"
#include "core/library/EntryRowRules.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryViewController.h"
#include "core/library/LibraryViewState.h"
#include "tests/library/LibraryViewFixtures.h"

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using test::entryOn;
using test::FixtureLibrary;

// A window's rules over a fixture library: newest first, meeting M1 (with notes), M2, then
// dictation D1 and rewrite R1.
class LibraryViewRulesTest : public ::testing::Test {
protected:
    LibraryViewRulesTest()
        : m1(withNotes(entryOn(Kind::meeting, QStringLiteral("M1"), 4000)))
        , m2(entryOn(Kind::meeting, QStringLiteral("M2"), 3000))
        , d1(entryOn(Kind::dictation, QStringLiteral("D1"), 2000))
        , r1(entryOn(Kind::rewrite, QStringLiteral("R1"), 1000))
        , library({m1, m2, d1, r1})
        , model(*library.store, options())
        , controller(state, model, *library.store, navigation)
    {
    }

    // M1 opens on the Notes tab because of this text, while M2, which goes without it, opens on
    // the transcript. The tab expectations below depend on that difference.
    static LibraryEntry withNotes(LibraryEntry entry)
    {
        entry.notes = QStringLiteral("## Notes");
        return entry;
    }
    // Called while `model` is being built, so it may use only members declared before `model`;
    // `executor` is one. The list's search work is queued there and does not run until runAll().
    EntryListModel::Options options()
    {
        EntryListModel::Options options;
        options.searchExecutor = executor.executor();
        return options;
    }
    // Sets the text and finishes the search in one step. Until runAll() has run the queued work
    // and sent the posted events, the list would not yet reflect the text and a check of the
    // selection would come too early.
    void search(const QString& text)
    {
        state.setSearch(text);
        executor.runAll();
    }

    // Members are built in this order, and it matters: `library` is filled from the entries,
    // `model` takes its search executor from `executor`, and `controller` is handed the objects
    // above it. Destruction runs backwards, so `executor`, whose address the search callback
    // holds, outlives `model`.
    LibraryEntry m1, m2, d1, r1;
    FixtureLibrary library;
    test::ManualSearchExecutor executor;
    EntryListModel model;
    LibraryViewState state;
    LibraryNavigation navigation;
    LibraryViewController controller;
};

TEST_F(LibraryViewRulesTest, TheSelectionStaysOnAListedEntry)
{
    // Building the controller selects nothing; the first choice is made by appear().
    EXPECT_EQ(state.selection(), std::nullopt);
    controller.appear();
    EXPECT_EQ(state.selection(), m1.id) << "the newest listed entry";

    state.setSelection(m2.id);
    // M2 is no dictation, so the switch drops it and the newest entry of the new section, D1
    // (2000), takes its place.
    controller.chooseSection(LibrarySection::dictations);
    EXPECT_EQ(state.selection(), d1.id);

    // Rewrites are listed under dictations, so R1 can be found without leaving the section. D1
    // does not match and loses the selection.
    search(QStringLiteral("R1"));
    EXPECT_EQ(state.selection(), r1.id) << "a search that drops the selection moves it";
    search(QString());
    EXPECT_EQ(state.selection(), r1.id) << "clearing the search does not bring the earlier one back";

    ASSERT_TRUE(library.store->trash(r1.id).has_value());
    EXPECT_EQ(state.selection(), d1.id) << "deleting the selected entry selects the newest one left";
    // M1 and M2 are still in the store, but the section is still dictations, so its list is now
    // empty. The rule does not reach into another section for an entry.
    ASSERT_TRUE(library.store->trash(d1.id).has_value());
    EXPECT_EQ(state.selection(), std::nullopt) << "an empty list selects nothing";

    // The quick-action list suspends the rule, lists meetings and leaves by a row press.
    controller.chooseSection(LibrarySection::quickActions);
    EXPECT_EQ(state.selection(), std::nullopt);
    EXPECT_TRUE(model.isListed(m2.id));
    // Pressing a row here does two things: it moves the section to meetings and selects the entry
    // pressed, not the newest one, M1.
    controller.selectEntry(m2.id);
    EXPECT_EQ(state.section(), LibrarySection::meetings);
    EXPECT_EQ(state.selection(), m2.id);
}

TEST_F(LibraryViewRulesTest, ANewSelectionResetsTheDetail)
{
    // Made as M2 is, apart from title and date, and then given proposedNotes, so the Notes tab
    // expected for it below comes from that field alone. Its date, 500, makes it the oldest entry,
    // which keeps the first selection on M1.
    LibraryEntry proposed = entryOn(Kind::meeting, QStringLiteral("proposed"), 500);
    proposed.proposedNotes = QString();
    ASSERT_TRUE(library.store->upsert(proposed));
    // appear() is not called here: the change in the store is enough to make the controller select
    // the newest entry. The first case, M2, is therefore a real change of selection.
    ASSERT_EQ(state.selection(), m1.id);
    // Each case selects another entry than the one before it.
    const struct {
        const char* name;
        std::optional<QUuid> selection;
        QString tab;
    } cases[] = {
        {"meeting without notes", m2.id, EntryTab::transcript},
        {"meeting with notes", m1.id, EntryTab::notes},
        {"meeting with proposed notes", proposed.id, EntryTab::notes},
        {"dictation", d1.id, EntryTab::transcript},
        {"no selection", std::nullopt, EntryTab::transcript},
        {"an id the store does not know", QUuid::createUuid(), EntryTab::transcript},
    };
    // All four values are spoiled before each selection, so that none can pass by being left at
    // its default. No case expects the chat tab, so a tab that was not reset shows up in every
    // row.
    for (const auto& c : cases) {
        state.setTab(EntryTab::chat);
        state.setQuestion(QStringLiteral("left over"));
        state.setRequestedSeek(12.0);
        state.setPlaybackPosition(30);
        state.setSelection(c.selection);
        EXPECT_EQ(state.tab(), c.tab) << c.name;
        EXPECT_EQ(state.question(), QString()) << c.name;
        EXPECT_EQ(state.requestedSeek(), std::nullopt) << c.name;
        EXPECT_EQ(state.playbackPosition(), 0) << c.name;
    }
}

TEST_F(LibraryViewRulesTest, ARequestedRecordingIsShownWhereverTheWindowWas)
{
    controller.appear();
    // Three things now hide M2: the search matches only M1, the settings cover the list, and the
    // section holds no meetings. The request has to undo all three.
    search(QStringLiteral("M1"));
    navigation.setShowingSettings(true);
    state.setSection(LibrarySection::dictations);
    navigation.setRequestedDictationID(m2.id);
    EXPECT_FALSE(navigation.showingSettings());
    EXPECT_EQ(state.section(), LibrarySection::meetings);
    EXPECT_EQ(state.search(), QString());
    EXPECT_EQ(state.selection(), m2.id);
    EXPECT_EQ(state.tab(), EntryTab::transcript);
    // A request is used up once it is followed. The unknown id below is asked for twice and has to
    // take effect both times.
    EXPECT_EQ(navigation.requestedDictationID(), std::nullopt);

    // An unknown id asked for in "Dictations" stays selected and shows no entry...
    state.setSection(LibrarySection::dictations);
    const QUuid unknown = QUuid::createUuid();
    navigation.setRequestedDictationID(unknown);
    EXPECT_EQ(state.selection(), unknown);
    // ...asked for from "Meetings", the switch of section selects the newest dictation.
    state.setSection(LibrarySection::meetings);
    navigation.setRequestedDictationID(unknown);
    // With no entry to tell its kind, an id the store does not know leads to dictations.
    EXPECT_EQ(state.section(), LibrarySection::dictations);
    EXPECT_EQ(state.selection(), d1.id);

    // A request made before the window existed is taken up when it appears.
    LibraryNavigation early;
    early.setRequestedDictationID(m2.id);
    // The second window shares the store and the search executor but has its own state and
    // navigation, so the request reaches `fresh` alone. It was set before `fresh` existed, so
    // appear() has to look for a waiting request, not just react to a new one.
    EntryListModel freshList(*library.store, options());
    LibraryViewState freshState;
    LibraryViewController fresh(freshState, freshList, *library.store, early);
    fresh.appear();
    EXPECT_EQ(freshState.selection(), m2.id);
    EXPECT_EQ(early.requestedDictationID(), std::nullopt);
}

TEST_F(LibraryViewRulesTest, AStartedRecordingIsSelectedAndAnEndedOneChangesNothing)
{
    controller.appear();
    navigation.setShowingSettings(true);
    controller.chooseSection(LibrarySection::dictations);
    const LibraryEntry recording = entryOn(Kind::meeting, QStringLiteral("live"), 9000);
    // The entry goes into the store before the controller hears of the recording, so there is a
    // listed row to select.
    ASSERT_TRUE(library.store->upsert(recording));
    controller.meetingRecordingChanged(recording.id);
    EXPECT_FALSE(navigation.showingSettings());
    EXPECT_EQ(state.section(), LibrarySection::meetings);
    EXPECT_EQ(state.selection(), recording.id);

    state.setSelection(m2.id);
    // The end of a recording arrives as an empty id. M2 stays selected although the recorded
    // entry, dated 9000, is the newest in the list.
    controller.meetingRecordingChanged(std::nullopt);
    EXPECT_EQ(state.selection(), m2.id);
    controller.showSettingsPage(SettingsPane::progress);
    EXPECT_EQ(navigation.settingsPane(), SettingsPane::progress);
    EXPECT_TRUE(navigation.showingSettings());
}

TEST(LibraryRowRules, PrimaryActionTable)
{
    const QUuid id = QUuid::createUuid();
    const struct {
        const char* name;
        QString section;
        // The values in braces are, in order: whether there is a coordinator, the entry being
        // recorded, the entry being processed, and whether a recording is starting. Plain {} means
        // no coordinator, which disables recording a meeting but not starting a dictation.
        MeetingActivity meeting;
        QString title;
        bool enabled;
        bool dictation;
    } cases[] = {
        {"idle meetings", LibrarySection::meetings, {true, {}, {}, false}, "Record a meeting", true, false},
        {"starting", LibrarySection::meetings, {true, {}, {}, true}, "Starting…", false, false},
        {"recording", LibrarySection::meetings, {true, id, {}, false}, "Record a meeting", false, false},
        {"processing does not block", LibrarySection::meetings, {true, {}, id, false}, "Record a meeting", true, false},
        {"no coordinator", LibrarySection::meetings, {}, "Record a meeting", false, false},
        {"quick actions record meetings", LibrarySection::quickActions, {true, {}, {}, false}, "Record a meeting", true, false},
        {"idle dictations", LibrarySection::dictations, {true, {}, {}, false}, "Start dictation", true, true},
        {"dictations while starting", LibrarySection::dictations, {true, {}, {}, true}, "Start dictation", false, true},
        {"dictations while recording", LibrarySection::dictations, {true, id, {}, false}, "Start dictation", false, true},
        {"dictations without a coordinator", LibrarySection::dictations, {}, "Start dictation", true, true},
    };
    for (const auto& c : cases) {
        const PrimaryAction action = primaryAction(c.section, c.meeting);
        EXPECT_EQ(action.title, c.title) << c.name;
        // The symbol follows from `dictation`, so the table has no column for it.
        EXPECT_EQ(action.symbol, c.dictation ? "mic" : "plus") << c.name;
        EXPECT_EQ(action.enabled, c.enabled) << c.name;
        EXPECT_EQ(action.startsDictation, c.dictation) << c.name;
    }
}

TEST(LibraryRowRules, RowMenuTable)
{
    const auto entry = [](Kind kind, Status status) { return test::makeEntry(kind, status); };
    // Made once and reused, because some rows name its id as the entry being recorded or
    // processed; `elsewhere` stands for a different entry.
    const LibraryEntry failedMeeting = entry(Kind::meeting, Status::failed);
    const QUuid elsewhere = QUuid::createUuid();
    const MeetingActivity idle{true, {}, {}, false};
    const struct {
        const char* name;
        LibraryEntry entry;
        bool hasAudio;
        MeetingActivity meeting;
        // Empty when the menu offers no transcription: the entry has no audio, or its status is
        // neither failed nor saved. A saved rewrite gets the meeting wording.
        std::optional<QString> transcribe;
        // Processing blocks this for every entry, whichever one is being processed; recording does
        // not.
        bool transcribeEnabled;
        bool trashEnabled;
        // An input, unlike `trashRefusal` below it, which is the expected answer. Both default to
        // empty so that most rows can leave them out.
        std::optional<QString> storageError = std::nullopt;
        std::optional<QString> trashRefusal = std::nullopt;
    } cases[] = {
        {"failed with audio", failedMeeting, true, idle, "Retry transcription", true, true},
        {"saved dictation", entry(Kind::dictation, Status::saved), true, idle, "Transcribe dictation", true, true},
        {"saved meeting", entry(Kind::meeting, Status::saved), true, idle, "Transcribe meeting", true, true},
        {"saved rewrite", entry(Kind::rewrite, Status::saved), true, idle, "Transcribe meeting", true, true},
        {"saved without audio", entry(Kind::meeting, Status::saved), false, idle, std::nullopt, false, true},
        {"ready", entry(Kind::meeting, Status::ready), true, idle, std::nullopt, false, true},
        {"another entry processing", failedMeeting, true, {true, {}, elsewhere, false}, "Retry transcription", false, true},
        {"this entry processing", failedMeeting, true, {true, {}, failedMeeting.id, false}, "Retry transcription", false, false},
        {"this entry recording", failedMeeting, true, {true, failedMeeting.id, {}, false}, "Retry transcription", true, false},
        {"no coordinator", failedMeeting, true, {}, "Retry transcription", false, true},
        // Busy without the coordinator naming it: the live dictation, recording or transcribing.
        {"dictation recording", entry(Kind::dictation, Status::recording), true, idle, std::nullopt, false, false},
        {"dictation transcribing", entry(Kind::dictation, Status::transcribing), true, idle, std::nullopt, false, false},
        // A status alone keeps no other entry: nobody writes into it now.
        {"meeting waiting behind another transcription", entry(Kind::meeting, Status::transcribing), true,
         {true, {}, elsewhere, false}, std::nullopt, false, true},
        {"meeting left recording by an ended run", entry(Kind::meeting, Status::recording), true, idle, std::nullopt,
         false, true},
        // A library this instance may not write keeps every entry, and says why.
        {"read-only library", entry(Kind::meeting, Status::ready), true, idle, std::nullopt, false, false,
         QStringLiteral("The library is open in another Kestrelink window."),
         QStringLiteral("The library is open in another Kestrelink window.")},
        {"read-only library, entry recording", failedMeeting, true, {true, failedMeeting.id, {}, false},
         "Retry transcription", true, false, QStringLiteral("Could not save the library: disk full"), std::nullopt},
    };
    for (const auto& c : cases) {
        const EntryRowMenu menu = entryRowMenu(c.entry, c.hasAudio, c.meeting, c.storageError);
        EXPECT_EQ(menu.transcribeTitle, c.transcribe) << c.name;
        EXPECT_EQ(menu.transcribeEnabled, c.transcribeEnabled) << c.name;
        EXPECT_EQ(menu.trashEnabled, c.trashEnabled) << c.name;
        // The refusal repeats the storage error word for word, but only when that error is the
        // reason. In the last row the entry is also being recorded, so trash is disabled and no
        // refusal is given.
        EXPECT_EQ(menu.trashRefusal, c.trashRefusal) << c.name;
    }
}

TEST(LibraryRowRules, MarksAndPlaceholders)
{
    EXPECT_EQ(liveMarkText(false, 0), "Recording · 00:00");
    // The fraction is dropped and minutes do not roll over into hours: 4500.7 becomes 4500
    // seconds, which is 75 minutes and 0 seconds.
    EXPECT_EQ(liveMarkText(true, 4500.7), "Paused · 75:00");

    using Tint = EntryStatusMarkStyle::Tint;
    const struct {
        Status status;
        QString symbol;
        Tint tint;
    } marks[] = {
        {Status::failed, "exclamationmark.circle", Tint::orange}, {Status::transcribing, "clock", Tint::cyan},
        {Status::ready, "checkmark.circle", Tint::grey},          {Status::recording, "waveform", Tint::cyan},
        {Status::saved, "waveform", Tint::cyan},
    };
    for (const auto& m : marks) {
        // Two steps are checked together: status to mark, then mark to style. Recording and saved
        // end in the same symbol and tint.
        const EntryStatusMarkStyle style = statusMarkStyle(statusMark(m.status));
        EXPECT_EQ(style.symbol, m.symbol);
        EXPECT_EQ(style.tint, m.tint);
    }

    // A single space already counts as a search, so the text is not trimmed before the choice
    // between "No matches" and the section's own wording.
    EXPECT_EQ(emptyListText(QStringLiteral(" "), LibrarySection::dictations), "No matches");
    EXPECT_EQ(emptyListText(QString(), LibrarySection::dictations), "No dictations yet");
    EXPECT_EQ(emptyListText(QString(), LibrarySection::meetings), "No meetings yet");
    // Quick actions list meetings, hence the meetings wording.
    EXPECT_EQ(emptyListText(QString(), LibrarySection::quickActions), "No meetings yet");
}

} // namespace
} // namespace kestrelink
