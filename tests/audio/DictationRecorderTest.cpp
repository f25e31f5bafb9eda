/*
 * Drives DictationRecorder against a live sound server on which a speech feed plays into the
 * microphone, and judges it by its state and by decoding the files it leaves. A start reports its
 * outcome through a callback, so the tests wait for that before they look at the recorder.
 * Stopping or cancelling returns before the file is dealt with on a worker, so a file is checked
 * after a wait for whenFinished. The feed and the server are shared by the suite, while each test
 * has a folder of its own. A test that takes something away from the server therefore has to put
 * it back.
 */
#include "app/capture/DictationRecorder.h"
#include "app/dictation/DictationMicrophone.h"
#include "app/dictation/DirectDictationController.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryStore.h"
#include "tests/dictation/DictationControllerRig.h"
#include "tests/library/LibraryFixtures.h"
#include "platform/audio/AudioFileReader.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kestrelink;
using kestrelink::platform::AudioFileReader;
using kestrelink::test::waitUntil;

namespace {

// Bounds a start that hangs; a start that succeeds or fails sooner ends the wait at once.
constexpr auto kStartTimeout = std::chrono::seconds(30);

// A wall clock the test moves by hand.
struct ManualClock {
    // A fixed instant, so a start time taken from this clock can be compared for equality.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    std::function<QDateTime()> function()
    {
        // Captures the clock by address: a later change to `now` is what the recorder reads next,
        // and the clock has to outlive the recorder that uses it.
        return [this] { return now; };
    }
};

// GoogleTest builds a new fixture object for each test, so `dir` starts out empty every time,
// while the static feed members live as long as the suite.
class DictationRecorderTest : public ::testing::Test {
protected:
    // One speech feed for the whole suite: the rig's null sink needs a moment to settle on a
    // new playback before its monitor delivers in real time.
    static void SetUpTestSuite()
    {
        feedDir = std::make_unique<QTemporaryDir>();
        feed = std::make_unique<test::MicFeed>(feedDir->path());
        // Kept as a flag rather than asserted here, so that tests which need no audible speech can
        // run without it.
        feedHeard = feed->waitUntilHeard();
    }
    static void TearDownTestSuite()
    {
        // The feed was set up in this folder, so it goes before the folder is deleted.
        feed.reset();
        feedDir.reset();
    }
    static inline std::unique_ptr<QTemporaryDir> feedDir;
    static inline std::unique_ptr<test::MicFeed> feed;
    static inline bool feedHeard = false;

    DictationRecorder::Options options()
    {
        DictationRecorder::Options o;
        // Only names the folder and leaves it uncreated, which lets a test put something else in
        // its place before the recorder starts.
        o.temporaryFolder = dir.filePath(QStringLiteral("KestrelinkDictation"));
        return o;
    }

    // Starts and waits for the outcome.
    DictationRecorder::StartResult startAndWait(DictationRecorder& recorder, const QString& path = {})
    {
        // Stays empty until the callback has run, which tells "no answer yet" from an answer that
        // is an error.
        std::optional<DictationRecorder::StartResult> result;
        recorder.start(path, [&](const DictationRecorder::StartResult& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, kStartTimeout));
        // After a timeout the caller gets a default error instead of reading an empty optional, so
        // its own check on the result fails in the ordinary way.
        return result.value_or(std::unexpected(DictationRecorder::StartError{}));
    }

    // Until the files the recorder stopped or cancelled are finished on their worker.
    static void waitForFiles(DictationRecorder& recorder)
    {
        bool finished = false;
        recorder.whenFinished([&] { finished = true; });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
    }

