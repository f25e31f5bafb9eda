/*
 * Drives a DirectDictationController through whole dictations (start, recording, settling,
 * transcription, clean-up or rewrite, paste) and checks the state it reports, the library entry it
 * leaves and the requests it makes. The steps of a dictation wait for the test, which answers the
 * microphone, the transcriber and the AI, fires timers in `scheduler` by their delay and advances
 * `clock` for the paste. The helpers follow that order: recordTake(), stopTake(), transcribeAs(),
 * an AI answer where one was asked for, then letPasteHappen(). Settings, library and doubles
 * outlive a controller, while makeController() replaces the controller and its microphone. Library
 * writes and live captions finish in their own time and are awaited with waitUntil().
 */
#include "app/capture/TextCaptureService.h"
#include "app/dictation/DirectDictationController.h"
#include "core/common/NotificationCenter.h"
#include "core/common/PlatformTexts.h"
#include "core/dictation/DictationCleaner.h"
#include "core/dictation/DictationHud.h"
#include "core/dictation/DictationRules.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/dictation/DictationControllerRig.h"
#include "tests/dictation/DictationFakes.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"
#include "tests/textcapture/TextCaptureFakes.h"
#include "tests/library/LibraryFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Kind = DictationState::Kind;
using Status = LibraryEntry::Status;

