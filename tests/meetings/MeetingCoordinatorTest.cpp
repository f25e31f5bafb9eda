#include "app/meetings/MeetingCoordinator.h"
#include "core/common/PlatformTexts.h"
#include "core/library/LibraryIndex.h"
#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/meetings/MeetingFakes.h"
#include "tests/meetings/ScriptedCapture.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace std::chrono_literals;
using kestrelink::test::ScriptedMeetingRecorder;
using kestrelink::test::ScriptedProbes;
using Clock = MeetingCoordinator::Clock;

namespace {

const QString micDenied = QStringLiteral("Allow microphone access in Settings → Privacy → Microphone.");

class MeetingCoordinatorTest : public test::XdgTest {
protected:
    MeetingCoordinatorTest()
    {
        auto scripted = std::make_unique<ScriptedMeetingRecorder>();
        recorder = scripted.get();
        MeetingCoordinator::Options options;
        options.clock = [this] { return now; };
        options.referenceNow = [] { return 787000000.5; };
        options.scheduler = &scheduler;
        options.transcriptionModel = [] { return QStringLiteral("gpt-4o-transcribe"); };
        coordinator = std::make_unique<MeetingCoordinator>(store, std::move(scripted), options);
        coordinator->setOnRecordingChanged([this] { ++recordingChanges; });
    }

    // A recording that has begun.
    QUuid startRecording(bool systemAudio = true)
    {
        coordinator->start(systemAudio, {}, {});
        recorder->finishStart();
        EXPECT_TRUE(coordinator->recordingID());
        return coordinator->recordingID().value_or(QUuid());
    }
    void stop(bool transcribe)
    {
        bool done = false;
        coordinator->stop(transcribe, [&] { done = true; });
        recorder->finishStop();
        EXPECT_TRUE(done);
    }
    LibraryEntry stored(const QUuid& id) { return test::entryOf(store, id).value_or(LibraryEntry{}); }
    // The transcription of the entry ran: the scripted recorder wrote no audio, so it failed
    // for want of it, and the coordinator is free again.
    // The run starts once its entry is read, in a later turn.
    bool transcriptionRan(const QUuid& id)
    {
        const QString noAudio = QStringLiteral("No audio was saved. Start a new recording.");
        return test::waitUntil([&] {
            return stored(id).status == LibraryEntry::Status::failed && stored(id).error == noAudio
                && coordinator->error() == noAudio && !coordinator->processingID();
        });
    }