    // Lets real time pass while the recorder records.
    static void recordFor(std::chrono::milliseconds duration)
    {
        QElapsedTimer timer;
        timer.start();
        // The timer ends the wait, not the timeout: for a 4000 ms take the limit is 9 s, so the
        // extra five seconds only matter on a stalled machine.
        waitUntil([&] { return timer.elapsed() >= duration.count(); }, duration + std::chrono::seconds(5));
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(DictationRecorderTest, RecordsSpeechAsAacMonoAsLongAsTheTake)
{
    ASSERT_TRUE(feed->isValid()) << "espeak-ng could not make the speech";
    ASSERT_TRUE(feedHeard) << "the microphone never heard the speech feed in real time";
    DictationRecorder recorder(options());
    double loudest = 0;
    // Keeps the peak, because the level moves with the speech and is back at 0 once the recording
    // has stopped.
    recorder.onInputLevelChanged = [&](double level) { loudest = std::max(loudest, level); };
    std::vector<bool> recordingChanges;
    QObject::connect(&recorder, &DictationRecorder::isRecordingChanged,
                     [&](bool recording) { recordingChanges.push_back(recording); });

    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    const auto started = startAndWait(recorder, path);
    ASSERT_TRUE(started) << started.error().description().toStdString();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.startedAt().isValid());
    QElapsedTimer take;
    // Timed from the reported start. Audio caught before the report makes the file longer than the
    // take, and a late first delivery makes it shorter, so the length is checked against a margin
    // on both sides.
    take.start();
    recordFor(std::chrono::milliseconds(4000));
    const auto file = recorder.stop();
    // Read before the wait for the worker, so the time spent finishing the file does not count as
    // recording time.
    const double seconds = double(take.elapsed()) / 1000.0;
    waitForFiles(recorder);

    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, path);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.startedAt().isValid());
    EXPECT_EQ(recorder.inputLevel(), 0);
    EXPECT_EQ(recordingChanges, (std::vector<bool>{true, false}));
    EXPECT_GT(loudest, 0.1) << "the voice level never moved while speech played";

    AudioFileReader reader;
    ASSERT_TRUE(reader.open(*file, 44100, 1));
    EXPECT_EQ(reader.sourceFormat().codecName.toStdString(), "aac");
    EXPECT_EQ(reader.sourceFormat().sampleRate, 44100);
    EXPECT_EQ(reader.sourceFormat().channels, 1);
    const auto samples = AudioFileReader::decodeAll(*file, 44100, 1);
    ASSERT_TRUE(samples);
    // One channel at 44100 Hz, so samples divided by the rate are seconds: 176400 samples are 4.0
    // s.
    const double decoded = double(samples->size()) / 44100.0;
    std::printf("take %.3f s, file %.3f s\n", seconds, decoded);
    // The sound server takes a moment to deliver the first audio after a start.
    EXPECT_LE(decoded, seconds + 0.3);
    // With the bound above, a take of 4.0 s may decode to anything from 3.0 to 4.3 s.
    EXPECT_GE(decoded, seconds - 1.0);
    // Length alone would also pass for a silent file, so the loudness is checked as well.
    EXPECT_GT(test::rms(*samples), 200.0) << "the file holds no speech";

    // The finish report of the platform recorder clears the intent flag later.
    EXPECT_TRUE(waitUntil([&] { return !recorder.isFinishingIntentionally(); }));
}

