/*
 * Checks the rules that decide what an entry's detail shows: the current passage, the status card,
 * the tabs and footer, the header, the empty page and the suggested file name. The rules are
 * called directly with plain values, so no window is shown and no store is opened. Most tests are
 * tables whose rows hold the inputs and the expected result, and a row's name or input is added to
 * the failure message where one is given. Single checks after a table cover what its rows can't
 * express, such as an activity that must carry the entry's own id.
 */
#include "core/common/PlatformTexts.h"
#include "core/library/EntryDetailRules.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryStore.h"
#include "core/library/TranscriptPassageList.h"
#include "tests/library/LibraryViewFixtures.h"

#include <gtest/gtest.h>

namespace kestrelink {

// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of the button
// type and not in the unnamed one below. It makes a failed comparison of button lists readable.
// The action is not printed, so two buttons that differ in it alone look alike in the output.
void PrintTo(const StatusCardButton& button, std::ostream* out)
{
    *out << "{" << button.title.toStdString() << (button.primary ? ", primary" : "")
         << (button.enabled ? "" : ", disabled") << "}";
}

namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using Action = StatusCardButton::Action;
using test::makeEntry;

// The id of some other entry, used where another recording or transcription is the one going on.
// It is new on each run, so no expectation may depend on its value.
const QUuid kOther = QUuid::createUuid();

TEST(EntryDetailRules, TheCurrentPassageRunsToTheNextNumberedStart)
{
    // "Intro" stands before the first marker and becomes passage 0 without a time, so the timed
    // passages are 1 to 3.
    const TranscriptPassageList parsed(
        TranscriptPassage::parse(QStringLiteral("Intro\n[00:10] a\n[00:20] b\n[00:30] c")));
    // A passage includes its own start and excludes the next one: 19.99 still belongs to passage
    // 1, and 20 already to passage 2. At 0 nothing is current because the untimed intro can't be,
    // and the last passage has no end, so even 1e9 falls in it.
    const struct {
        double position;
        QList<qsizetype> current;
    } positions[] = {{0, {}}, {10, {1}}, {19.99, {1}}, {20, {2}}, {30, {3}}, {1e9, {3}}};
    for (const auto& at : positions)
        EXPECT_EQ(parsed.currentAt(at.position), at.current) << at.position;

    // Taken as it comes: a following passage without a time ends nothing, and an out-of-order
    // list can have several current passages or one that never is.
    const TranscriptPassageList untimedNext({{0, QStringLiteral("00:10"), 10, QString()},
                                             {1, std::nullopt, std::nullopt, QString()},
                                             {2, QStringLiteral("00:30"), 30, QString()}});
    // Passage 0 starts at 10 and its follower has no time to end it, while passage 2 starts at 30
    // and has no follower. At 50 both are therefore current.
    EXPECT_EQ(untimedNext.currentAt(50), (QList<qsizetype>{0, 2}));
    // The expected 0 is a position in the list, since the item there carries number 2. The results
    // are those of looking for a passage's end at position number + 1. For number 2 that is
    // position 3, past the list, so it stays open from 0 on. Number 0 starts at 5 and finds itself
    // at position 1, so it ends where it begins and is not current at 7 or 20. Number 1 does the
    // same at 10.
    const TranscriptPassageList shuffled({{2, QStringLiteral("00:00"), 0, QString()},
                                          {0, QStringLiteral("00:05"), 5, QString()},
                                          {1, QStringLiteral("00:10"), 10, QString()}});
    EXPECT_EQ(shuffled.currentAt(20), (QList<qsizetype>{0}));
    EXPECT_EQ(shuffled.currentAt(7), (QList<qsizetype>{0}));
}

TEST(EntryDetailRules, StatusCards)
{
    // The fields from name to meeting describe the situation, and those from title on are the
    // expected card. An empty errorLabel means no separate error line. For the provider note only
    // its presence is compared here, as its wording has its own test.
    struct Case {
        const char* name;
        Kind kind;
        Status status;
        std::optional<QString> error;
        EntryDetailState state;
        MeetingActivity meeting;
        QString title;
        QString body;
        std::optional<QString> errorLabel;
        bool providerNote;
        QList<StatusCardButton> buttons;
        std::optional<QString> progress;
    };
    // The four values are whether there is a coordinator, the entry being recorded, the entry
    // being transcribed, and whether a recording is just starting. The default-made noCoordinator
    // differs from idle in the first.
    const MeetingActivity idle{true, std::nullopt, std::nullopt, false};
    const MeetingActivity recordingOther{true, kOther, std::nullopt, false};
    const MeetingActivity starting{true, std::nullopt, std::nullopt, true};
    const MeetingActivity processingOther{true, std::nullopt, kOther, false};
    const MeetingActivity noCoordinator;
    // Taken from the platform texts so that the expectations follow the wording in use.
    const QString permission = PlatformTexts::systemAudioPermissionText();
    const QString dictationBody = QStringLiteral(
        "This dictation didn’t finish. Listen to your saved recording below, then retry without speaking again. "
        "The recovered text will appear here for you to copy.");
    const StatusCardButton openSettings{Action::openSoundSettings, QStringLiteral("Open Sound Settings"), true, true};
    const StatusCardButton micOnly{Action::useMicrophoneOnly, QStringLiteral("Use microphone only"), false, true};
    // Takes the button by value, so the shared constants stay enabled for the other rows.
    const auto disabled = [](StatusCardButton button) {
        button.enabled = false;
        return button;
    };
    const StatusCardButton recordAgain{Action::recordAgain, QStringLiteral("Record again"), true, true};
    const StatusCardButton changeModel{Action::changeModel, QStringLiteral("Change model"), false, true};
    // The button is primary in all its uses. Its title depends on the case: a retry after a
    // failure, otherwise the kind of entry.
    const auto transcribe = [](const char* title, bool enabled = true) {
        return StatusCardButton{Action::transcribe, QString::fromUtf8(title), true, enabled};
    };
    const QString couldNotStart = QStringLiteral("Recording couldn’t start");

    // Permission errors are known by their text, in upper or lower case, as "TCC denied" and "tcc"
    // show. Without audio the permission text becomes the body, but a failed dictation with audio
    // keeps its own body and shows the error as a label. A failed meeting with audio shows the
    // error as the body and no label. Another recording, or one that is starting, disables both
    // permission buttons. Another transcription disables the transcribe button but leaves "Change
    // model" usable.
    const QList<Case> cases = {
        {"permission: settings or microphone only", Kind::meeting, Status::failed,
         QStringLiteral("Display capture failed: TCC denied"), EntryDetailState::noAudio, idle, couldNotStart, permission,
         std::nullopt, false, {openSettings, micOnly}, std::nullopt},
        {"permission while another records", Kind::meeting, Status::failed, QStringLiteral("tcc"),
         EntryDetailState::noAudio, recordingOther, couldNotStart, permission, std::nullopt, false,
         {disabled(openSettings), disabled(micOnly)}, std::nullopt},
        {"permission while a recording starts", Kind::meeting, Status::failed, QStringLiteral("System audio access was denied."),
         EntryDetailState::noAudio, starting, couldNotStart, permission, std::nullopt, false,
         {disabled(openSettings), disabled(micOnly)}, std::nullopt},
        {"no audio and no error", Kind::meeting, Status::failed, std::nullopt, EntryDetailState::noAudio, idle,
         couldNotStart, QStringLiteral("There’s no audio in this item. Start a new recording or import an audio file."),
         std::nullopt, false, {recordAgain}, std::nullopt},
        {"no audio with its own error", Kind::dictation, Status::failed, QStringLiteral("Microphone busy."),
         EntryDetailState::noAudio, idle, couldNotStart, QStringLiteral("Microphone busy."), std::nullopt, false,
         {recordAgain}, std::nullopt},
        {"failed dictation with audio", Kind::dictation, Status::failed, QStringLiteral("Timed out."),
         EntryDetailState::audioSaved, idle, QStringLiteral("Your voice is safe."), dictationBody,
         QStringLiteral("Timed out."), true, {transcribe("Retry transcription"), changeModel}, std::nullopt},
        {"dictation with a permission error", Kind::dictation, Status::failed, QStringLiteral("TCC"),
         EntryDetailState::audioSaved, idle, QStringLiteral("Your voice is safe."), dictationBody, permission, true,
         {transcribe("Retry transcription"), changeModel}, std::nullopt},
        {"saved dictation", Kind::dictation, Status::saved, std::nullopt, EntryDetailState::audioSaved, processingOther,
         QStringLiteral("Your voice is safe."), dictationBody, std::nullopt, true,
         {transcribe("Transcribe dictation", false), changeModel}, std::nullopt},
        {"failed meeting with audio", Kind::meeting, Status::failed, QStringLiteral("Transcribed 3 of 5 parts."),
         EntryDetailState::audioSaved, idle, QStringLiteral("Your recording is saved."),
         QStringLiteral("Transcribed 3 of 5 parts."), std::nullopt, true, {transcribe("Retry transcription")}, std::nullopt},
        {"meeting interrupted before its transcript", Kind::meeting, Status::failed, LibraryStore::interruptedText,
         EntryDetailState::audioSaved, idle, QStringLiteral("Your recording is saved."), LibraryStore::interruptedText,
         std::nullopt, true, {transcribe("Retry transcription")}, std::nullopt},
        {"saved meeting", Kind::meeting, Status::saved, std::nullopt, EntryDetailState::audioSaved, idle,
         QStringLiteral("Your recording is ready"),
         QStringLiteral("Turn your recording into a transcript, notes, and next steps."), std::nullopt, true,
         {transcribe("Transcribe meeting")}, std::nullopt},
        {"nothing transcribes without a coordinator", Kind::meeting, Status::saved, std::nullopt,
         EntryDetailState::audioSaved, noCoordinator, QStringLiteral("Your recording is ready"),
         QStringLiteral("Turn your recording into a transcript, notes, and next steps."), std::nullopt, true,
         {transcribe("Transcribe meeting", false)}, std::nullopt},
        {"waiting its turn", Kind::meeting, Status::transcribing, std::nullopt, EntryDetailState::transcribing,
         processingOther, QStringLiteral("Creating your transcript"),
         QStringLiteral("Your audio is saved. You can keep using the library while this finishes."), std::nullopt,
         false, {}, QStringLiteral("Waiting to transcribe…")},
    };
    for (const Case& c : cases) {
        LibraryEntry entry = makeEntry(c.kind, c.status);
        entry.error = c.error;
        // The same progress text goes into every row, yet the row waiting its turn expects
        // "Waiting to transcribe…", because the coordinator is busy with another entry. The last
        // value says that the dictation page is there, which "Change model" needs.
        const StatusCardInputs inputs{c.meeting, QStringLiteral("Transcribed 2 of 7"), QStringLiteral("apple-on-device"), true};
        const StatusCard card = statusCard(entry, c.state, inputs);
        EXPECT_EQ(card.title, c.title) << c.name;
        EXPECT_EQ(card.body, c.body) << c.name;
        EXPECT_EQ(card.errorLabel, c.errorLabel) << c.name;
        EXPECT_EQ(card.providerNote.has_value(), c.providerNote) << c.name;
        EXPECT_EQ(card.buttons, c.buttons) << c.name;
        EXPECT_EQ(card.progressText, c.progress) << c.name;
    }

    // The coordinator's own progress once it takes this entry up; no "Change model" without
    // the dictation page.
    LibraryEntry transcribing = makeEntry(Kind::meeting, Status::transcribing);
    // Here the activity names this very entry, so the coordinator's progress replaces the waiting
    // text.
    StatusCardInputs inputs{{true, std::nullopt, transcribing.id, false}, QStringLiteral("Transcribed 2 of 7"),
                            QStringLiteral("apple-on-device"), false};
    EXPECT_EQ(statusCard(transcribing, EntryDetailState::transcribing, inputs).progressText,
              QStringLiteral("Transcribed 2 of 7"));
    const LibraryEntry dictation = makeEntry(Kind::dictation, Status::saved);
    // Back to idle, because the activity above has a transcription under way, and one of another
    // entry would disable the button expected here.
    inputs.meeting = idle;
    EXPECT_EQ(statusCard(dictation, EntryDetailState::audioSaved, inputs).buttons,
              QList<StatusCardButton>{transcribe("Transcribe dictation")});
}

TEST(EntryDetailRules, TheProviderNoteNamesWhereAudioGoes)
{
    // The model's name alone decides the wording.
    EXPECT_EQ(providerNote(QStringLiteral("gpt-4o-mini-transcribe")),
              QStringLiteral("Audio will be sent to OpenAI for transcription."));
    EXPECT_EQ(providerNote(QStringLiteral("qwen3-asr-flash")), QStringLiteral("Audio will be sent to Qwen for transcription."));
    // An unknown model still says that audio is sent away, only without naming the receiver.
    EXPECT_EQ(providerNote(QStringLiteral("speech-model-from-elsewhere")),
              QStringLiteral("Audio will be sent to your selected provider for transcription."));
    // The on-device model must not claim that anything is sent.
    EXPECT_EQ(providerNote(QStringLiteral("apple-on-device")), QStringLiteral("Speech recognition runs on this computer."));
}

TEST(EntryDetailRules, TabsAndFooterFollowTheSlotsThereAre)
{
    // The three values stand for the notes, chat and player slots, in that order. The transcript
    // needs no slot. It gets a tab only beside notes or chat, so without either the list is empty,
    // and a dictation has no tabs even with both.
    const EntryDetailParts none, notes{true, false, false}, chat{false, true, false}, both{true, true, false};
    EXPECT_EQ(detailTabs(Kind::meeting, none), QStringList());
    EXPECT_EQ(detailTabs(Kind::meeting, notes), (QStringList{"Notes", "Transcript"}));
    EXPECT_EQ(detailTabs(Kind::meeting, chat), (QStringList{"Transcript", "Chat"}));
    EXPECT_EQ(detailTabs(Kind::meeting, both), (QStringList{"Notes", "Transcript", "Chat"}));
    EXPECT_EQ(detailTabs(Kind::dictation, both), QStringList());

    // The selected tab may name a view whose slot is absent, or no view at all. Both cases fall
    // back to the transcript, so the detail has something to show. Names are compared with their
    // case: "notes" is not "Notes".
    const struct {
        QString tab;
        EntryDetailParts parts;
        EntryContent shown;
    } contents[] = {{"Notes", none, EntryContent::transcript}, {"Notes", notes, EntryContent::notes},
                    {"Chat", notes, EntryContent::transcript}, {"Chat", chat, EntryContent::chat},
                    {"Summary", both, EntryContent::transcript}, {"notes", both, EntryContent::transcript}};
    for (const auto& c : contents)
        EXPECT_EQ(shownContent(c.tab, c.parts), c.shown) << c.tab.toStdString();

    // One space is a transcript here. The rule asks whether there is text and does not trim it.
    const LibraryEntry transcribed = makeEntry(Kind::meeting, Status::ready, QStringLiteral(" "));
    const LibraryEntry untranscribed = makeEntry(Kind::meeting, Status::ready);
    // The box shows for an entry that has a transcript when the chat slot is there. It is hidden
    // on the chat tab and in the quick actions.
    const struct {
        const char* name;
        QString section;
        QString tab;
        std::optional<LibraryEntry> entry;
        EntryDetailParts parts;
        bool shown;
    } boxes[] = {
        {"a transcript of one space", "Meetings", "Transcript", transcribed, chat, true},
        {"no chat", "Meetings", "Transcript", transcribed, notes, false},
        {"on the chat tab", "Meetings", "Chat", transcribed, chat, false},
        {"quick actions", "Quick Actions", "Notes", transcribed, chat, false},
        {"no transcript", "Dictations", "Transcript", untranscribed, chat, false},
        {"no entry", "Meetings", "Transcript", std::nullopt, chat, false},
    };
    for (const auto& c : boxes)
        EXPECT_EQ(showsQuestionBox(c.section, c.tab, c.entry, c.parts), c.shown) << c.name;
    EXPECT_EQ(questionPlaceholder(LibrarySection::dictations), QStringLiteral("Ask about this dictation…"));
    EXPECT_EQ(questionPlaceholder(LibrarySection::meetings), QStringLiteral("Ask about this meeting…"));

    const EntryDetailParts player{false, false, true};
    const LibraryEntry recording = makeEntry(Kind::meeting, Status::recording);
    // The first row meets all the conditions, and each later row breaks exactly one of them, so a
    // failing name points to the condition that was lost. The entry still being recorded has both
    // audio and a folder and is refused for its status alone.
    const struct {
        const char* name;
        std::optional<LibraryEntry> entry;
        bool hasAudio;
        bool hasFolder;
        EntryDetailParts parts;
        bool shown;
    } players[] = {
        {"audio in its folder", untranscribed, true, true, player, true},
        {"no player slot", untranscribed, true, true, both, false},
        {"still recording", recording, true, true, player, false},
        {"no audio", untranscribed, false, true, player, false},
        {"no folder", untranscribed, true, false, player, false},
        {"no entry", std::nullopt, true, true, player, false},
    };
    for (const auto& c : players)
        EXPECT_EQ(showsPlayer(c.entry, c.hasAudio, c.hasFolder, c.parts), c.shown) << c.name;
}

TEST(EntryDetailRules, HeaderAndEmptyDetail)
{
    // The entry on show, as opposed to kOther. Whether the two ids match decides if the live
    // controls offer a way to the recording.
    const QUuid shown = QUuid::createUuid();
    // Without a running recording there are no controls, whatever the other values are.
    EXPECT_FALSE(liveControls(std::nullopt, false, false, 10, shown));
    // 425 seconds are 7 minutes and 5 seconds, hence 07:05. The recorded entry is already on show,
    // so no "view" control is offered.
    const auto running = liveControls(shown, false, false, 425, shown);
    // Asserted rather than expected, because the lines below read the value and must not run
    // without one.
    ASSERT_TRUE(running);
    EXPECT_EQ(running->time, QStringLiteral("07:05"));
    EXPECT_EQ(running->stateText, QStringLiteral("Recording"));
    EXPECT_EQ(running->pauseTitle, QStringLiteral("Pause"));
    EXPECT_TRUE(running->controlsEnabled);
    EXPECT_FALSE(running->showsView);
    // Minutes are not carried into hours: 4500 seconds read 75:00. With both flags set the
    // recording is paused and the controls are disabled, yet the pause button still reads
    // "Resume". The entry on show is a different one, so the way to the recording appears.
    const auto stopping = liveControls(kOther, true, true, 4500, shown);
    ASSERT_TRUE(stopping);
    EXPECT_EQ(stopping->time, QStringLiteral("75:00"));
    EXPECT_EQ(stopping->stateText, QStringLiteral("Paused"));
    EXPECT_EQ(stopping->pauseTitle, QStringLiteral("Resume"));
    EXPECT_FALSE(stopping->controlsEnabled);
    EXPECT_TRUE(stopping->showsView);

    LibraryEntry entry = makeEntry(Kind::dictation, Status::ready);
    EXPECT_FALSE(offersExportAndCopy(entry));
    // Personal notes alone are enough to offer export and copy, even with no transcript.
    entry.personalNotes = QStringLiteral(" ");
    EXPECT_TRUE(offersExportAndCopy(entry)) << "any text, blank or not";

    EXPECT_FALSE(errorLine(entry));
    entry.error = QStringLiteral("Network unreachable.");
    EXPECT_EQ(errorLine(entry), QStringLiteral("Network unreachable."));
    // A permission error is replaced by the platform's own text, as on the status card. Other
    // errors are shown as they were stored.
    entry.error = QStringLiteral("TCC refused");
    EXPECT_EQ(errorLine(entry), PlatformTexts::systemAudioPermissionText());

    // A search of one space counts as a search. It takes precedence over the section's own page
    // and hides the import button although importing is possible. With no search, the meetings
    // page offers the import only when it is possible, and the dictations page doesn't offer it at
    // all.
    const struct {
        QString search;
        QString section;
        bool canImport;
        QString title;
        bool showsImport;
    } empties[] = {
        {" ", "Meetings", true, "No matching recordings", false},
        {"", "Dictations", true, "Your voice, ready to write.", false},
        {"", "Meetings", true, "Your meetings, all in one place.", true},
        {"", "Meetings", false, "Your meetings, all in one place.", false},
    };
    for (const auto& c : empties) {
        const EmptyDetail empty = emptyDetail(c.search, c.section, c.canImport);
        EXPECT_EQ(empty.title, c.title);
        EXPECT_EQ(empty.showsImportAudio, c.showsImport) << c.title.toStdString();
    }

    // While recording, the text promises a later transcript even though the flag is false.
    LibraryEntry recording = makeEntry(Kind::meeting, Status::recording);
    EXPECT_EQ(transcriptPlaceholder(recording, false).body,
              QStringLiteral("Audio is being saved on this computer.\nTranscription starts automatically when you stop."));
    // Once saved, the flag decides between a recording that can be used and one that didn't start.
    recording.status = Status::saved;
    EXPECT_EQ(transcriptPlaceholder(recording, true).title, QStringLiteral("Your recording is saved."));
    EXPECT_EQ(transcriptPlaceholder(recording, false).title, QStringLiteral("Recording didn’t start."));
}

TEST(EntryDetailRules, SuggestedExportNames)
{
    const QTimeZone utc = QTimeZone::utc();
    // Slashes become hyphens, since a slash would divide the name into folders. Everything else
    // stays, including colons and outer spaces: " a/b/c " gives " a-b-c .md".
    const struct {
        QString title;
        QString name;
    } cases[] = {
        {"Q3/Q4 plan", "Q3-Q4 plan.md"},
        {"Agenda: launch", "Agenda: launch.md"},
        {"Trailing  ", "Trailing  .md"},
        {" a/b/c ", " a-b-c .md"},
    };
    for (const auto& c : cases) {
        LibraryEntry entry = makeEntry(Kind::meeting, Status::ready);
        entry.title = c.title;
        EXPECT_EQ(suggestedExportName(entry, utc), c.name);
    }
    // An empty title is replaced by the source app, the kind and the day.
    LibraryEntry untitled = makeEntry(Kind::meeting, Status::ready);
    untitled.title.clear();
    untitled.sourceApp = QStringLiteral("Zoom");
    // The zone is given both here and to the rule, so the expected day doesn't depend on the
    // computer's own zone. The time, 14:05, does not appear in the name.
    untitled.date = test::at(QDate(2026, 3, 3), QTime(14, 5), utc);
    EXPECT_EQ(suggestedExportName(untitled, utc), QStringLiteral("Zoom meeting · Mar 3.md"));
}

} // namespace
} // namespace kestrelink