    QTemporaryDir dir;
    LibraryStore store{QDir(dir.path()).filePath(QStringLiteral("Library"))};
    test::ManualScheduler scheduler;
    Clock::time_point now{std::chrono::hours(1)};
    ScriptedMeetingRecorder* recorder = nullptr;
    std::unique_ptr<MeetingCoordinator> coordinator;
    int recordingChanges = 0;
};

// The entry of a new meeting is in the library before its capture starts, recording into the
// entry's folder; the coordinator shows it as recording only once the capture runs, and a
// pause or stop asked for meanwhile does nothing.
TEST_F(MeetingCoordinatorTest, StartSavesTheEntryFirstAndRecordsIntoItsFolder)
{
    struct Case {
        bool systemAudio;
        QStringList audioFiles;
    };
    for (const Case& c : {Case{true, {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}},
                          Case{false, {QStringLiteral("microphone.m4a")}}}) {
        SCOPED_TRACE(c.systemAudio);
        coordinator->setError(QStringLiteral("an old message"));
        bool done = false;
        coordinator->start(c.systemAudio, {}, [&] { done = true; });
        ASSERT_EQ(recorder->calls.last(), QStringLiteral("start"));
        EXPECT_TRUE(coordinator->isStarting());
        EXPECT_FALSE(coordinator->error());
        EXPECT_FALSE(coordinator->recordingID());
        ASSERT_EQ(store.entries().size(), qsizetype(c.systemAudio ? 1 : 2));
        const LibraryEntry entry = test::wholeEntries(store).first();
        EXPECT_EQ(entry.kind, LibraryEntry::Kind::meeting);
        EXPECT_EQ(entry.title, QStringLiteral("Untitled recording"));
        EXPECT_EQ(entry.status, LibraryEntry::Status::recording);
        EXPECT_EQ(entry.date, 787000000.5);
        EXPECT_EQ(entry.audioFiles, c.audioFiles);
        EXPECT_FALSE(entry.meetingContext);
        EXPECT_FALSE(entry.sourceApp);
        EXPECT_EQ(recorder->folder, store.folderPath(entry.id));
        EXPECT_EQ(recorder->systemAudio, c.systemAudio);

        coordinator->togglePause();
        coordinator->stop(true, {});
        EXPECT_EQ(recorder->calls.last(), QStringLiteral("start")) << "nothing to pause or stop yet";
        recorder->finishStart();
        EXPECT_TRUE(done);
        EXPECT_EQ(coordinator->recordingID(), entry.id);
        EXPECT_FALSE(coordinator->isStarting());
        EXPECT_FALSE(coordinator->isPaused());
        stop(false);
    }
}

// A start while one runs or while another is starting changes nothing and says nothing; so
// does one that dictation holds up, apart from its message.
TEST_F(MeetingCoordinatorTest, StartIsRefusedWhileBusyOrDictating)
{
    coordinator->start(true, {}, {});
    bool secondDone = false;
    coordinator->start(true, {}, [&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(recorder->calls, QStringList{QStringLiteral("start")});
    recorder->finishStart();
    coordinator->start(false, {}, {});
    EXPECT_EQ(recorder->calls, QStringList{QStringLiteral("start")});
    EXPECT_EQ(store.entries().size(), 1);
    EXPECT_FALSE(coordinator->error());
    stop(false);

    coordinator->setCanStart([] { return false; });
    bool done = false;
    coordinator->start(true, {}, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(coordinator->error(), QStringLiteral("Finish your dictation before starting a meeting."));
    EXPECT_EQ(store.entries().size(), 1) << "no entry for a refused start";
    EXPECT_FALSE(coordinator->isStarting());
}

// A capture that cannot start leaves a failed entry carrying the message, which the
// coordinator shows; a refused system-audio capture gets its own advice.
TEST_F(MeetingCoordinatorTest, FailedStartLeavesAFailedEntry)
{
    struct Case {
        QString recorderError;
        QString shown;
    };
    for (const Case& c : {Case{micDenied, micDenied},
                          Case{QStringLiteral("The sound server DECLINED to record system audio."),
                               PlatformTexts::systemAudioAccessDenied()}}) {
        coordinator->start(true, {}, {});
        recorder->finishStart(c.recorderError);
        EXPECT_FALSE(coordinator->recordingID());
        EXPECT_FALSE(coordinator->isStarting());
        EXPECT_EQ(coordinator->error(), c.shown);
        const LibraryEntry entry = test::wholeEntries(store).first();
        EXPECT_EQ(entry.title, QStringLiteral("Untitled recording"));
        EXPECT_EQ(entry.status, LibraryEntry::Status::failed);
        EXPECT_EQ(entry.error, c.shown);
    }
    EXPECT_TRUE(PlatformTexts::systemAudioAccessDenied().startsWith(QLatin1String("System audio access")))
        << "the library recognises the message by these words";
}

// A library that cannot save refuses the recording before any capture starts; the store
// shows its own error.
TEST_F(MeetingCoordinatorTest, LibraryThatCannotSaveStartsNothing)
{
    // A second store on the same folder opens it read-only.
    LibraryStore readOnly(store.directory());
    ASSERT_TRUE(readOnly.isReadOnly());
    auto scripted = std::make_unique<ScriptedMeetingRecorder>();
    ScriptedMeetingRecorder* second = scripted.get();
    MeetingCoordinator blocked(readOnly, std::move(scripted));
    bool done = false;
    blocked.start(true, {}, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(second->calls.isEmpty());
    EXPECT_FALSE(blocked.isStarting());
    EXPECT_FALSE(blocked.error());
}

// Index writes held back, as on a slow disk, until the test lets them through.
class HeldIndexWrites {
public:
    std::function<void()> hook()
    {
        return [this] {
            std::shared_ptr<test::Gate> gate;
            {
                const std::lock_guard lock(m_mutex);
                gate = m_gate;
                if (gate)
                    ++m_held;
            }
            if (gate)
                gate->wait();
        };
    }
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_gate = std::make_shared<test::Gate>();
        m_held = 0;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        if (m_gate)
            m_gate->open();
        m_gate.reset();
    }
    int held() const
    {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<test::Gate> m_gate;
    int m_held = 0;
};

QByteArray indexOf(const LibraryStore& store)
{
    QFile file(QDir(store.directory()).filePath(QStringLiteral("library.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A start, and a start that fails, never wait for the index on the interface thread: the
// capture starts and the coordinator follows it while the index write is held, and the index
// holds the entry as it stands once the write goes through.
TEST_F(MeetingCoordinatorTest, StartDoesNotWaitForTheIndex)
{
    struct Case {
        const char* name;
        std::optional<QString> failure;
        LibraryEntry::Status stored;
    };
    for (const Case& c : {Case{"recording", std::nullopt, LibraryEntry::Status::recording},
                          Case{"failed start", micDenied, LibraryEntry::Status::failed}}) {
        SCOPED_TRACE(c.name);
        HeldIndexWrites writes;
        QTemporaryDir library;
        LibraryStore slow(library.path(), writes.hook());
        auto scripted = std::make_unique<ScriptedMeetingRecorder>();
        ScriptedMeetingRecorder* capture = scripted.get();
        MeetingCoordinator held(slow, std::move(scripted));

        writes.hold();
        bool done = false;
        held.start(true, {}, [&] { done = true; });
        EXPECT_EQ(capture->calls, QStringList{QStringLiteral("start")});
        ASSERT_TRUE(test::waitUntil([&] { return writes.held() > 0; }, 30s));
        capture->finishStart(c.failure);
        EXPECT_TRUE(done) << "the start waited for the index";
        EXPECT_EQ(held.recordingID().has_value(), !c.failure);
        EXPECT_EQ(held.error(), c.failure);
        ASSERT_FALSE(slow.entries().isEmpty());
        const QUuid id = slow.entries().first().id;
        EXPECT_EQ(slow.entries().first().status, c.stored);
        EXPECT_FALSE(indexOf(slow).contains(id.toString(QUuid::WithoutBraces).toUtf8()));

        writes.release();
        const auto indexed = [&]() -> std::optional<LibraryEntry> {
            auto index = LibraryIndex::fromJson(indexOf(slow));
            if (!index)
                return std::nullopt;
            for (const LibraryEntry& entry : index->entries) {
                if (entry.id == id)
                    return entry;
            }
            return std::nullopt;
        };
        ASSERT_TRUE(test::waitUntil([&] { return indexed() && indexed()->status == c.stored; }, 30s))
            << indexOf(slow).toStdString();
        EXPECT_FALSE(slow.storageError());
        if (held.recordingID()) {
            held.stop(false, {});
            capture->finishStop();
        }
    }
}

// An index that cannot take the new entry ends the recording, whether the capture was still
// starting or already ran; the coordinator goes back to idle and shows nothing, the store shows
// its own error.
TEST_F(MeetingCoordinatorTest, IndexThatCannotTakeTheEntryEndsTheRecording)
{
    for (const bool captureFirst : {false, true}) {
        SCOPED_TRACE(captureFirst ? "capture ran first" : "index failed first");
        QTemporaryDir library;
        LibraryStore failing(library.path());
        auto scripted = std::make_unique<ScriptedMeetingRecorder>();
        ScriptedMeetingRecorder* capture = scripted.get();
        MeetingCoordinator coordinator(failing, std::move(scripted));
        // The index cannot take the place of a folder.
        QFile::remove(QDir(library.path()).filePath(QStringLiteral("library.json")));
        ASSERT_TRUE(QDir(library.path()).mkpath(QStringLiteral("library.json/held")));

        bool done = false;
        coordinator.start(true, {}, [&] { done = true; });
        if (captureFirst) {
            capture->finishStart();
            EXPECT_TRUE(coordinator.recordingID());
        }
        ASSERT_TRUE(test::waitUntil([&] { return failing.storageError().has_value(); }, 30s));
        if (!captureFirst) {
            EXPECT_TRUE(coordinator.isStarting());
            capture->finishStart();
            EXPECT_EQ(capture->calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return capture->calls.contains(QStringLiteral("stop")); }, 30s));
            EXPECT_TRUE(coordinator.isStopping());
            capture->finishStop();
        }
        EXPECT_TRUE(done);
        EXPECT_FALSE(coordinator.recordingID());
        EXPECT_FALSE(coordinator.isStarting());
        EXPECT_FALSE(coordinator.isStopping());
        EXPECT_FALSE(coordinator.error());
    }
}

// Recorded time leaves pauses out, on the coordinator's clock.
TEST_F(MeetingCoordinatorTest, DurationLeavesPausesOut)
{
    struct Case {
        const char* name;
        std::vector<std::pair<char, int>> steps; // 'r'un, 'p'ause toggle, 'w'ait paused
        double duration;
    };
    const std::vector<Case> cases = {
        {"pause in the middle", {{'r', 30}, {'p', 0}, {'w', 60}, {'p', 0}, {'r', 10}}, 40},
        {"stopped while paused", {{'r', 30}, {'p', 0}, {'w', 60}}, 30},
        {"two pauses", {{'r', 5}, {'p', 0}, {'w', 5}, {'p', 0}, {'r', 5}, {'p', 0}, {'w', 5}, {'p', 0}, {'r', 5}}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = startRecording();
        recordingChanges = 0;
        recorder->calls.clear();
        int toggles = 0;
        for (const auto& [step, seconds] : c.steps) {
            if (step == 'p') {
                coordinator->togglePause();
                ++toggles;
            } else {
                now += std::chrono::seconds(seconds);
            }
        }
        EXPECT_EQ(coordinator->elapsedSeconds(), c.duration);
        EXPECT_EQ(recordingChanges, toggles);
        EXPECT_EQ(recorder->calls.count(QStringLiteral("pause")) + recorder->calls.count(QStringLiteral("resume")),
                  toggles);
        coordinator->stop(false, {});
        now += 100s; // the capture takes a while to stop
        recorder->finishStop();
        EXPECT_EQ(stored(id).duration, c.duration);
        EXPECT_EQ(stored(id).status, LibraryEntry::Status::saved);
        EXPECT_FALSE(coordinator->recordingID());
        EXPECT_FALSE(coordinator->isPaused());
        EXPECT_FALSE(coordinator->resumedAt());
    }
}

// A resume the microphone cannot follow stays paused with the message, tells the shell, and
// the recording can still be saved.
TEST_F(MeetingCoordinatorTest, FailedResumeStaysPaused)
{
    const QUuid id = startRecording();
    now += 20s;
    coordinator->togglePause();
    recorder->resumeFails = true;
    recordingChanges = 0;
    now += 5s;
    coordinator->togglePause();
    EXPECT_TRUE(coordinator->isPaused());
    EXPECT_EQ(coordinator->error(),
              QStringLiteral("The microphone could not resume. Save this recording and start a new one."));
    EXPECT_EQ(recordingChanges, 1);
    now += 5s;
    EXPECT_EQ(coordinator->elapsedSeconds(), 20);
    stop(true);
    EXPECT_EQ(stored(id).duration, 20);
}

// Two stops make one: the second waits for the first, and the saved recording is handed to
// transcription once, as soon as no other run holds the coordinator.
TEST_F(MeetingCoordinatorTest, TwoStopsMakeOneHandOff)
{
    const QUuid busy = QUuid::createUuid();
    coordinator->setProcessingID(busy);
    const QUuid id = startRecording();
    now += 12s;
    bool firstDone = false;
    bool secondDone = false;
    coordinator->stop(true, [&] { firstDone = true; });
    coordinator->stop(true, [&] { secondDone = true; });
    EXPECT_TRUE(coordinator->isStopping());
    EXPECT_EQ(recorder->calls.count(QStringLiteral("stop")), 1);
    EXPECT_FALSE(secondDone);
    recorder->finishStop();
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(coordinator->isStopping());
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::transcribing);
    EXPECT_EQ(stored(id).duration, 12);
    EXPECT_EQ(coordinator->processingID(), busy) << "handed off in a task of its own";

    scheduler.fireAll();
    scheduler.fireAll();
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::transcribing) << "another run holds the coordinator";
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{250ms});
    coordinator->setProcessingID(std::nullopt);
    scheduler.fireAll();
    EXPECT_TRUE(transcriptionRan(id));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Without transcription the recording is saved to be transcribed later from the library.
TEST_F(MeetingCoordinatorTest, StopWithoutTranscriptionSavesTheEntry)
{
    const QUuid declined = startRecording();
    stop(false);
    EXPECT_EQ(stored(declined).status, LibraryEntry::Status::saved);
    scheduler.fireAll();
    EXPECT_EQ(stored(declined).status, LibraryEntry::Status::saved);
    EXPECT_FALSE(stored(declined).error);

    // An entry deleted while recording is brought back neither by the stop nor by its
    // transcription.
    const QUuid deleted = startRecording();
    ASSERT_TRUE(store.trash(deleted));
    stop(true);
    scheduler.fireAll();
    EXPECT_FALSE(test::entryOf(store, deleted));
    EXPECT_FALSE(coordinator->recordingID());
    EXPECT_FALSE(coordinator->processingID());
}

// The program ends with no event loop left to finish a stop: a recording running, paused or
// being stopped is saved with its duration before the end returns, as a stop without
// transcription saves it, and a stop's late finish changes nothing. A coordinator that goes
// away does the same.
TEST_F(MeetingCoordinatorTest, TheProgramsEndSavesTheRecording)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        double duration;
    };
    bool stopDone = false;
    const std::vector<Case> cases = {
        {"recording", [&] { now += 12s; }, 12},
        {"paused",
         [&] {
             now += 5s;
             coordinator->togglePause();
             now += 10s;
         },
         5},
        {"a stop with transcription under way",
         [&] {
             now += 7s;
             coordinator->stop(true, [&] { stopDone = true; });
             now += 3s;
         },
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->calls.clear();
        const QUuid id = startRecording();
        c.meanwhile();
        coordinator->handleAppTermination();
        EXPECT_TRUE(recorder->calls.contains(QStringLiteral("stopNow")));
        EXPECT_FALSE(coordinator->recordingID());
        EXPECT_FALSE(coordinator->isStopping());
        EXPECT_EQ(stored(id).status, LibraryEntry::Status::saved);
        EXPECT_EQ(stored(id).duration, c.duration);
        if (recorder->pendingStop) {
            EXPECT_TRUE(stopDone) << "the stop's caller heard of the save";
            recorder->finishStop();
        }
        scheduler.fireAll();
        EXPECT_EQ(stored(id).status, LibraryEntry::Status::saved) << "no transcription was started";
    }
    recorder->calls.clear();
    coordinator->handleAppTermination();
    EXPECT_TRUE(recorder->calls.isEmpty()) << "nothing records, nothing is stopped";

    const QUuid id = startRecording();
    now += 4s;
    coordinator.reset();
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::saved);
    EXPECT_EQ(stored(id).duration, 4);
}

// A stop finishes once per recording: the program's end arriving from inside the stop's own
// save (its commit, its log line) finds the recording over and stops nothing again. A stop that
// names no files at all knows nothing of them: the files on disk stay listed, and only a file
// that is not there leaves the list.
TEST_F(MeetingCoordinatorTest, AStopFinishesOnceAndKeepsTheFilesItCouldNotName)
{
    {
        SCOPED_TRACE("the program's end inside the stop's save");
        const QUuid id = startRecording();
        int ends = 0;
        const QMetaObject::Connection inside = QObject::connect(&store, &LibraryStore::entryUpdated, [&](const QUuid& updated) {
            if (updated == id && store.summary(id).value_or(LibraryEntrySummary{}).status == LibraryEntry::Status::saved) {
                ++ends;
                coordinator->handleAppTermination();
            }
        });
        recorder->calls.clear();
        now += 6s;
        stop(false);
        QObject::disconnect(inside);
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(recorder->calls.contains(QStringLiteral("stopNow")));
        EXPECT_EQ(stored(id).status, LibraryEntry::Status::saved);
        EXPECT_EQ(stored(id).duration, 6);
        EXPECT_EQ(stored(id).audioFiles, (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}));
    }
    {
        SCOPED_TRACE("a stop that names no files");
        const QUuid id = startRecording();
        ASSERT_TRUE(test::writeAll(QDir(recorder->folder).filePath(QStringLiteral("microphone.m4a")), "sound"));
        recorder->files = QStringList{};
        now += 3s;
        stop(false);
        EXPECT_EQ(stored(id).audioFiles, QStringList{QStringLiteral("microphone.m4a")}) << "system.caf was never made";
        EXPECT_EQ(stored(id).duration, 3);
    }
}

// A capture that fails mid-recording shows why and stops the recording, keeping what was
// recorded to be transcribed; a failure reported after the stop changes nothing.
TEST_F(MeetingCoordinatorTest, CaptureFailureStopsAndKeepsTheRecording)
{
    const QUuid id = startRecording();
    now += 8s;
    recorder->fail(QStringLiteral("The system audio stream failed."));
    EXPECT_EQ(coordinator->error(), QStringLiteral("Recording interrupted: The system audio stream failed."));
    ASSERT_TRUE(test::waitUntil([&] { return recorder->calls.contains(QStringLiteral("stop")); }));
    recorder->finishStop();
    EXPECT_FALSE(coordinator->recordingID());
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::transcribing);
    EXPECT_EQ(stored(id).duration, 8);

    recorder->fail(QStringLiteral("Microphone recording stopped unexpectedly."));
    test::spinEventLoop(50ms);
    EXPECT_EQ(recorder->calls.count(QStringLiteral("stop")), 1);
    EXPECT_EQ(coordinator->error(), QStringLiteral("Recording interrupted: The system audio stream failed."));
    // Until its transcription is admitted, which clears the message.
    scheduler.fireAll();
    EXPECT_TRUE(transcriptionRan(id));
}

// A recording started for a detected meeting carries its window title and application, and
// stops (to be transcribed) once detection says the meeting ended; an unlinked one never asks.
TEST_F(MeetingCoordinatorTest, LinkedRecordingStopsWhenItsMeetingEnds)
{
    ScriptedProbes probes;
    coordinator->setProbes(&probes);

    const QUuid unlinked = startRecording();
    coordinator->checkMeetingEnd();
    EXPECT_TRUE(probes.samples.isEmpty());
    stop(false);

    probes.link = DetectedMeeting{QStringLiteral("Zoom"), QStringLiteral("Zoom"), QStringLiteral("Weekly sync")};
    const QUuid id = startRecording();
    EXPECT_EQ(stored(id).meetingContext, QStringLiteral("Weekly sync"));
    EXPECT_EQ(stored(id).sourceApp, QStringLiteral("Zoom"));
    EXPECT_EQ(coordinator->meetingSourceID(), QStringLiteral("Zoom"));
    coordinator->checkMeetingEnd();
    EXPECT_EQ(probes.samples, QStringList{QStringLiteral("Zoom")});
    EXPECT_FALSE(recorder->calls.contains(QStringLiteral("stop")) && recorder->pendingStop);

    coordinator->togglePause(); // a meeting that ends while paused still stops it
    probes.ended = true;
    coordinator->checkMeetingEnd();
    coordinator->checkMeetingEnd();
    EXPECT_EQ(probes.samples.size(), 2) << "the link is dropped at once";
    ASSERT_TRUE(test::waitUntil([&] { return bool(recorder->pendingStop); }));
    recorder->finishStop();
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::transcribing);
    scheduler.fireAll();
    EXPECT_TRUE(transcriptionRan(id));
    EXPECT_NE(unlinked, id);
}

// The end task of a meeting whose recording the user already stopped does nothing to the
// next recording.
TEST_F(MeetingCoordinatorTest, LateEndOfMeetingLeavesANewRecordingAlone)
{
    ScriptedProbes probes;
    coordinator->setProbes(&probes);
    probes.link = DetectedMeeting{QStringLiteral("Teams"), QStringLiteral("Microsoft Teams"), std::nullopt};
    startRecording();
    probes.ended = true;
    coordinator->checkMeetingEnd();
    stop(false);
    const QUuid next = startRecording();
    test::spinEventLoop(50ms);
    EXPECT_EQ(coordinator->recordingID(), next);
    EXPECT_EQ(recorder->calls.count(QStringLiteral("stop")), 1);
}

} // namespace