// The length of a take is timed on a steady clock: setting the wall clock during a take
// neither deletes a real recording as too short nor keeps a slip of a press.
TEST_F(DictationRecorderTest, TakesShorterThanAThirdOfASecondAreDeleted)
{
    ManualClock clock;
    // Moves only when the test adds to it, so the length of a take does not depend on how fast the
    // machine runs. Like the wall clock, it is declared before the recorder that reads it.
    auto steady = std::chrono::steady_clock::time_point(std::chrono::hours(100));
    auto o = options();
    o.clock = clock.function();
    o.steadyClock = [&] { return steady; };
    DictationRecorder recorder(o);

    struct Case {
        const char* name;
        std::chrono::milliseconds take;
        // Applied to the wall clock alone, between start and stop; a negative value sets it back.
        std::chrono::seconds wallClockMoved;
        bool kept;
    };
    // The first two cases pin the limit: 250 ms is dropped and 300 ms is kept, so it lies above
    // 250 ms and no higher than 300 ms. The other two would come out the other way round on the
    // wall clock, with a take of 2 s seeming to end an hour before it began and a slip of 100 ms
    // seeming to last an hour.
    const std::vector<Case> cases{
        {"a quarter second", std::chrono::milliseconds(250), std::chrono::seconds(0), false},
        {"three tenths", std::chrono::milliseconds(300), std::chrono::seconds(0), true},
        {"wall clock set back an hour during a real take", std::chrono::milliseconds(2000),
         std::chrono::seconds(-3600), true},
        {"wall clock set forward an hour during a slip", std::chrono::milliseconds(100),
         std::chrono::seconds(3600), false},
    };
    // One recorder serves all the cases, so each also shows that a kept or deleted take leaves it
    // ready for the next start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".m4a"));
        ASSERT_TRUE(startAndWait(recorder, path));
        // The start time shown to the user comes from the wall clock, although the length is
        // measured on the steady one.
        EXPECT_EQ(recorder.startedAt(), clock.now);
        steady += c.take;
        clock.now = clock.now.addSecs(c.wallClockMoved.count());
        // A dropped take yields no path, so the caller cannot go on with a file that is about to
        // be deleted.
        EXPECT_EQ(recorder.stop(), c.kept ? std::optional<QString>(path) : std::nullopt);
        // Needed for both outcomes: before this the file may be unfinished, or not yet deleted.
        waitForFiles(recorder);
        EXPECT_EQ(QFileInfo::exists(path), c.kept);
        if (c.kept)
            EXPECT_TRUE(AudioFileReader::decodeAll(path, 44100, 1)) << "a finished file is readable";
    }
}