namespace {

// Tests pick a pending timer by its delay, so these values must equal the ones the controller
// schedules. A delay changed on one side alone leaves fire() without the timer the test means.
constexpr auto kSettle = std::chrono::milliseconds(120);
constexpr auto kRetry = std::chrono::milliseconds(1500);
constexpr auto kErrorDisplay = std::chrono::milliseconds(3000);
constexpr auto kCompletedDisplay = std::chrono::milliseconds(900);
constexpr auto kMaxDuration = std::chrono::milliseconds(300'000);
const QString kCloudModel = QStringLiteral("gpt-4o-mini-transcribe");

QString noSpeech() { return QStringLiteral("No speech was detected."); }
// The message expected when a failure leaves audio that can be sent again. Failures without usable
// audio, and the "no speech" message, are compared without the suffix.
QString saved(const QString& text) { return text + DictationRules::savedAudioSuffix(); }

// One instance serves one test, but a test may go through several controllers. Everything except
// the controller and its microphone carries over between them: key events, AI calls, transcription
// requests, `prewarmed` and the library all keep growing until a test clears them or compares
// against an earlier count.
class DictationControllerTest : public ::testing::Test, public DictationDoubles {
public:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings.setSelectedDictationModel(kCloudModel);
        settings.setSelectedProvider(AIProvider::claude);
        settings.setSelectedModel(QStringLiteral("claude-test"));
        settings.setDictationCleanupEnabled(true);
        settings.setRecordingTheme(RecordingTheme::notch);
        front.front = editor;
        makeController();
    }

    void makeController()
    {
        auto mic = std::make_unique<FakeMicrophone>();
        // The raw pointer has to be taken before the move, because ownership then passes to the
        // controller's dependencies. It is good for as long as this controller lives, and each
        // call of makeController() points it at the new microphone. Switches such as `shortTake`
        // or `takeBytes` must therefore be set after that call.
        microphone = mic.get();
        DirectDictationController::Dependencies d = dependencies(std::move(mic));
        d.prewarm = [this](AIProvider provider) {
            prewarmed.push_back(provider);
            return QtFuture::makeReadyFuture();
        };
        d.openMicrophoneSettings = [this] { ++microphoneSettingsOpened; };
        d.removeStaleRecordings = [this] { ++staleSweeps; };
        d.monotonicSeconds = [this] { return seconds; };
        controller = std::make_unique<DirectDictationController>(std::move(d));
        // Attached after construction, so `states` records what happens from here on and nothing
        // the constructor may have assigned.
        controller->onStateChanged = [this](const DictationState& state) { states.push_back(state); };
    }

    // Lets queued continuations (answers, captions) reach the controller.
    static void pump()
    {
        // A fixed number of rounds, so this returns even if the awaited continuation has not
        // arrived. It suits answers that are already queued; work that finishes at an unknown
        // time, such as library writes, needs waitUntil() instead.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    Kind kind() const { return controller->state().kind; }
    std::optional<LibraryEntry> entry() const
    {
        // Looks the entry up in the store on each call, so a test sees what the library holds now
        // and not an earlier copy. The result is empty when there is no recording ID or the entry
        // has been removed, for instance after a take that was too short; check it before
        // dereferencing in such cases.
        return controller->recordingEntryID() ? test::entryOf(*store, *controller->recordingEntryID()) : std::nullopt;
    }

    void recordTake()
    {
        // The selection read is settled before the microphone answers, so whether the words become
        // a rewrite depends on the selection a test set up and not on timing. A failed ASSERT
        // leaves just this helper, not the calling test, which is why the table tests check
        // HasFatalFailure() after reaching their state.
        controller->toggle();
        ASSERT_TRUE(controller->isStarting());
        settleSelectionRead();
        microphone->answerStart();
        ASSERT_EQ(kind(), Kind::recording);
    }
    // Stops the take and lets the file settle: the transcription is asked for.
    void stopTake()
    {
        // Meant for takes that yield a file. A short take goes from recording straight to the
        // error state and would fail the assertion below. What follows the settle delay is left to
        // the caller, since an oversized file ends in an error there instead of an upload.
        controller->toggle();
        ASSERT_EQ(kind(), Kind::transcribing);
        scheduler.fire(kSettle);
    }
    void transcribeAs(const QString& text)
    {
        ASSERT_FALSE(pendingTranscripts().empty());
        pendingTranscripts().back().answer(text);
        pump();
    }
    std::vector<PendingTranscript>& pendingTranscripts()
    {
        // The list is chosen by the model selected at the time of the call, not the one the
        // recording was made with, so a test that changes the model must do so before the take. It
        // is returned by reference, and a second attempt shows up in a variable bound earlier.
        return settings.selectedDictationModel() == DictationRules::onDeviceModelID() ? transcribers.onDevice
                                                                                       : transcribers.cloud;
    }
    // The paste's activation delay passes and Ctrl+V goes out.
    void letPasteHappen()
    {
        // The paste waits on `clock`, whereas the settle, retry and display timers sit in
        // `scheduler`. Firing those timers therefore does not let a paste through, and a test can
        // act while the paste is still pending.
        clock.advance(std::chrono::seconds(1));
        pump();
    }
    bool pastedWithCtrlV() const
    {
        // Searches all key events since `keys.events` was last cleared. A test that runs several
        // dictations has to clear the list first, or an earlier paste would answer for a later
        // one.
        return std::any_of(keys.events.begin(), keys.events.end(), [](const FakeKeySynthesizer::Event& event) {
            return event.down && event.chord.key == platform::KeySynthesizer::Key::V;
        });
    }
    // A whole dictation that ends pasted: `text` is spoken, clean-up answers `cleaned`.
    void dictate(const QString& text, const QString& cleaned)
    {
        recordTake();
        stopTake();
        transcribeAs(text);
        // `cleaned` is used only while clean-up is on; tests that turn it off pass an empty
        // string. With clean-up on, the AI must be answered before the clock moves, because there
        // is no text to paste until then.
        if (settings.dictationCleanupEnabled()) {
            ai.answer({cleaned});
            pump();
        }
        letPasteHappen();
    }

    // The time the controller sees through `monotonicSeconds`. It stands still unless a test
    // changes it, so the spacing of level samples is exact.
    double seconds = 1000;
    FakeMicrophone* microphone = nullptr;
    std::vector<AIProvider> prewarmed;
    int microphoneSettingsOpened = 0;
    int staleSweeps = 0;
    std::unique_ptr<DirectDictationController> controller;
    std::vector<DictationState> states;
};

TEST_F(DictationControllerTest, ToggleActsOnEveryStateAndEachAssignmentIsReported)
{
    struct Case {
        const char* name;
        std::function<void(DictationControllerTest&)> reach;
        Kind after;
        bool startsRecorder;
    };
    // `after` is the state right after the press. The three cases that start a recorder expect
    // idle, since a start still waiting for the microphone is visible through isStarting() and not
    // through the state's kind.
    const std::vector<Case> cases{
        {"idle", [](DictationControllerTest&) {}, Kind::idle, true},
        {"recording", [](DictationControllerTest& t) { t.recordTake(); }, Kind::transcribing, false},
        {"transcribing", [](DictationControllerTest& t) { t.recordTake(); t.stopTake(); }, Kind::transcribing, false},
        {"error", [](DictationControllerTest& t) {
             t.controller->toggle();
             t.microphone->answerStart(DictationError::recordingFailed);
         }, Kind::idle, true},
        {"completed", [](DictationControllerTest& t) { t.dictate("hello", "Hello."); }, Kind::idle, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        c.reach(*this);
        ASSERT_FALSE(HasFatalFailure());
        // Reaching a state may already have started the recorder, so only the difference counts.
        // In the "completed" case the count goes from 1 to 2 and the difference is 1; in the
        // "recording" case it stays at 1 and the difference is 0, as the press stops the take.
        const size_t startsBefore = microphone->starts.size();
        states.clear();
        controller->toggle();
        EXPECT_EQ(kind(), c.after);
        EXPECT_EQ(microphone->starts.size() - startsBefore, c.startsRecorder ? 1u : 0u);
        if (c.startsRecorder) {
            EXPECT_TRUE(controller->isStarting());
            // The timer of the state left behind no longer acts.
            microphone->answerStart();
            scheduler.fire(kErrorDisplay);
            scheduler.fire(kCompletedDisplay);
            EXPECT_EQ(kind(), Kind::recording);
        }
    }

    // Even an assignment that changes nothing is reported, once.
    makeController();
    states.clear();
    controller->cancel();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.front(), DictationState::idle());
}

TEST_F(DictationControllerTest, PressesWhileStartingOrTranscribingDoNothing)
{
    controller->toggle();
    controller->toggle();
    EXPECT_EQ(microphone->starts.size(), 1u) << "a second press during the start";
    // The selection read has not been settled here, so the microphone's answer is enough by itself
    // to enter the recording state.
    microphone->answerStart();
    ASSERT_EQ(kind(), Kind::recording);
    EXPECT_EQ(entry()->status, Status::recording);
    EXPECT_EQ(entry()->sourceApp, QStringLiteral("Editor"));
    EXPECT_EQ(controller->destinationName(), QStringLiteral("Editor"));
    EXPECT_EQ(staleSweeps, 1) << "stale recordings are swept once, when the controller is made";

    stopTake();
    controller->toggle();
    EXPECT_EQ(kind(), Kind::transcribing);
    EXPECT_EQ(transcribers.cloud.size(), 1u);
    EXPECT_EQ(microphone->starts.size(), 1u);
}

TEST_F(DictationControllerTest, ShortTakeShowsNoSpeechLeavesNoEntryAndClearsAfterThreeSeconds)
{
    recordTake();
    // Copied before the stop, because the entry is gone afterwards and the ID is still needed to
    // check both the entry and its folder.
    const QUuid id = *controller->recordingEntryID();
    microphone->shortTake = true;
    controller->toggle();
    EXPECT_EQ(controller->state(), DictationState::error(noSpeech()));
    EXPECT_FALSE(test::entryOf(*store, id));
    // The folder goes once the index no longer lists the entry.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(store->folderPath(id)); }));
    EXPECT_TRUE(transcribers.cloud.empty());
    // With no audio kept there is nothing to retry, so this error removes itself after 3000 ms.
    // Errors with kept audio schedule no such timer and stay until the user acts.
    ASSERT_TRUE(scheduler.fire(kErrorDisplay));
    EXPECT_EQ(kind(), Kind::idle);
}

TEST_F(DictationControllerTest, FiveMinutesStopTheRecordingButAnOldTimerNeverReachesANewOne)
{
    recordTake();
    controller->cancel();
    recordTake();
    // Both recordings ask for the same 300 000 ms delay, so a timer left over from the cancelled
    // one could not be told apart by its delay. The single stop shows that cancel() withdrew it;
    // cancelling is counted by the microphone separately from stopping.
    ASSERT_TRUE(scheduler.fire(kMaxDuration));
    EXPECT_EQ(microphone->stops, 1) << "only the running recording's timer is left";
    EXPECT_EQ(kind(), Kind::transcribing);
    scheduler.fire(kSettle);
    EXPECT_EQ(transcribers.cloud.size(), 1u);
}

TEST_F(DictationControllerTest, OnlyRecordingsOverTwentyFourMebibytesAreRefusedAndARetrySendsThemAnyway)
{
    // 25'165'824 is 24 × 1024 × 1024, and the comparison below is strict. With a limit of 24 MiB
    // the first size is therefore still sent, and the second, one byte larger, is refused.
    for (const qint64 bytes : {qint64(25'165'824), qint64(25'165'825)}) {
        SCOPED_TRACE(bytes);
        makeController();
        transcribers.cloud.clear();
        microphone->takeBytes = bytes;
        recordTake();
        // stopTake() still sees the transcribing state for the oversized file: the size is judged
        // after the settle delay, not at the moment of the stop.
        stopTake();
        const bool refused = bytes > DictationRules::maximumUploadBytes;
        EXPECT_EQ(transcribers.cloud.size(), refused ? 0u : 1u);
        if (!refused)
            continue;
        const QString tooLarge = saved(QStringLiteral("Recording is too long to transcribe (over 24 MB)."));
        EXPECT_EQ(controller->state(), DictationState::error(tooLarge));
        EXPECT_EQ(entry()->status, Status::failed);
        EXPECT_EQ(entry()->error, tooLarge);
        EXPECT_TRUE(scheduler.pendingDelays().empty()) << "kept audio keeps the error on screen";

        // A retry is the user's explicit wish, so the size check does not apply to it. The same
        // file that was refused a moment ago now produces the one request.
        controller->retryTranscription();
        scheduler.fire(kSettle);
        EXPECT_EQ(transcribers.cloud.size(), 1u);
    }
}

TEST_F(DictationControllerTest, TransientCloudFailuresAreTriedTwiceOthersOnce)
{
    struct Case {
        const char* name;
        QString model;
        TranscriptionFailure failure;
        size_t attempts;
    };
    // `attempts` counts requests in total, the first included. Network failures, rate limits and
    // server errors get a second one after 1.5 s; a rejected key, a busy model and a failing
    // on-device recogniser end the dictation at once.
    const std::vector<Case> cases{
        {"network", kCloudModel, {AIServiceError::networkError({"QNetworkReply", 2, "down"})}, 2},
        {"rate limit", kCloudModel, {AIServiceError::rateLimited(std::nullopt)}, 2},
        {"server", kCloudModel, {AIServiceError::serverError(503)}, 2},
        {"wrong key", kCloudModel, {AIServiceError::invalidAPIKey(QStringLiteral("bad key"))}, 1},
        {"busy", kCloudModel, {AIServiceError::modelBusy()}, 1},
        {"on device", DictationRules::onDeviceModelID(), {DictationError::onDeviceRecognitionUnavailable}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the take so that the request and pendingTranscripts() agree on the list. The
        // two lists are emptied because they outlive the controller, and the counts below start
        // from zero.
        settings.setSelectedDictationModel(c.model);
        transcribers.cloud.clear();
        transcribers.onDevice.clear();
        makeController();
        recordTake();
        stopTake();
        std::vector<PendingTranscript>& attempts = pendingTranscripts();
        ASSERT_EQ(attempts.size(), 1u);
        attempts.back().answer(std::unexpected(c.failure));
        pump();
        if (c.attempts == 2) {
            // Comparing the whole list, not just looking for the retry, also shows that the
            // recording's five-minute limit and the settle timer are no longer pending.
            EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{kRetry});
            EXPECT_EQ(attempts.size(), 1u) << "the second attempt waits 1.5 s";
            scheduler.fire(kRetry);
            ASSERT_EQ(attempts.size(), 2u);
            attempts.back().answer(std::unexpected(c.failure));
            pump();
        }
        EXPECT_EQ(attempts.size(), c.attempts);
        EXPECT_EQ(controller->state(), DictationState::error(saved(c.failure.description())));
        // The entry carries the same text as the screen, suffix included, and names the model that
        // was tried even though it produced nothing. When both attempts fail, the error is shown
        // once, after the second.
        EXPECT_EQ(entry()->error, saved(c.failure.description()));
        EXPECT_EQ(entry()->transcriptionModel, c.model);
    }
}

// Differs from a take that was too short, although the message is the same: here a file was
// recorded and sent, so the entry stays as failed and the audio can be retried. Whitespace counts
// as empty, so no clean-up is requested for it.
TEST_F(DictationControllerTest, BlankTranscriptIsNoSpeechWithoutTheSuffixAndKeepsTheAudio)
{
    recordTake();
    stopTake();
    transcribeAs(QStringLiteral("  \n \t "));
    EXPECT_EQ(controller->state(), DictationState::error(noSpeech()));
    EXPECT_EQ(entry()->status, Status::failed);
    EXPECT_EQ(entry()->error, noSpeech());
    EXPECT_TRUE(controller->hasKeptAudio());
    EXPECT_TRUE(ai.calls.empty());
}

TEST_F(DictationControllerTest, CleanUpUsesTheTargetsStyleAndPastesTheAnswer)
{
    // Styles are looked up by the name of the application being dictated into. "Editor" is the
    // name of the front application in these tests, so the prompt below must use the email style.
    settings.setPerAppStyles({{QStringLiteral("Editor"), QStringLiteral("email")}});
    settings.setPersonalDictionary({QStringLiteral("Oslo")});
    recordTake();
    // The provider is warmed up while the user is still speaking, before there is a transcript to
    // send. The list has one element, so this happens once per recording.
    EXPECT_EQ(prewarmed, std::vector<AIProvider>{AIProvider::claude});
    stopTake();
    ASSERT_EQ(transcribers.cloud.size(), 1u);
    EXPECT_EQ(transcribers.cloud.front().model, kCloudModel);
    transcribeAs(QStringLiteral("  um dear team the build is green  \n"));

    ASSERT_EQ(ai.calls.size(), 1u);
    EXPECT_EQ(ai.calls.front().profile, AICallProfile::quick);
    EXPECT_EQ(ai.calls.front().model, QStringLiteral("claude-test"));
    EXPECT_EQ(ai.calls.front().prompt,
              DictationCleaner::makePrompt(QStringLiteral("um dear team the build is green"), DictationStyle::email,
                                           {QStringLiteral("Oslo")}, QString(), std::nullopt));
    // The answer arrives in two pieces that are joined before trimming: " Dear team," and " the
    // build is green.\n" become "Dear team, the build is green." Trimming each piece by itself
    // would lose the space between them.
    ai.answer({QStringLiteral(" Dear team,"), QStringLiteral(" the build is green.\n")});
    pump();
    // The entry is ready as soon as the clean-up answers, before the paste has been tried. A paste
    // that fails later therefore cannot cost the user the text.
    EXPECT_EQ(entry()->status, Status::ready);
    EXPECT_EQ(entry()->transcript, QStringLiteral("Dear team, the build is green."));
    EXPECT_EQ(entry()->title, QStringLiteral("Dear team, the build is green."));
    letPasteHappen();
    EXPECT_TRUE(pastedWithCtrlV());
    EXPECT_EQ(clipboard.text(), QStringLiteral("Dear team, the build is green."));
    EXPECT_EQ(kind(), Kind::completed);
    EXPECT_TRUE(controller->hasKeptAudio()) << "a first run keeps its recording";
    ASSERT_TRUE(scheduler.fire(kCompletedDisplay));
    EXPECT_EQ(kind(), Kind::idle);
}

// Words transcribed while another program has library.json half written are kept: the
// dictation's status and transcript wait in the library and are written once the file reads,
// even when the entry is no longer at hand.
TEST_F(DictationControllerTest, WordsTranscribedWhileTheLibraryFileCannotBeReadAreKept)
{
    settings.setDictationCleanupEnabled(false);
    recordTake();
    // The new entry must be on disk before the index is read below; otherwise the copy restored
    // later would not be sure to contain it.
    ASSERT_TRUE(waitUntil([&] { return !store->hasUnwrittenChanges(); }));
    const QUuid id = *controller->recordingEntryID();
    stopTake();
    // Other entries opened since: this one is no longer at hand.
    for (int i = 0; i < 3; ++i) {
        const LibraryEntry other = makeEntry(LibraryEntry::Kind::rewrite, Status::ready, QStringLiteral("other"));
        ASSERT_TRUE(store->upsert(other));
        entryOf(*store, other.id);
    }
    const QString index = QDir(store->directory()).filePath(QStringLiteral("library.json"));
    const QByteArray whole = readAll(index);
    // Half of the JSON cannot be parsed, so the store has to wait for the file instead of taking
    // it for an empty library. The test goes on only once the store has noticed.
    ASSERT_TRUE(writeAll(index, whole.left(whole.size() / 2)));
    ASSERT_TRUE(waitUntil([&] { return store->waitsForIndex(); }));

    transcribeAs(QStringLiteral("  words kept meanwhile  "));
    letPasteHappen();
    EXPECT_TRUE(pastedWithCtrlV());
    EXPECT_EQ(store->summary(id).value_or(LibraryEntrySummary()).status, Status::ready) << "the list shows it at once";
    // The restored copy was read before the transcription, so it still holds the old status and no
    // transcript for this entry. The waiting change has to be applied on top of it, and not be
    // replaced by it.
    ASSERT_TRUE(writeAll(index, whole));
    ASSERT_TRUE(waitUntil([&] { return !store->hasUnwrittenChanges(); }));
    // Read from the file itself and not through the store, whose own list already showed the entry
    // as ready before anything was written.
    const QList<LibraryEntry> written = entriesInIndex(index);
    const auto it = std::find_if(written.begin(), written.end(), [&](const LibraryEntry& e) { return e.id == id; });
    ASSERT_NE(it, written.end());
    EXPECT_EQ(it->status, Status::ready);
    EXPECT_EQ(it->transcript, QStringLiteral("words kept meanwhile"));
}

TEST_F(DictationControllerTest, WithoutCleanUpTheTrimmedTranscriptIsPasted)
{
    settings.setDictationCleanupEnabled(false);
    recordTake();
    // Warming up is tied to the clean-up setting: with it off, the recording starts without any
    // contact with the AI provider.
    EXPECT_TRUE(prewarmed.empty()) << "nothing will be asked of the provider";
    stopTake();
    transcribeAs(QStringLiteral(" plain words \n"));
    EXPECT_TRUE(ai.calls.empty());
    letPasteHappen();
    EXPECT_EQ(clipboard.text(), QStringLiteral("plain words"));
    EXPECT_EQ(entry()->transcript, QStringLiteral("plain words"));
    EXPECT_EQ(kind(), Kind::completed);
}

TEST_F(DictationControllerTest, SelectedTextIsRewrittenByTheDictatedWordsWithoutCleanUp)
{
    struct Case {
        const char* name;
        // What the focused field reports through the accessibility bus; none: no answer.
        std::optional<QString> selection;
        // What the application still offers as its highlight (PRIMARY).
        QString highlight;
        bool rewrites;
    };
    const QString oldHighlight = QStringLiteral("Minutes of the March board meeting");
    for (const Case& c : {Case{"selection", QStringLiteral("the old sentence"), {}, true},
                          Case{"blank selection", QStringLiteral("  \n "), {}, false},
                          // A Qt field keeps its last highlight as PRIMARY after it is gone,
                          // and without the bus nothing says so.
                          Case{"stale highlight with the bus off", std::nullopt, oldHighlight, false},
                          Case{"bus says nothing is selected", QString(), oldHighlight, false}}) {
        SCOPED_TRACE(c.name);
        ai.calls.clear();
        keys.events.clear();
        // Removed first, so that a case without a selection means "no answer" and does not inherit
        // the text of the case before. An empty string is different: there the field did answer,
        // and said that nothing is selected.
        accessibility.selections.remove(editor.processId);
        if (c.selection)
            accessibility.selections[editor.processId] = *c.selection;
        accessibility.highlights[editor.processId] = c.highlight;
        makeController();
        recordTake();
        stopTake();
        transcribeAs(QStringLiteral(" make it formal "));
        ASSERT_EQ(ai.calls.size(), 1u);
        const auto& request = ai.calls.front();
        // A blank or missing selection turns the dictation back into an ordinary one. The old
        // highlight must not reach the prompt either, or text the user no longer has selected
        // would be sent to the provider.
        if (!c.rewrites) {
            EXPECT_EQ(request.profile, AICallProfile::quick) << "plain dictation, cleaned up";
            EXPECT_FALSE(request.prompt.contains(oldHighlight));
            ai.answer({QStringLiteral("Make it formal.")});
            pump();
            letPasteHappen();
            EXPECT_EQ(clipboard.text(), QStringLiteral("Make it formal.")) << "pasted as spoken";
            EXPECT_EQ(entry()->transcript, QStringLiteral("Make it formal."));
            continue;
        }
        EXPECT_EQ(request.profile, AICallProfile::assistant);
        // The trimmed words become the instruction and the selection the text to work on: " make
        // it formal " is sent as "make it formal." followed by the fixed sentence and "the old
        // sentence". The quick profile and the clean-up prompt play no part here.
        EXPECT_EQ(request.prompt, QStringLiteral("make it formal. Only return the result, nothing else.\n\nText:\n"
                                                 "the old sentence"));
        ai.answer({QStringLiteral("The former sentence.")});
        pump();
        EXPECT_EQ(entry()->transcript, QStringLiteral("The former sentence."));
        EXPECT_EQ(entry()->status, Status::ready);
        letPasteHappen();
        EXPECT_TRUE(pastedWithCtrlV());
        EXPECT_EQ(kind(), Kind::completed);
        EXPECT_EQ(ai.calls.size(), 1u) << "no clean-up after a rewrite";
    }
}

// The raw words go in and count as done; the completion says the polish was skipped and why,
// and stays long enough to be read.
TEST_F(DictationControllerTest, FailedCleanUpPastesTheRawTranscriptAndSaysWhy)
{
    recordTake();
    stopTake();
    transcribeAs(QStringLiteral("raw words"));
    const AIServiceError failure = AIServiceError::noAPIKey();
    ai.failLast(failure);
    pump();
    letPasteHappen();
    EXPECT_EQ(clipboard.text(), QStringLiteral("raw words"));
    EXPECT_EQ(entry()->transcript, QStringLiteral("raw words"));
    EXPECT_EQ(entry()->status, Status::ready);
    EXPECT_EQ(controller->state(),
              DictationState::completed(QStringLiteral("Inserted without AI polish. API key not configured. Please add "
                                                       "your API key in Settings.")));
    // The HUD splits the completion message: the status line shows just its first sentence,
    // without the full stop, and the display text shows the whole message with the reason.
    EXPECT_EQ(DictationHud::liveStatusLine(controller->state(), QString()),
              QStringLiteral("Inserted without AI polish"));
    EXPECT_EQ(DictationHud::liveDisplayText(controller->state(), QString(), QString()), controller->state().message);
    EXPECT_EQ(scheduler.pendingDelays(), std::vector{DictationControllerRig::errorDisplay});
}

TEST_F(DictationControllerTest, TextThatCannotBePastedStaysReadyAndOnTheClipboard)
{
    // Without a front application there is no place to paste into. The state reports an error so
    // that the user notices, but the dictation itself succeeded: the entry is ready, carries no
    // error, and the cleaned text waits on the clipboard.
    front.front.reset();
    recordTake();
    stopTake();
    transcribeAs(QStringLiteral("nowhere to go"));
    ai.answer({QStringLiteral("Nowhere to go.")});
    pump();
    EXPECT_EQ(controller->state(), DictationState::error(PlatformTexts::dictationCopiedToClipboard()));
    EXPECT_EQ(entry()->status, Status::ready);
    EXPECT_EQ(entry()->error, std::nullopt);
    EXPECT_EQ(clipboard.text(), QStringLiteral("Nowhere to go."));
    EXPECT_TRUE(scheduler.pendingDelays().empty()) << "the message stays until dismissed";
}

TEST_F(DictationControllerTest, CancelStopsWhatRunsAndKeepsTheWordsTheUserAlreadyHas)
{
    // During the transcription: the upload is abandoned and the entry can be retried.
    recordTake();
    stopTake();
    ASSERT_EQ(transcribers.cloud.size(), 1u);
    controller->cancel();
    pump();
    EXPECT_TRUE(transcribers.cloud.front().isCancelled());
    EXPECT_EQ(kind(), Kind::idle);
    EXPECT_EQ(entry()->status, Status::failed);
    EXPECT_EQ(entry()->error, DictationRules::transcriptionCancelled());
    // The controller lets go of the recording on cancel, so its own retry is no longer offered,
    // while the entry remains in the library as failed.
    EXPECT_FALSE(controller->hasKeptAudio());

    // During the clean-up: the raw words are kept, nothing is pasted.
    recordTake();
    stopTake();
    transcribeAs(QStringLiteral("keep these words"));
    ASSERT_EQ(ai.calls.size(), 1u);
    controller->cancel();
    pump();
    EXPECT_TRUE(ai.calls.front().sink->isCancelled());
    EXPECT_EQ(entry()->status, Status::ready);
    EXPECT_EQ(entry()->transcript, QStringLiteral("keep these words"));
    // Advancing the clock shows that no paste was left waiting. The raw transcript was saved as
    // ready, so cancelling the clean-up costs the polish and not the words.
    letPasteHappen();
    EXPECT_FALSE(pastedWithCtrlV());
    EXPECT_EQ(kind(), Kind::idle);
}

TEST_F(DictationControllerTest, CancelWhileTheMicrophoneStartsOrTheSelectionIsRewritten)
{
    // Each case runs in three steps: `reach` brings the dictation to the point in question, the
    // loop cancels it, and `afterCancel` delivers the answer that comes too late and checks that
    // it changes nothing.
    struct Case {
        const char* name;
        std::function<void(DictationControllerTest&)> reach;
        std::function<void(DictationControllerTest&)> afterCancel;
    };
    const std::vector<Case> cases{
        // The microphone answers after the cancel: it is closed again and nothing is kept.
        {"microphone start pending",
         [](DictationControllerTest& t) {
             t.controller->toggle();
             ASSERT_TRUE(t.controller->isStarting());
         },
         [](DictationControllerTest& t) {
             const QUuid id = *t.controller->recordingEntryID();
             // cancel() may already have told the microphone to cancel, so the count is taken just
             // before the late answer. Only an increase after this point shows that the recording
             // which began too late was closed.
             const int cancels = t.microphone->cancels;
             t.microphone->answerStart();
             EXPECT_EQ(t.kind(), Kind::idle);
             EXPECT_FALSE(t.controller->isStarting());
             EXPECT_GT(t.microphone->cancels, cancels) << "the late recording is cancelled";
             EXPECT_FALSE(t.microphone->recording);
             EXPECT_FALSE(test::entryOf(*t.store, id));
             EXPECT_FALSE(QFileInfo::exists(t.store->folderPath(id))) << "its folder goes too";
             EXPECT_FALSE(t.controller->hasSavedRecording());
         }},
        // Speak-to-edit: the rewrite is abandoned, nothing is pasted and the audio stays.
        {"rewrite under way",
         [](DictationControllerTest& t) {
             t.accessibility.selections[t.editor.processId] = QStringLiteral("the old sentence");
             t.makeController();
             t.recordTake();
             t.stopTake();
             t.transcribeAs(QStringLiteral("make it formal"));
             ASSERT_EQ(t.ai.calls.size(), 1u);
             ASSERT_EQ(t.ai.calls.front().profile, AICallProfile::assistant);
         },
         [](DictationControllerTest& t) {
             EXPECT_TRUE(t.ai.calls.front().sink->isCancelled());
             // The late text must be neither stored nor pasted. Unlike a cancelled clean-up, the
             // entry ends as failed: the dictated words were an instruction for the selection, not
             // text the user wanted to insert.
             t.ai.answer({QStringLiteral("Too late.")});
             pump();
             t.letPasteHappen();
             EXPECT_FALSE(t.pastedWithCtrlV());
             EXPECT_EQ(t.entry()->status, Status::failed);
             EXPECT_EQ(t.entry()->error, DictationRules::transcriptionCancelled());
             EXPECT_EQ(t.ai.calls.size(), 1u) << "no clean-up either";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.events.clear();
        c.reach(*this);
        ASSERT_FALSE(HasFatalFailure());
        controller->cancel();
        pump();
        EXPECT_EQ(kind(), Kind::idle);
        c.afterCancel(*this);
        // The selection would otherwise turn the next case's dictation into a rewrite as well.
        accessibility.selections.clear();
        makeController();
    }
}

// The retry offered after a failure needs a recording that exists and holds sound.
TEST_F(DictationControllerTest, ARetryNeedsAKeptFileWithAudio)
{
    struct Case {
        const char* name;
        std::function<void(DictationControllerTest&)> reach;
        QString message;
        bool keptAudio;
    };
    // The two cases differ in what the controller believes. After the file is deleted
    // hasKeptAudio() still says true, so a retry has to look at the disk before it starts; in the
    // second case the 30-byte file is not counted as audio at all, and the message has no suffix.
    const std::vector<Case> cases{
        {"kept file deleted meanwhile",
         [](DictationControllerTest& t) {
             t.recordTake();
             t.stopTake();
             t.pendingTranscripts().back().answer(
                 std::unexpected(TranscriptionFailure{AIServiceError::invalidAPIKey(QStringLiteral("bad"))}));
             pump();
             ASSERT_TRUE(QFile::remove(*t.controller->lastAudioFile()));
         },
         saved(TranscriptionFailure{AIServiceError::invalidAPIKey(QStringLiteral("bad"))}.description()), true},
        // The recorder broke down before its first audio reached the disk: only a header.
        {"partial file with no audio",
         [](DictationControllerTest& t) {
             t.microphone->takeBytes = 30;
             t.recordTake();
             t.microphone->breakDown(true);
         },
         QStringLiteral("Could not start microphone recording."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        transcribers.cloud.clear();
        c.reach(*this);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(controller->state(), DictationState::error(c.message));
        EXPECT_EQ(controller->hasKeptAudio(), c.keptAudio);
        // The first case has already sent one request and the second none, so the check is that
        // the number does not grow. The failed retry must also leave the earlier message in place,
        // both on screen and in the entry.
        const size_t asked = transcribers.cloud.size();
        controller->retryTranscription();
        scheduler.fire(kSettle);
        EXPECT_EQ(transcribers.cloud.size(), asked) << "nothing to send";
        EXPECT_EQ(controller->state(), DictationState::error(c.message));
        EXPECT_EQ(entry()->status, Status::failed);
        microphone->takeBytes = 4000;
    }
}

TEST_F(DictationControllerTest, RecorderBreakdownKeepsAPartialFileForARetry)
{
    recordTake();
    microphone->breakDown(true);
    const QString message = saved(DictationRules::recordingStoppedUnexpectedly());
    EXPECT_EQ(controller->state(), DictationState::error(message));
    EXPECT_EQ(entry()->status, Status::failed);
    EXPECT_EQ(entry()->error, message);
    EXPECT_TRUE(scheduler.pendingDelays().empty());
    controller->retryTranscription();
    scheduler.fire(kSettle);
    EXPECT_EQ(transcribers.cloud.size(), 1u);

    makeController();
    recordTake();
    // No partial file is left this time. The screen shows just the recorder's own error, while the
    // entry puts "Recording stopped unexpectedly." in front of it. With nothing to retry, the
    // error clears after 3000 ms, unlike the one above.
    microphone->breakDown(false);
    EXPECT_EQ(controller->state(), DictationState::error(QStringLiteral("Could not start microphone recording.")));
    EXPECT_EQ(entry()->error, QStringLiteral("Recording stopped unexpectedly. Could not start microphone recording."));
    EXPECT_TRUE(scheduler.fire(kErrorDisplay));
}

TEST_F(DictationControllerTest, ALateRetryOutcomeNeverTouchesADictationStartedAfterIt)
{
    settings.setDictationCleanupEnabled(false);
    // Makes the first paste fail, so the dictation ends with its text on the clipboard and its
    // audio kept for the retry below.
    keys.canCreateEvents = false;
    dictate(QStringLiteral("first words"), {});
    ASSERT_EQ(controller->state(), DictationState::error(PlatformTexts::dictationCopiedToClipboard()));

    controller->retryTranscription();
    scheduler.fire(kSettle);
    transcribeAs(QStringLiteral("first words again"));
    // The retry's paste is under way when the user cancels and dictates anew.
    controller->cancel();
    recordTake();
    const QString newRecording = microphone->path();
    // The cancelled retry's paste now comes due, in the middle of the new recording. A retry that
    // succeeds forgets its recording, so an outcome credited to the wrong dictation could change
    // the state, stop the microphone or remove the new file.
    letPasteHappen();
    EXPECT_EQ(kind(), Kind::recording);
    EXPECT_TRUE(microphone->recording);
    EXPECT_TRUE(QFileInfo::exists(newRecording));
}

TEST_F(DictationControllerTest, AFailedStartLeavesThePreviousDictationAlone)
{
    dictate(QStringLiteral("first"), QStringLiteral("First."));
    const QUuid first = *controller->recordingEntryID();
    ASSERT_TRUE(controller->hasKeptAudio());

    for (int attempt = 0; attempt < 2; ++attempt) {
        controller->toggle();
        microphone->answerStart(DictationError::microphonePermissionDenied);
        EXPECT_EQ(controller->state(), DictationState::error(PlatformTexts::microphonePermissionDenied()));
    }
    EXPECT_EQ(microphoneSettingsOpened, 1) << "the settings open once for repeated refusals";
    EXPECT_EQ(test::entryOf(*store, first)->status, Status::ready);
    // The failed start takes over as the current dictation: the controller no longer points at the
    // first entry or its audio. The retry below therefore sends nothing, and the request count
    // stays at the 1 from the first dictation.
    EXPECT_NE(controller->recordingEntryID(), first);
    EXPECT_FALSE(controller->hasKeptAudio());
    ASSERT_TRUE(scheduler.fire(kErrorDisplay));
    EXPECT_EQ(kind(), Kind::idle);
    controller->retryTranscription();
    EXPECT_EQ(kind(), Kind::idle);
    EXPECT_EQ(transcribers.cloud.size(), 1u);

    // A recording that began lets a later refusal open the settings again.
    recordTake();
    controller->cancel();
    controller->toggle();
    microphone->answerStart(DictationError::microphonePermissionDenied);
    EXPECT_EQ(microphoneSettingsOpened, 2);
}

TEST_F(DictationControllerTest, ALibraryThatCannotSaveRefusesTheDictationBeforeTheMicrophoneOpens)
{
    // Another store holds the folder, so this one opens read-only.
    const auto writer = std::move(store);
    // `writer` keeps the first store alive for the whole test. Were it destroyed, the folder would
    // no longer be held and this store could open for writing.
    store = std::make_unique<LibraryStore>(writer->directory());
    ASSERT_TRUE(store->isReadOnly());
    makeController();
    controller->toggle();
    EXPECT_TRUE(microphone->starts.empty());
    EXPECT_EQ(controller->state(), DictationState::error(PlatformTexts::libraryOpenInAnotherWindow()));
    EXPECT_FALSE(controller->isStarting());
    ASSERT_TRUE(scheduler.fire(kErrorDisplay));
    EXPECT_EQ(kind(), Kind::idle);
}

TEST_F(DictationControllerTest, QuittingKeepsOnlyAudioThatExists)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept);
        makeController();
        recordTake();
        const QUuid id = *controller->recordingEntryID();
        microphone->shortTake = !kept;
        // Everything must be finished when this call returns, since a quitting program gets no
        // further turn of the event loop; hence no pump() before the checks. The state is not
        // touched, only the entry and the file.
        controller->handleAppTermination();
        EXPECT_EQ(kind(), Kind::recording) << "the state is left as it is";
        const auto stored = test::entryOf(*store, id);
        if (kept) {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->status, Status::failed);
            EXPECT_EQ(stored->error, DictationRules::interruptedByQuit());
            EXPECT_TRUE(QFileInfo::exists(microphone->path()));
        } else {
            EXPECT_FALSE(stored) << "no entry claims audio that was never saved";
        }
    }

    makeController();
    recordTake();
    stopTake();
    // Quitting during the transcription is recorded with a different message from quitting during
    // the recording. The audio was complete by then, and only the upload was cut off.
    controller->handleAppTermination();
    EXPECT_EQ(entry()->error, DictationRules::transcriptionInterrupted());
    EXPECT_TRUE(transcribers.cloud.back().isCancelled()) << "the upload stops";
}

TEST_F(DictationControllerTest, RetryWaitsWhileTheLibraryTranscribesTheSameEntry)
{
    recordTake();
    stopTake();
    // An empty transcript is the shortest way to an error with kept audio, which is the condition
    // for a retry.
    transcribeAs(QString());
    ASSERT_TRUE(controller->hasKeptAudio());
    LibraryEntry stored = *entry();
    // Written straight to the store, as if the library had begun its own transcription of this
    // entry. The controller has to notice it there, and the empty timer list below shows that the
    // retry did not even begin to settle the file.
    stored.status = Status::transcribing;
    ASSERT_TRUE(store->upsert(stored));

    controller->retryTranscription();
    EXPECT_EQ(kind(), Kind::error);
    EXPECT_TRUE(scheduler.pendingDelays().empty());
    EXPECT_EQ(transcribers.cloud.size(), 1u);
}

TEST_F(DictationControllerTest, SuccessfulRetryPastesAgainAndForgetsTheRecording)
{
    settings.setDictationCleanupEnabled(false);
    dictate(QStringLiteral("once"), {});
    ASSERT_EQ(kind(), Kind::completed);
    controller->retryTranscription();
    EXPECT_EQ(kind(), Kind::transcribing);
    scheduler.fire(kSettle);
    transcribeAs(QStringLiteral("twice"));
    letPasteHappen();
    EXPECT_EQ(kind(), Kind::completed);
    EXPECT_EQ(entry()->transcript, QStringLiteral("twice"));
    // After a first run the recording is kept so that the user can try again; after a successful
    // retry it is let go. Another retry is then ignored and leaves the completed state as it is.
    EXPECT_FALSE(controller->hasKeptAudio());
    controller->retryTranscription();
    EXPECT_EQ(kind(), Kind::completed) << "nothing left to retry";
}

TEST_F(DictationControllerTest, LevelsFeedTheMeterAndAFortySampleWaveform)
{
    recordTake();
    EXPECT_EQ(controller->waveformLevels(), QList<double>(40, 0.0));
    QList<double> sampled;
    // Levels come every 0.026 s; every second one is 0.05 s or more after the last sample.
    const double begin = seconds;
    for (int tick = 0; tick < 120; ++tick) {
        // Computed from the tick each time, so rounding does not add up. Tick 0 is sampled, tick 1
        // comes 0.026 s later and is too early, tick 2 comes after 0.052 s and is sampled, and so
        // on for each even tick.
        seconds = begin + tick * 0.026;
        const double level = (tick % 10) / 10.0;
        microphone->level(level);
        if (tick % 2 == 0)
            sampled.append(level);
    }
    // 120 ticks give 60 samples, of which the last 40 remain, those of ticks 40 to 118. The input
    // level is not thinned out like the waveform: it follows the last tick, 119, whose level is
    // 0.9.
    EXPECT_EQ(controller->waveformLevels(), sampled.mid(sampled.size() - 40));
    EXPECT_DOUBLE_EQ(controller->inputLevel(), 0.9);
    EXPECT_GT(controller->liveLevel(), 0.0);

    // A change under 0.005 is not published.
    microphone->level(0.903);
    EXPECT_DOUBLE_EQ(controller->inputLevel(), 0.9);
}

TEST_F(DictationControllerTest, LiveThemeShowsCaptionsWhileRecordingAndRestartsWhenAskedTo)
{
    recordTake();
    // Captions start in their own time, so a count of zero right after the start would prove
    // little. The short wait gives a capture that should not exist the chance to show up.
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(speech.capture->opened, 0) << "no captions without the live theme";
    controller->cancel();

    // The theme is changed on the same controller, so it has to be read when a recording starts
    // and not when the controller is made.
    settings.setRecordingTheme(RecordingTheme::live);
    recordTake();
    ASSERT_TRUE(waitUntil([&] { return !speech.requests.empty(); }));
    speech.respond({QStringLiteral("hello there"), false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return controller->liveText() == QStringLiteral("hello there"); }));

    // The model breaks: the captions stop, and come back when the program is active again.
    speech.respond({{}, false, platform::StreamingRecognitionError::modelUnusable});
    ASSERT_TRUE(waitUntil([&] {
        return controller->livePreviewMessage() == PlatformTexts::liveCaptionsSpeechModelBroken();
    }));
    controller->handleAppDidBecomeActive();
    // The first opening belongs to the start of the recording, the second to the restart. The
    // recording itself goes on throughout, so a broken caption model does not end the dictation,
    // and the stop below still leads to the transcription.
    EXPECT_TRUE(waitUntil([&] { return speech.capture->opened == 2; }));

    controller->toggle();
    EXPECT_EQ(kind(), Kind::transcribing);
    EXPECT_FALSE(controller->livePreview().isListening());
}

} // namespace