// The first words of a dictation reach its file however slowly the library writes: the
// microphone opens first, and the dictation's entry is written while it records.
TEST_F(DictationRecorderTest, TheFirstWordsOfADictationReachTheFileWhileTheLibraryWriteWaits)
{
    ASSERT_TRUE(feedHeard) << "the microphone never heard the speech feed in real time";
    // A library whose index writes wait until the test lets them go, as on a slow disk.
    std::mutex gateMutex;
    // The mutex guards `gateOpen`. `writeHeld` is atomic because the test polls it without taking
    // the lock. All of them are declared before the store, so they outlive the writes that use
    // them.
    std::condition_variable gateOpened;
    bool gateOpen = false;
    std::atomic<bool> writeHeld{false};
    test::DictationDoubles doubles;
    doubles.store = std::make_unique<LibraryStore>(dir.filePath(QStringLiteral("Library")), [&] {
        std::unique_lock lock(gateMutex);
        writeHeld = true;
        // Waits until the gate opens, or two minutes at most, so a gate left shut cannot hang the
        // run for good. The predicate also lets a write that arrives after the opening pass
        // straight through.
        gateOpened.wait_for(lock, std::chrono::seconds(120), [&] { return gateOpen; });
        writeHeld = false;
    });
    auto openGate = [&] {
        {
            // The flag changes under the mutex, so a writer that has just found the gate shut
            // cannot miss the wake-up that follows.
            std::lock_guard lock(gateMutex);
            gateOpen = true;
        }
        gateOpened.notify_all();
    };
    // A failed ASSERT returns early. This guard is declared after the store and so runs before the
    // store is destroyed, which keeps a held write from delaying the teardown. Opening the gate a
    // second time does no harm.
    const auto openAtTheEnd = qScopeGuard(openGate);
    doubles.settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
    doubles.settings.setDictationCleanupEnabled(false);
    doubles.settings.setRecordingTheme(RecordingTheme::notch);
    doubles.front.front = doubles.editor;
    // A write of the library is under way when the shortcut is pressed.
    ASSERT_TRUE(doubles.store->stageNewEntry(test::makeEntry(LibraryEntry::Kind::rewrite, LibraryEntry::Status::ready,
                                                             QStringLiteral("earlier words"))));
    // Sets off the write that the gate holds. Waiting for `writeHeld` next makes sure it is under
    // way before the shortcut, not merely queued.
    doubles.store->commitEdits();
    ASSERT_TRUE(waitUntil([&] { return writeHeld.load(); }));

    auto microphone = std::make_unique<RecorderMicrophone>(options());
    // Ownership moves on to the controller with the next line; this pointer stays behind so the
    // test can ask later when the file is finished.
    RecorderMicrophone* recorder = microphone.get();
    DirectDictationController controller(doubles.dependencies(std::move(microphone)));
    QElapsedTimer press;
    press.start();
    controller.toggle();
    // A shortcut that waited for the library would sit out the held write's two minutes.
    EXPECT_LT(press.elapsed(), 30000) << "the shortcut waited for the library";
    ASSERT_TRUE(waitUntil([&] { return controller.state().kind == DictationState::Kind::recording; }, kStartTimeout));
    // The gate is still shut here, so recording was reached without that write completing.
    EXPECT_TRUE(writeHeld) << "the recording began only once the library had written";
    const QUuid id = *controller.recordingEntryID();
    EXPECT_TRUE(test::entryOf(*doubles.store, id)) << "listed while it records";

    recordFor(std::chrono::milliseconds(2500));
    controller.toggle();
    ASSERT_EQ(controller.state().kind, DictationState::Kind::transcribing);
    const QString file = controller.lastAudioFile().value_or(QString());
    bool finished = false;
    recorder->whenFinished([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    const auto samples = AudioFileReader::decodeAll(file, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    // The take lasts about 2.5 s, which leaves 0.7 s for the microphone to deliver its first
    // audio.
    EXPECT_GT(double(samples->size()) / 44100.0, 1.8) << "the file holds the take from its start";
    EXPECT_GT(test::rms(*samples), 200.0) << "the file holds no speech";

    // Opened only after the file has been decoded, so nothing checked above can have depended on
    // the library write.
    openGate();
    const QString index = QDir(doubles.store->directory()).filePath(QStringLiteral("library.json"));
    EXPECT_TRUE(waitUntil([&] {
        // Opened afresh on each poll, since the write completes some time after the gate opens. An
        // index that is missing or lacks the entry just means another round.
        QFile written(index);
        return written.open(QIODevice::ReadOnly) && written.readAll().contains(uuidText(id).toUtf8());
    })) << "the entry reached the disk";
    controller.cancel();
}

TEST_F(DictationRecorderTest, SecondStartFailsAndLeavesTheFirstRecording)
{
    DictationRecorder recorder(options());
    const QString path = dir.filePath(QStringLiteral("first.m4a"));

    // While the first start is still on its way.
    std::optional<DictationRecorder::StartResult> first;
    std::optional<DictationRecorder::StartResult> early;
    recorder.start(path, [&](const auto& r) { first = r; });
    // The outcome has not been reported when start returns, and this is the state the second call
    // runs into.
    EXPECT_TRUE(recorder.isStarting());
    // Refused without disturbing the first start. The two callbacks may come in either order, so
    // the test waits for both.
    recorder.start(dir.filePath(QStringLiteral("early.m4a")), [&](const auto& r) { early = r; });
    ASSERT_TRUE(waitUntil([&] { return first && early; }, kStartTimeout));
    ASSERT_TRUE(*first) << first->error().description().toStdString();
    ASSERT_FALSE(*early);
    EXPECT_EQ(early->error(), DictationError::recordingFailed);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("early.m4a"))));

    // While recording.
    const QDateTime startedAt = recorder.startedAt();
    const auto late = startAndWait(recorder, dir.filePath(QStringLiteral("late.m4a")));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), DictationError::recordingFailed);
    EXPECT_EQ(late.error().description(), QStringLiteral("Could not start microphone recording."));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.startedAt(), startedAt);
    EXPECT_EQ(recorder.recordingPath(), path);
    recorder.cancel();
}

TEST_F(DictationRecorderTest, CancelWhileStartingLetsTheStartFinish)
{
    DictationRecorder recorder(options());
    std::optional<DictationRecorder::StartResult> result;
    recorder.start(dir.filePath(QStringLiteral("take.m4a")), [&](const auto& r) { result = r; });
    // Has no effect on a start still under way: the start succeeds and the recorder goes on to
    // record. An owner who wants it ended has to cancel again after the outcome, as below.
    recorder.cancel();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, kStartTimeout));
    ASSERT_TRUE(*result);
    EXPECT_TRUE(recorder.isRecording());

    recorder.cancel();
    EXPECT_FALSE(recorder.isRecording());
    waitForFiles(recorder);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("take.m4a")))) << "cancel deletes the file";
}

TEST_F(DictationRecorderTest, TemporaryTakeGoesIntoTheDictationFolder)
{
    DictationRecorder recorder(options());
    ManualClock clock;
    ASSERT_TRUE(startAndWait(recorder));
    // Started without a path, so the recorder chose this one; it is read now, while the take is
    // running, for the check after the cancel.
    const QString path = recorder.recordingPath();
    EXPECT_TRUE(path.startsWith(options().temporaryFolder + QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("dictation-")));
    EXPECT_TRUE(QFileInfo::exists(path));
    recorder.cancel();
    waitForFiles(recorder);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(DictationRecorderTest, TemporaryFolderOthersCouldReachRefusesTheStart)
{
    // Made by someone else ahead of time: a link to a folder of their choosing.
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    auto o = options();
    // The link sits at the very path the recorder is told to use, and it has to be there before
    // the start. Following it would put the recording into `theirs`.
    ASSERT_TRUE(QFile::link(theirs, o.temporaryFolder));
    DictationRecorder recorder(o);
    const auto result = startAndWait(recorder);
    ASSERT_FALSE(result);
    // No DictationError is set, so the description carries the cause and names the folder.
    EXPECT_FALSE(result.error().dictationError.has_value());
    EXPECT_TRUE(result.error().description().contains(o.temporaryFolder)) << result.error().description().toStdString();
    EXPECT_FALSE(recorder.isStarting());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(QDir(theirs).isEmpty()) << "nothing was recorded into it";
}

TEST_F(DictationRecorderTest, MissingMicrophoneSaysSoWithoutAFile)
{
    auto o = options();
    o.source = QStringLiteral("kestrelink-no-such-source");
    DictationRecorder recorder(o);
    const auto result = startAndWait(recorder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DictationError::noMicrophone);
    EXPECT_FALSE(recorder.isStarting());
    EXPECT_FALSE(recorder.isRecording());
    // Holds whether the folder was left empty or was not created at all, as listing a missing
    // folder also gives nothing.
    EXPECT_TRUE(QDir(o.temporaryFolder).entryList(QDir::Files).isEmpty());
}

TEST_F(DictationRecorderTest, UnwritableFileIsTheSystemsError)
{
    // CI runs as root: a folder where the file should be is what makes the write fail.
    const QString path = dir.filePath(QStringLiteral("taken.m4a"));
    ASSERT_TRUE(QDir().mkpath(path));
    DictationRecorder recorder(options());
    const auto result = startAndWait(recorder, path);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().dictationError.has_value());
    EXPECT_TRUE(result.error().description().contains(path)) << result.error().description().toStdString();
    EXPECT_FALSE(recorder.isStarting());
    EXPECT_FALSE(recorder.isRecording());

    // The recorder is free for the next start.
    ASSERT_TRUE(startAndWait(recorder, dir.filePath(QStringLiteral("next.m4a"))));
    recorder.cancel();
}

TEST_F(DictationRecorderTest, StreamStoppedByTheServerReportsTheKeptPartialFile)
{
    ASSERT_TRUE(feed->isValid());
    DictationRecorder recorder(options());
    std::optional<std::pair<DictationError, QString>> failure;
    recorder.onRecordingFailure = [&](DictationError error, const QString& file) {
        failure = {error, file};
        // Checked inside the callback, because a later look could not tell whether the state was
        // cleared before or after the report.
        EXPECT_FALSE(recorder.isRecording()) << "the recorder is idle when the owner hears of it";
    };
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    ASSERT_TRUE(startAndWait(recorder, path));
    recordFor(std::chrono::milliseconds(3500));

    // Every record stream of the rig's server belongs to this test.
    ASSERT_GE(test::killAllRecordStreams(), 1);

    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(failure->first, DictationError::recordingFailed);
    // The path comes with the report, and the file is decoded below without waiting for the
    // worker, so it has to be complete by the time the owner hears of the failure.
    EXPECT_EQ(failure->second, path);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.startedAt().isValid());
    EXPECT_EQ(recorder.stop(), std::nullopt) << "nothing is left to stop";

    const auto samples = AudioFileReader::decodeAll(path, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
        EXPECT_GT(double(samples->size()) / 44100.0, 2.0) << "the partial file keeps what was recorded";
    EXPECT_GT(test::rms(*samples), 200.0);

    // The recorder can record again.
    ASSERT_TRUE(startAndWait(recorder, dir.filePath(QStringLiteral("again.m4a"))));
    recorder.cancel();
}

namespace {

// Blocks until pactl has ended. If it cannot be run the output is empty, which the caller sees as
// a list without modules.
QString runPactl(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    pactl.waitForFinished(30000);
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

// Unplugs the rig's microphone for its lifetime.
class UnpluggedMicrophone {
public:
    UnpluggedMicrophone()
    {
        // Each line of the short list has tab-separated fields with the module's index first: from
        // "23", "module-remap-source" and its arguments, "23" is kept. Unloading by index leaves
        // other modules of the same kind alone.
        for (const QString& line : runPactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.contains(QLatin1String("module-remap-source")) && line.contains(QLatin1String("source_name=mic")))
                m_module = line.section(QLatin1Char('\t'), 0, 0);
        }
        if (!m_module.isEmpty())
            runPactl({QStringLiteral("unload-module"), m_module});
    }
    // Runs on an early return from a failed ASSERT too, so later tests find a microphone again.
    // The source gets the same name as before and is made the default explicitly, not left to the
    // server's choice.
    ~UnpluggedMicrophone()
    {
        runPactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=mic"),
                  QStringLiteral("master=mic_sink.monitor"),
                  QStringLiteral("source_properties=device.description=Microphone")});
        runPactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    }
    bool isValid() const { return !m_module.isEmpty(); }

private:
    // Index of the unloaded module as text; empty if no module matched, in which case nothing was
    // unloaded.
    QString m_module;
};

} // namespace

TEST_F(DictationRecorderTest, UnpluggedMicrophoneEndsTheRecordingWithItsFile)
{
    ASSERT_TRUE(feed->isValid());
    DictationRecorder recorder(options());
    std::optional<std::pair<DictationError, QString>> failure;
    recorder.onRecordingFailure = [&](DictationError error, const QString& file) { failure = {error, file}; };
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    ASSERT_TRUE(startAndWait(recorder, path));
    recordFor(std::chrono::milliseconds(3000));
    {
        // The microphone is gone for this block only. Whatever depends on its absence has to stay
        // inside, ahead of the closing brace that loads it again.
        UnpluggedMicrophone unplugged;
        ASSERT_TRUE(unplugged.isValid());
        // A server can move a stream to another source when its own disappears; the recording must
        // end instead, and a timeout here means that it went on.
        ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)))
            << "the recording went on from another source";
        EXPECT_EQ(failure->first, DictationError::recordingFailed);
        EXPECT_EQ(failure->second, path);
        EXPECT_FALSE(recorder.isRecording());

        // Without any microphone a new start is refused.
        const auto again = startAndWait(recorder, dir.filePath(QStringLiteral("again.m4a")));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), DictationError::noMicrophone);
    }
    const auto samples = AudioFileReader::decodeAll(path, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    // About 3 s were recorded, so up to one second may be missing between the late first audio and
    // the end of the file.
    EXPECT_GT(double(samples->size()) / 44100.0, 2.0);
    EXPECT_GT(test::rms(*samples), 200.0);
}
