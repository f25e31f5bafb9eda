#include "app/meetings/MeetingCoordinator.h"
#include "core/ai/AIServiceManager.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryStore.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmFileWriter.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/audio/SpeechAudio.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/meetings/PrivateDisplay.h"
#include "tests/support/FakeSessionManager.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"
#include "tests/library/LibraryFixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

using namespace kestrelink;
using namespace std::chrono_literals;
using platform::AudioFileReader;

namespace {

struct Track {
    double seconds = 0;
    double rms = 0;
};

Track decode(const QString& path, int rate)
{
    const auto samples = AudioFileReader::decodeAll(path, rate, 1);
    EXPECT_TRUE(samples) << path.toStdString();
    if (!samples)
        return {};
    return {double(samples->size()) / rate, test::rms(*samples)};
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The loudness of a stretch of a track decoded at `rate`, from `from` to `to` seconds.
double rmsBetween(const std::vector<int16_t>& samples, int rate, double from, double to)
{
    const auto first = std::clamp<size_t>(size_t(std::max(0.0, from) * rate), 0, samples.size());
    const auto last = std::clamp<size_t>(size_t(std::max(0.0, to) * rate), first, samples.size());
    return test::rms(std::vector<int16_t>(samples.begin() + std::ptrdiff_t(first), samples.begin() + std::ptrdiff_t(last)));
}

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A sound output of the test's own, a null sink, as a headset plugged in. While it is the
// default, the sound server moves there what played on the default before (the rig's speech
// on "sys_out"). Gone with the test, and the rig's output is the default again.
class ExtraOutput {
public:
    explicit ExtraOutput(const QString& name) : m_name(name)
    {
        m_module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=") + name,
                          QStringLiteral("sink_properties=device.description=") + name});
    }
    ~ExtraOutput()
    {
        unplug();
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("sys_out")});
    }
    bool isValid() const { return !m_module.isEmpty(); }
    void makeDefault() const { pactl({QStringLiteral("set-default-sink"), m_name}); }
    void unplug()
    {
        if (!m_module.isEmpty())
            pactl({QStringLiteral("unload-module"), m_module});
        m_module.clear();
    }

private:
    QString m_name;
    QString m_module;
};

// "system.caf" on a disk that stalls once, for most of a second, a second into the recording.
class StallingCafFile final : public platform::MeetingAudioSink::File {
public:
    std::expected<void, QString> open(const QString& path, int sampleRate, int channels) override
    {
        platform::PcmFileWriter::Settings settings;
        settings.container = platform::PcmFileWriter::Container::caf;
        settings.encoding = platform::PcmFileWriter::Encoding::float32;
        settings.sampleRate = sampleRate;
        settings.channels = channels;
        m_rate = sampleRate;
        return m_writer.open(path, settings);
    }
    std::expected<void, QString> write(const float* samples, size_t frames) override
    {
        if (!m_stalled && m_writer.framesWritten() >= m_rate) {
            m_stalled = true;
            std::this_thread::sleep_for(900ms);
        }
        return m_writer.write(samples, frames);
    }
    int64_t frames() const override { return m_writer.framesWritten(); }
    std::expected<void, QString> flush() override { return m_writer.flush(); }
    std::expected<void, QString> sync() override { return {}; }
    std::expected<void, QString> close() override { return m_writer.finish(); }

private:
    platform::PcmFileWriter m_writer;
    int m_rate = 44100;
    bool m_stalled = false;
};

// Meetings recorded on the rig: speech plays into the microphone and into the system output.
class MeetingRecordingRigTest : public test::XdgTest {
protected:
    // One pair of speech feeds for the suite: the sound server needs a moment to settle.
    static void SetUpTestSuite()
    {
        feeds = std::make_unique<test::MeetingSpeechFeeds>();
        feedsHeard = feeds->heard();
        phrase = QDir(feeds->folder()).filePath(QStringLiteral("phrase.wav"));
        QProcess speak;
        speak.start(QStringLiteral("espeak-ng"),
                    {QStringLiteral("-w"), phrase, QStringLiteral("the other side of the call is speaking")});
        feedsHeard = feedsHeard && speak.waitForFinished(60000) && speak.exitCode() == 0;
    }
    static void TearDownTestSuite()
    {
        feeds.reset();
    }
    void SetUp() override { ASSERT_TRUE(feedsHeard) << "the rig never heard the speech feeds"; }

    QString folderOf(const QUuid& id) const { return store.folderPath(id); }

    // A recording in a process of its own: the entry it made, the seconds it last said it had
    // recorded and how it ended.
    struct HelperRun {
        std::optional<QUuid> id;
        double elapsed = 0;
        // What it had said when it was told to end, if it was.
        std::optional<double> elapsedAtEnd;
        // The moment at which it ended the X server itself, if it did.
        std::optional<QString> displayEndedAt;
        int exitCode = -1;
        bool crashed = false;
        QString errors;
    };
    // Ends a helper that has recorded a while, knowing what it said so far.
    using Ender = std::function<void(QProcess& helper, const HelperRun& sofar)>;
    static Ender signalling(int signal)
    {
        return [signal](QProcess& helper, const HelperRun&) { ::kill(pid_t(helper.processId()), signal); };
    }
    // Runs the helper with `arguments` (see MeetingRecordingHelper.cpp) until it ends by
    // itself, or until it has recorded `endAfter` seconds, when `end` ends it (by default it is
    // killed without warning).
    static HelperRun runHelper(const QStringList& arguments, std::optional<double> endAfter,
                               const Ender& end = signalling(SIGKILL),
                               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess helper;
        helper.setProcessEnvironment(environment);
        HelperRun run;
        QObject::connect(&helper, &QProcess::readyReadStandardOutput, [&] {
            while (helper.canReadLine()) {
                const QList<QByteArray> words = helper.readLine().trimmed().split(' ');
                if (words.value(0) == "recording")
                    run.id = QUuid::fromString(QString::fromLatin1(words.value(1)));
                else if (words.value(0) == "elapsed")
                    run.elapsed = words.value(1).toDouble();
                else if (words.value(0) == "display" && words.value(1) == "ended")
                    run.displayEndedAt = QString::fromLatin1(words.value(2));
            }
        });
        helper.start(QStringLiteral(MEETING_RECORDING_HELPER), arguments);
        EXPECT_TRUE(helper.waitForStarted(30000));
        if (endAfter) {
            EXPECT_TRUE(test::waitUntil(
                [&] { return run.elapsed >= *endAfter || helper.state() == QProcess::NotRunning; }, 60s));
            EXPECT_EQ(helper.state(), QProcess::Running) << helper.readAllStandardError().toStdString();
            run.elapsedAtEnd = run.elapsed;
            end(helper, run);
        }
        EXPECT_TRUE(test::waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 60s));
        run.crashed = helper.exitStatus() != QProcess::NormalExit;
        if (!run.crashed)
            run.exitCode = helper.exitCode();
        run.errors = QString::fromLocal8Bit(helper.readAllStandardError());
        return run;
    }
    void startRecording() { startRecording(coordinator); }
    static void startRecording(MeetingCoordinator& recording)
    {
        bool started = false;
        recording.start(true, {}, [&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));
        ASSERT_TRUE(recording.recordingID()) << recording.error().value_or(QString()).toStdString();
    }

    // Plays the phrase into `sink` to its end; returns when it played, in seconds of `clock`.
    static std::pair<double, double> play(const QString& sink, const QElapsedTimer& clock)
    {
        QProcess player;
        const double from = double(clock.elapsed()) / 1000;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), sink, phrase});
        EXPECT_TRUE(test::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
        EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
        return {from, double(clock.elapsed()) / 1000};
    }
    // Stops the recording without transcription and waits for it.
    static void stopRecording(MeetingCoordinator& recording)
    {
        bool stopped = false;
        recording.stop(false, [&] { stopped = true; });
        ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));
    }

    static inline std::unique_ptr<test::MeetingSpeechFeeds> feeds;
    static inline QString phrase;
    static inline bool feedsHeard = false;
    LibraryStore store{LibraryStore::defaultDirectory()};
    MeetingCoordinator coordinator{store, std::make_unique<platform::PulseMeetingRecorder>()};
};

// Ten seconds with a three-second pause: both tracks hold speech for the seven recorded
// seconds, private to the user, and the entry says so.
TEST_F(MeetingRecordingRigTest, RecordsBothTracksAcrossAPause)
{
    ASSERT_NO_FATAL_FAILURE(startRecording());
    const QUuid id = *coordinator.recordingID();
    test::spinEventLoop(3500ms);
    coordinator.togglePause();
    ASSERT_TRUE(coordinator.isPaused());
    test::spinEventLoop(1000ms);
    // While paused, all that was recorded is on the disk already, not only whole fragments.
    const QString copy = QDir(xdg.root()).filePath(QStringLiteral("paused-microphone.m4a"));
    ASSERT_TRUE(QFile::copy(QDir(folderOf(id)).filePath(QStringLiteral("microphone.m4a")), copy));
    EXPECT_GT(decode(copy, 44100).seconds, 3.25) << "the fragment in progress stayed in memory";
    test::spinEventLoop(2000ms);
    coordinator.togglePause();
    ASSERT_FALSE(coordinator.isPaused());
    test::spinEventLoop(3500ms);
    bool stopped = false;
    coordinator.stop(false, [&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));

    const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::saved);
    EXPECT_NEAR(entry.duration, 7.0, 0.3);
    const QDir folder(folderOf(id));
    const QString mic = folder.filePath(QStringLiteral("microphone.m4a"));
    const QString sys = folder.filePath(QStringLiteral("system.caf"));
    const Track micTrack = decode(mic, 44100);
    const Track sysTrack = decode(sys, 44100);
    std::printf("recorded %.3f s, microphone %.3f s, system %.3f s\n", entry.duration, micTrack.seconds,
                sysTrack.seconds);
    // The microphone's first audio and its last fragment each cost a little.
    EXPECT_NEAR(micTrack.seconds, entry.duration, 0.5);
    EXPECT_NEAR(sysTrack.seconds, entry.duration, 0.5);
    EXPECT_GT(micTrack.rms, 200.0) << "the microphone track holds no speech";
    EXPECT_GT(sysTrack.rms, 200.0) << "the system track holds no speech";
    EXPECT_EQ(modeOf(mic), 0600u);
    EXPECT_EQ(modeOf(sys), 0600u);
    EXPECT_TRUE(store.hasAudio(entry));
}

// The start's answer reaches the interface thread after the audio began to flow, late when
// the thread is busy: the entry's length counts from where both files begin, so that it is
// their length however long the answer waited.
TEST_F(MeetingRecordingRigTest, AStartAnsweredLateCountsFromWhereTheFilesBegin)
{
    bool started = false;
    coordinator.start(true, {}, [&] { started = true; });
    // The interface thread is held, as by a long piece of work, until system audio has reached
    // its file and for a second and a half beyond: the answer waits in the queue meanwhile.
    const QDir library(store.directory());
    const auto audioFlows = [&] {
        const QStringList folders = library.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
            return QFileInfo(QDir(library.filePath(folder)).filePath(QStringLiteral("system.caf"))).size() > 0;
        });
    };
    QDeadlineTimer deadline(60s);
    while (!audioFlows() && !deadline.hasExpired())
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(audioFlows()) << "the captures never ran";
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));
    ASSERT_TRUE(coordinator.recordingID()) << coordinator.error().value_or(QString()).toStdString();
    const QUuid id = *coordinator.recordingID();
    test::spinEventLoop(2000ms);
    ASSERT_NO_FATAL_FAILURE(stopRecording(coordinator));

    const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
    const QDir folder(folderOf(id));
    const Track mic = decode(folder.filePath(QStringLiteral("microphone.m4a")), 44100);
    const Track sys = decode(folder.filePath(QStringLiteral("system.caf")), 44100);
    std::printf("answered late: recorded %.3f s, microphone %.3f s, system %.3f s\n", entry.duration, mic.seconds,
                sys.seconds);
    EXPECT_GT(entry.duration, 3.4) << "the time the answer waited is not counted";
    EXPECT_NEAR(mic.seconds, entry.duration, 0.5);
    EXPECT_NEAR(sys.seconds, entry.duration, 0.5);
}

// The user switches output mid-meeting: what each output played is in "system.caf", each at
// its time, and the recording never stops.
TEST_F(MeetingRecordingRigTest, SystemAudioFollowsTheDefaultOutputWhenItChanges)
{
    ExtraOutput speakers(QStringLiteral("meeting_speakers"));
    ExtraOutput headset(QStringLiteral("meeting_headset"));
    ASSERT_TRUE(speakers.isValid() && headset.isValid());
    speakers.makeDefault();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    QElapsedTimer clock;
    clock.start();
    const QUuid id = *coordinator.recordingID();
    test::spinEventLoop(500ms);
    const auto [speakersFrom, speakersTo] = play(QStringLiteral("meeting_speakers"), clock);
    test::spinEventLoop(500ms);
    const double switched = double(clock.elapsed()) / 1000;
    headset.makeDefault();
    test::spinEventLoop(1000ms);
    const auto [headsetFrom, headsetTo] = play(QStringLiteral("meeting_headset"), clock);
    test::spinEventLoop(500ms);
    ASSERT_TRUE(coordinator.recordingID()) << coordinator.error().value_or(QString()).toStdString();
    ASSERT_NO_FATAL_FAILURE(stopRecording(coordinator));

    const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::saved);
    EXPECT_FALSE(coordinator.error());
    const auto system = AudioFileReader::decodeAll(QDir(folderOf(id)).filePath(QStringLiteral("system.caf")), 16000, 1);
    ASSERT_TRUE(system);
    std::printf("speakers %.2f-%.2f s, switched at %.2f s, headset %.2f-%.2f s, system track %.2f s\n",
                speakersFrom, speakersTo, switched, headsetFrom, headsetTo, double(system->size()) / 16000);
    EXPECT_NEAR(double(system->size()) / 16000, entry.duration, 0.3);
    // Each phrase where it was played (the player takes a moment to begin). The rig's own
    // speech moves to whichever output is the default, as a call's sound does, so the track
    // is never silent: what matters is that it goes on after the switch.
    EXPECT_GT(rmsBetween(*system, 16000, speakersFrom + 0.3, speakersTo), 200.0) << "the first output is missing";
    EXPECT_GT(rmsBetween(*system, 16000, headsetFrom + 0.3, headsetTo), 200.0) << "the new output is missing";
}

// The output in use goes away (a headset unplugged): the recording goes on, and system audio
// goes on from the output the server chose instead.
TEST_F(MeetingRecordingRigTest, RecordingGoesOnWhenTheOutputGoesAway)
{
    ExtraOutput headset(QStringLiteral("meeting_headset"));
    ASSERT_TRUE(headset.isValid());
    headset.makeDefault();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    QElapsedTimer clock;
    clock.start();
    const QUuid id = *coordinator.recordingID();
    test::spinEventLoop(1500ms);
    const double unplugged = double(clock.elapsed()) / 1000;
    headset.unplug();
    test::spinEventLoop(3000ms);
    ASSERT_TRUE(coordinator.recordingID()) << coordinator.error().value_or(QString()).toStdString();
    EXPECT_FALSE(coordinator.error());
    ASSERT_NO_FATAL_FAILURE(stopRecording(coordinator));

    const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::saved);
    const auto system = AudioFileReader::decodeAll(QDir(folderOf(id)).filePath(QStringLiteral("system.caf")), 16000, 1);
    ASSERT_TRUE(system);
    EXPECT_NEAR(double(system->size()) / 16000, entry.duration, 0.3);
    // The rig's speech plays on the default output: the headset, then the one after it.
    EXPECT_GT(rmsBetween(*system, 16000, 0.3, unplugged - 0.2), 200.0);
    EXPECT_GT(rmsBetween(*system, 16000, unplugged + 1.0, entry.duration - 0.3), 200.0) << "system audio stopped";
}

// A disk that stalls once under "system.caf" for most of a second delays its audio but moves
// none of it: both tracks end together.
TEST_F(MeetingRecordingRigTest, StalledSystemFileKeepsTheTracksInStep)
{
    platform::PulseMeetingRecorder::Options options;
    options.systemAudio.makeFile = [] { return std::make_unique<StallingCafFile>(); };
    MeetingCoordinator stalling(store, std::make_unique<platform::PulseMeetingRecorder>(options));
    ASSERT_NO_FATAL_FAILURE(startRecording(stalling));
    const QUuid id = *stalling.recordingID();
    test::spinEventLoop(4000ms);
    ASSERT_NO_FATAL_FAILURE(stopRecording(stalling));

    const QDir folder(folderOf(id));
    const Track mic = decode(folder.filePath(QStringLiteral("microphone.m4a")), 44100);
    const Track sys = decode(folder.filePath(QStringLiteral("system.caf")), 44100);
    std::printf("after a stall: microphone %.3f s, system %.3f s\n", mic.seconds, sys.seconds);
    EXPECT_GT(mic.seconds, 3.5);
    EXPECT_NEAR(sys.seconds, mic.seconds, 0.1);
}

// Without system audio only the microphone records: no "system.caf" is ever made.
TEST_F(MeetingRecordingRigTest, MicrophoneOnlyRecordingMakesNoSystemFile)
{
    bool started = false;
    coordinator.start(false, {}, [&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));
    ASSERT_TRUE(coordinator.recordingID());
    const QUuid id = *coordinator.recordingID();
    test::spinEventLoop(1500ms);
    coordinator.togglePause();
    coordinator.togglePause();
    bool stopped = false;
    coordinator.stop(false, [&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));
    const QDir folder(folderOf(id));
    EXPECT_EQ(test::entryOf(store, id).value_or(LibraryEntry{}).audioFiles, QStringList{QStringLiteral("microphone.m4a")});
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("system.caf"))));
    EXPECT_TRUE(AudioFileContent::holdsAudio(folder.filePath(QStringLiteral("microphone.m4a"))));
}

// A capture the sound server cannot give fails the start with words the user can act on,
// and nothing keeps recording.
TEST_F(MeetingRecordingRigTest, UnavailableCaptureFailsTheStart)
{
    struct Case {
        QString microphone;
        QString systemAudio;
        QString message;
    };
    const QString monitor = QStringLiteral("@DEFAULT_MONITOR@");
    for (const Case& c : {Case{QStringLiteral("no_such_input"), monitor,
                               QStringLiteral("No microphone was found. Check that one is connected and chosen "
                                              "as the input device in Sound Settings.")},
                          Case{QString(), QStringLiteral("no_such_output.monitor"),
                               QStringLiteral("No sound output is available for system audio capture.")}}) {
        SCOPED_TRACE(c.message.toStdString());
        platform::PulseMeetingRecorder::Options options;
        options.microphoneSource = c.microphone;
        options.systemAudioSource = c.systemAudio;
        MeetingCoordinator failing(store, std::make_unique<platform::PulseMeetingRecorder>(options));
        bool done = false;
        failing.start(true, {}, [&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }, 30s));
        EXPECT_FALSE(failing.recordingID());
        EXPECT_EQ(failing.error(), c.message);
        EXPECT_EQ(store.entries().first().status, LibraryEntry::Status::failed);
        EXPECT_EQ(store.entries().first().error, c.message);
    }
}

// A recording process whose session ends saves the recording with its duration and both tracks
// whole before it exits, however the session ends: its event loop is quit, it is told to end,
// the X server goes away (the toolkit then ends the process at once), also right after a
// termination had begun to save, or its session manager announces a logout before the display
// goes. A save of the session that is no logout stops nothing. The helper owns its store as
// the program does (never destroyed) and writes its index slowly: whatever ends the run, the
// stopped meeting is on disk with its duration, every time.
TEST_F(MeetingRecordingRigTest, EveryEndOfTheSessionSavesTheRecording)
{
    // What a session's end can reach the helper through.
    struct Session {
        test::PrivateDisplay display;
        test::FakeSessionManager manager;
    };
    // Ends the helper; the length the recording must have when it is not the length the helper
    // last said.
    using End = std::function<std::optional<double>(QProcess& helper, const HelperRun& sofar, Session* session)>;
    struct Ending {
        const char* name;
        // The helper holds a display connection of its own and is the session manager's
        // client, and the test can end both.
        bool inSession;
        // None: the helper quits its own loop.
        End end;
        // The end of the run makes a request on the display first (which is gone by then).
        bool endTouchesDisplay = false;
    };
    const auto signal = [](int number) -> End {
        return [number](QProcess& helper, const HelperRun&, Session*) {
            ::kill(pid_t(helper.processId()), number);
            return std::nullopt;
        };
    };
    // The session manager asks to save and the helper answers; the X server ends a while later.
    const auto saveThenEndDisplay = [](bool logout) -> End {
        return [logout](QProcess&, const HelperRun& sofar, Session* session) -> std::optional<double> {
            EXPECT_TRUE(test::waitUntil([&] { return session->manager.registeredClients() == 1; }, 30s));
            const test::FakeSessionManager::Client& client = *session->manager.clients().last();
            const double askedAt = sofar.elapsed;
            QElapsedTimer since;
            since.start();
            session->manager.requestSave(logout);
            EXPECT_TRUE(test::waitUntil([&] { return client.savesDone == 1; }, 30s)) << "the save was never answered";
            test::spinEventLoop(1500ms);
            const double later = double(since.elapsed()) / 1000;
            session->display.end();
            // A logout saved the recording as it was then; a save of the session left it running.
            return logout ? askedAt : askedAt + later;
        };
    };
    const std::vector<Ending> endings{
        {"quit", false, nullptr},
        {"SIGTERM", false, signal(SIGTERM)},
        {"SIGHUP", false, signal(SIGHUP)},
        {"the X server ends", true,
         [](QProcess&, const HelperRun&, Session* session) {
             session->display.end();
             return std::nullopt;
         }},
        {"the X server ends while the end of the run still asks it something", true,
         [](QProcess&, const HelperRun&, Session* session) {
             session->display.end();
             return std::nullopt;
         },
         true},
        {"SIGTERM, then the X server ends 50 ms later", true,
         [](QProcess& helper, const HelperRun&, Session* session) {
             ::kill(pid_t(helper.processId()), SIGTERM);
             // Either may come first: the stop under way when the display goes, or the display
             // gone before the signal is read. Both save.
             std::this_thread::sleep_for(50ms);
             session->display.end();
             return std::nullopt;
         }},
        {"the session manager announces a logout, then the X server ends", true, saveThenEndDisplay(true)},
        {"the session manager saves the session, then the X server ends", true, saveThenEndDisplay(false)},
    };
    constexpr int kRuns = 3;
    constexpr double kRecordFor = 2.5;
    for (const Ending& ending : endings) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(testing::Message() << ending.name << " run " << run);
            const QString library = QDir(xdg.root()).filePath(QStringLiteral("session-end-%1-%2")
                                                                  .arg(QString::fromLatin1(ending.name).replace(QLatin1Char(' '), QLatin1Char('-')))
                                                                  .arg(run));
            std::optional<Session> session;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            QStringList arguments{library};
            if (ending.inSession) {
                session.emplace();
                ASSERT_FALSE(session->display.name().isEmpty()) << "the private X server did not start";
                ASSERT_TRUE(session->manager.isValid()) << "the session manager did not start";
                environment = session->display.environment();
                environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLatin1(session->manager.address()));
                if (ending.endTouchesDisplay)
                    arguments.prepend(QStringLiteral("--on-x11-touching"));
                arguments.prepend(QStringLiteral("--on-x11"));
            }
            std::optional<double> expected;
            const HelperRun helper = ending.end
                ? runHelper(
                      arguments, kRecordFor,
                      [&](QProcess& process, const HelperRun& sofar) {
                          expected = ending.end(process, sofar, session ? &*session : nullptr);
                      },
                      environment)
                : runHelper(arguments + QStringList{QString::number(kRecordFor)}, std::nullopt);
            ASSERT_FALSE(helper.crashed) << helper.errors.toStdString();
            // The toolkit's own exit after a lost display is 1; every other ending is the program's.
            if (!ending.inSession)
                EXPECT_EQ(helper.exitCode, 0) << helper.errors.toStdString();
            ASSERT_TRUE(helper.id) << helper.errors.toStdString();

            LibraryStore reopened(library);
            const LibraryEntry entry = test::entryOf(reopened, *helper.id).value_or(LibraryEntry{});
            EXPECT_EQ(entry.status, LibraryEntry::Status::saved) << helper.errors.toStdString();
            EXPECT_FALSE(entry.error);
            // As long as it had recorded when its end came (a stop takes a while, during which
            // it still counts).
            EXPECT_NEAR(entry.duration, expected.value_or(helper.elapsedAtEnd.value_or(helper.elapsed)), 0.5);
            EXPECT_GT(entry.duration, 2.0);
            EXPECT_EQ(entry.audioFiles, (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}));
            const QDir folder(QDir(library).filePath(helper.id->toString(QUuid::WithoutBraces).toUpper()));
            EXPECT_NEAR(decode(folder.filePath(QStringLiteral("microphone.m4a")), 44100).seconds, entry.duration, 0.5);
            EXPECT_NEAR(decode(folder.filePath(QStringLiteral("system.caf")), 44100).seconds, entry.duration, 0.5);
        }
    }
}

// The X server going away at any moment of a stop that a termination began: before the stop
// ends, inside the coordinator's "stopped" log line, as the stop stages its entry, or once the
// coordinator is idle again. Whoever first finds the display gone, the stop finishes once and
// the entry keeps both files and its duration; the end of the run never runs inside the
// stop's own work.
TEST_F(MeetingRecordingRigTest, TheDisplayGoingAtAnyMomentOfAStopKeepsBothFiles)
{
    constexpr int kRuns = 2;
    for (const char* moment : {"stopping", "stopped-log", "staged", "reset"}) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(testing::Message() << moment << " run " << run);
            const QString library =
                QDir(xdg.root()).filePath(QStringLiteral("display-ends-%1-%2").arg(QLatin1String(moment)).arg(run));
            test::PrivateDisplay display;
            ASSERT_FALSE(display.name().isEmpty()) << "the private X server did not start";
            const HelperRun helper = runHelper(
                {QStringLiteral("--on-x11"),
                 QStringLiteral("--display-ends-at=%1:%2").arg(QLatin1String(moment)).arg(display.processId()), library},
                1.5, signalling(SIGTERM), display.environment());
            ASSERT_FALSE(helper.crashed) << helper.errors.toStdString();
            ASSERT_TRUE(helper.id) << helper.errors.toStdString();
            EXPECT_EQ(helper.displayEndedAt, QString::fromLatin1(moment)) << helper.errors.toStdString();

            LibraryStore reopened(library);
            const LibraryEntry entry = test::entryOf(reopened, *helper.id).value_or(LibraryEntry{});
            EXPECT_EQ(entry.status, LibraryEntry::Status::saved) << helper.errors.toStdString();
            EXPECT_EQ(entry.audioFiles, (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}))
                << helper.errors.toStdString();
            EXPECT_NEAR(entry.duration, helper.elapsedAtEnd.value_or(0), 0.5);
            EXPECT_EQ(helper.errors.count(QStringLiteral("Meeting recording stopped")), 1) << helper.errors.toStdString();
        }
    }
}

// One sound reaching both tracks of a meeting at the same moment: the microphone is a remap
// of the system output's monitor, so that both hear the same samples. No speech feeds play:
// the rig's output carries only the test's tones.
class MeetingTracksInStepTest : public test::XdgTest {
protected:
    // The files are compared as the transcription hears them.
    static constexpr int kRate = 16000;
    static constexpr double kToneSeconds = 0.06;
    static constexpr double kToneSpacing = 0.3;
    // Played while paused: a pitch of its own, so that none of it can hide among the bursts
    // of noise that mark the recording, which line up with each other at one lag only.
    static constexpr double kPauseToneHz = 3000;

    void SetUp() override
    {
        m_module = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                          QStringLiteral("source_name=meeting_echo"), QStringLiteral("master=sys_out.monitor"),
                          QStringLiteral("source_properties=device.description=MeetingEcho")});
        ASSERT_FALSE(m_module.isEmpty()) << "the sound server made no remap of the output's monitor";
        ASSERT_TRUE(writeTones(m_train, 4, std::nullopt));
        ASSERT_TRUE(writeTones(m_pauseTone, 1, kPauseToneHz));
    }
    void TearDown() override
    {
        if (!m_module.isEmpty())
            pactl({QStringLiteral("unload-module"), m_module});
    }

    // `count` short sounds, one every `kToneSpacing` seconds, with silence around them: a tone
    // of `hz`, or bursts of noise.
    static bool writeTones(const QString& path, int count, std::optional<double> hz)
    {
        constexpr int rate = 44100;
        std::vector<int16_t> samples(size_t((0.1 + count * kToneSpacing) * rate), 0);
        uint32_t noise = 12345;
        for (int k = 0; k < count; ++k) {
            const auto from = size_t((0.1 + k * kToneSpacing) * rate);
            for (size_t i = 0; i < size_t(kToneSeconds * rate); ++i) {
                noise = noise * 1664525u + 1013904223u;
                samples[from + i] = hz ? int16_t(16000 * std::sin(2 * std::numbers::pi * *hz * double(i) / rate))
                                       : int16_t(int(noise >> 16) % 32000 - 16000);
            }
        }
        return test::writeWav(path, samples, rate);
    }
    // Plays `path` into the rig's output to its end, with the player's own generous buffer: a
    // busy computer must not break a tone in two.
    static void play(const QString& path)
    {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("sys_out"), path});
        ASSERT_TRUE(test::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
        ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    }
    // Where each tone begins, in seconds.
    static std::vector<double> onsets(const std::vector<float>& samples)
    {
        std::vector<double> found;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(samples[i]) > 0.1f) {
                found.push_back(double(i) / kRate);
                i += size_t(0.2 * kRate);
            }
        }
        return found;
    }
    // How far `other` lags `reference` around `at` seconds (the lag that best lines up the
    // tone there), and how alike the two are at that lag (1: the same sound).
    static std::pair<double, double> lagAround(const std::vector<float>& reference, const std::vector<float>& other,
                                               double at)
    {
        const auto from = size_t(std::max(0.0, at - 0.05) * kRate);
        const size_t to = std::min(reference.size(), size_t((at + 0.15) * kRate));
        const auto reach = int64_t(0.08 * kRate);
        double best = -1;
        int64_t bestLag = 0;
        double bestLikeness = 0;
        for (int64_t lag = -reach; lag <= reach; ++lag) {
            double product = 0;
            double energyOfReference = 0;
            double energyOfOther = 0;
            for (size_t i = from; i < to; ++i) {
                const int64_t j = int64_t(i) + lag;
                const double b = j >= 0 && j < int64_t(other.size()) ? other[size_t(j)] : 0.0;
                product += double(reference[i]) * b;
                energyOfReference += double(reference[i]) * reference[i];
                energyOfOther += b * b;
            }
            if (product > best) {
                best = product;
                bestLag = lag;
                bestLikeness = energyOfReference > 0 && energyOfOther > 0
                    ? product / std::sqrt(energyOfReference * energyOfOther)
                    : 0;
            }
        }
        return {double(bestLag) / kRate, bestLikeness};
    }
    // The loudest `hz` anywhere in `samples`, as the amplitude of a tone of that pitch.
    static double loudestTone(const std::vector<float>& samples, double hz)
    {
        const auto window = size_t(kToneSeconds * kRate);
        const double step = 2 * std::numbers::pi * hz / kRate;
        double loudest = 0;
        for (size_t from = 0; from + window <= samples.size(); from += window / 4) {
            double re = 0;
            double im = 0;
            for (size_t i = 0; i < window; ++i) {
                re += samples[from + i] * std::cos(step * double(i));
                im += samples[from + i] * std::sin(step * double(i));
            }
            loudest = std::max(loudest, 2 * std::hypot(re, im) / double(window));
        }
        return loudest;
    }

    QString m_module;
    QTemporaryDir m_dir;
    QString m_train = QDir(m_dir.path()).filePath(QStringLiteral("train.wav"));
    QString m_pauseTone = QDir(m_dir.path()).filePath(QStringLiteral("pause.wav"));
};

// Four bursts of noise before a pause and four after the resume: each lies at the same place
// in both files and in the speech mixed from them; the tone played while paused is in
// neither; both files last as long as the recording did, the pause left out.
TEST_F(MeetingTracksInStepTest, ToneHeardByBothTracksLiesAtTheSamePlaceInBoth)
{
    using Clock = std::chrono::steady_clock;
    platform::PulseMeetingRecorder::Options options;
    options.microphoneSource = QStringLiteral("meeting_echo");
    // The recording's origin is the first moment the recorder asks the clock for.
    auto origin = std::make_shared<std::optional<Clock::time_point>>();
    auto originMutex = std::make_shared<std::mutex>();
    options.clock = [origin, originMutex] {
        const Clock::time_point now = Clock::now();
        const std::lock_guard lock(*originMutex);
        if (!*origin)
            *origin = now;
        return now;
    };
    platform::PulseMeetingRecorder recorder(options);
    const QString folder = QDir(xdg.root()).filePath(QStringLiteral("meeting"));
    ASSERT_TRUE(QDir().mkpath(folder));
    bool started = false;
    recorder.start(folder, true, [&](const auto& result) {
        EXPECT_TRUE(result) << (result ? std::string() : result.error().message.toStdString());
        started = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));

    test::spinEventLoop(500ms);
    ASSERT_NO_FATAL_FAILURE(play(m_train));
    test::spinEventLoop(300ms);
    const Clock::time_point pausedAt = Clock::now();
    recorder.pause();
    ASSERT_NO_FATAL_FAILURE(play(m_pauseTone));
    test::spinEventLoop(400ms);
    const Clock::time_point resumedAt = Clock::now();
    ASSERT_TRUE(recorder.resume());
    test::spinEventLoop(200ms);
    ASSERT_NO_FATAL_FAILURE(play(m_train));
    test::spinEventLoop(300ms);
    const Clock::time_point stoppedAt = Clock::now();
    bool stopped = false;
    recorder.stop([&](const QStringList&) { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));

    const QDir files(folder);
    const QString micPath = files.filePath(QStringLiteral("microphone.m4a"));
    const QString sysPath = files.filePath(QStringLiteral("system.caf"));
    const std::vector<float> mic = test::decodeAllFloat(micPath, kRate, 1);
    const std::vector<float> sys = test::decodeAllFloat(sysPath, kRate, 1);
    const QString speech = files.filePath(platform::SpeechAudio::fileName);
    ASSERT_TRUE(platform::prepareSpeechAudio({micPath, sysPath}, speech));
    const std::vector<float> mixed = test::decodeAllFloat(speech, kRate, 1);

    ASSERT_TRUE(*origin);
    const double recorded = std::chrono::duration<double>((stoppedAt - **origin) - (resumedAt - pausedAt)).count();
    const double micSeconds = double(mic.size()) / kRate;
    const double sysSeconds = double(sys.size()) / kRate;
    EXPECT_NEAR(micSeconds, recorded, 0.1);
    EXPECT_NEAR(sysSeconds, recorded, 0.1);
    const double pauseToneInMicrophone = loudestTone(mic, kPauseToneHz);
    const double pauseToneInSystem = loudestTone(sys, kPauseToneHz);
    EXPECT_LT(pauseToneInMicrophone, 0.1) << "the microphone kept what was played during the pause";
    EXPECT_LT(pauseToneInSystem, 0.1) << "the system audio kept what was played during the pause";

    // The bursts as the system audio has them; one broken by a busy sound server counts as two.
    const std::vector<double> tones = onsets(sys);
    ASSERT_GE(tones.size(), 8u) << "of " << sysSeconds << " s";
    std::printf("tracks in step: recorded %.3f s, microphone %.3f s, system %.3f s, pause tone %.3f/%.3f; "
                "microphone minus system (ms):",
                recorded, micSeconds, sysSeconds, pauseToneInMicrophone, pauseToneInSystem);
    for (const double tone : tones) {
        SCOPED_TRACE(testing::Message() << "burst at " << tone << " s");
        const auto [microphoneLag, microphoneLikeness] = lagAround(sys, mic, tone);
        const auto [speechLag, speechLikeness] = lagAround(sys, mixed, tone);
        const auto [speechToMicrophone, _] = lagAround(mic, mixed, tone + microphoneLag);
        std::printf(" %.1f", microphoneLag * 1000);
        // A track placed anew in the middle of a burst has a piece of it cut or a moment of
        // silence in it, and is less alike there.
        EXPECT_GT(microphoneLikeness, 0.3) << "the microphone does not have the burst";
        EXPECT_GT(speechLikeness, 0.3) << "the speech does not have the burst";
        EXPECT_LE(std::abs(microphoneLag), 0.03);
        EXPECT_LE(std::abs(speechLag), 0.03);
        EXPECT_LE(std::abs(speechToMicrophone), 0.03);
    }
    std::printf("\n");
}

// A sound that never stops, heard by both tracks through whole meetings with a pause: each
// file holds it without a silence the sound server itself did not leave, and at the same
// place in both, whether the computer is idle or busy.
class ContinuousSoundInStepTest : public MeetingTracksInStepTest {
protected:
    // A sweep up and up again, a new pitch every moment, so that a stretch of either file
    // lines up with the other at one lag only.
    static constexpr double kSweepSeconds = 0.5;
    static constexpr double kLowHz = 300;
    static constexpr double kHighHz = 3300;
    // Samples softer than this are silence, this many in a row a break in the sweep, which
    // plays at half scale.
    static constexpr float kSilentLevel = 0.02f;
    static constexpr size_t kShortestSilence = 4;
    // A silence may be this much longer in a file than in the plain recording of its source:
    // two resamplers' edges.
    static constexpr double kSilenceMargin = 0.001;
    // Sound that lasts this long is the sweep, not a click as a stream begins.
    static constexpr double kSustainedSeconds = 0.05;

    void SetUp() override
    {
        MeetingTracksInStepTest::SetUp();
        ASSERT_TRUE(writeSweep(m_sweep, 10));
    }

    static bool writeSweep(const QString& path, double seconds)
    {
        constexpr int rate = 44100;
        std::vector<int16_t> samples(size_t(seconds * rate));
        double phase = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const double within = std::fmod(double(i) / rate, kSweepSeconds) / kSweepSeconds;
            phase += 2 * std::numbers::pi * (kLowHz + (kHighHz - kLowHz) * within) / rate;
            samples[i] = int16_t(16000 * std::sin(phase));
        }
        return test::writeWav(path, samples, rate);
    }

    // Two threads busy on each core, for as long as it lives and never more than a minute.
    class BusyComputer {
    public:
        BusyComputer()
        {
            const unsigned count = std::clamp(2 * std::thread::hardware_concurrency(), 2u, 16u);
            const auto until = std::chrono::steady_clock::now() + 60s;
            for (unsigned i = 0; i < count; ++i)
                m_threads.emplace_back([this, until] {
                    double x = 1;
                    while (!m_stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
                        for (int k = 0; k < 10000; ++k)
                            x = std::sqrt(x + k);
                    }
                    m_result.store(x, std::memory_order_relaxed);
                });
        }
        ~BusyComputer()
        {
            m_stop = true;
            for (std::thread& thread : m_threads)
                thread.join();
        }

    private:
        std::atomic<bool> m_stop{false};
        std::atomic<double> m_result{0};
        std::vector<std::thread> m_threads;
    };

    // A plain recording of one source by a program of its own, as the server delivers it.
    class PlainRecording {
    public:
        explicit PlainRecording(const QString& source)
        {
            QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                             [this] { m_bytes += m_process.readAllStandardOutput(); });
            m_process.start(QStringLiteral("parec"),
                            {QStringLiteral("-d"), source, QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                             QStringLiteral("--channels=1"), QStringLiteral("--rate=%1").arg(kRate),
                             QStringLiteral("--latency-msec=20")});
            EXPECT_TRUE(m_process.waitForStarted(30000));
        }
        bool hearsSound() const
        {
            const auto* samples = reinterpret_cast<const float*>(m_bytes.constData());
            return std::any_of(samples, samples + size_t(m_bytes.size()) / sizeof(float),
                               [](float s) { return std::abs(s) > 0.1f; });
        }
        std::vector<float> finish()
        {
            m_process.terminate();
            m_process.waitForFinished(10000);
            m_bytes += m_process.readAllStandardOutput();
            std::vector<float> samples(size_t(m_bytes.size()) / sizeof(float));
            std::memcpy(samples.data(), m_bytes.constData(), samples.size() * sizeof(float));
            return samples;
        }

    private:
        QProcess m_process;
        QByteArray m_bytes;
    };

    // The longest silence inside the sound of `samples`, between its first and its last
    // sustained sound, to the sample: the sweep passes zero within a sample, so a few quiet
    // samples in a row are a break in it.
    static double longestSilence(const std::vector<float>& samples)
    {
        struct Run {
            size_t from;
            size_t to;
        };
        std::vector<Run> silences;
        for (size_t i = 0; i < samples.size();) {
            size_t end = i;
            while (end < samples.size() && std::abs(samples[end]) < kSilentLevel)
                ++end;
            if (end - i >= kShortestSilence)
                silences.push_back({i, end});
            i = std::max(end, i + 1);
        }
        // The sound between the silences, and where the first and the last that last begin
        // and end.
        const auto sustained = size_t(kSustainedSeconds * kRate);
        std::optional<size_t> first;
        size_t last = 0;
        size_t soundFrom = 0;
        for (size_t k = 0; k <= silences.size(); ++k) {
            const size_t soundTo = k < silences.size() ? silences[k].from : samples.size();
            if (soundTo >= soundFrom + sustained) {
                first = first.value_or(soundFrom);
                last = soundTo;
            }
            if (k < silences.size())
                soundFrom = silences[k].to;
        }
        size_t longest = 0;
        for (const Run& silence : silences) {
            if (first && silence.from >= *first && silence.to <= last)
                longest = std::max(longest, silence.to - silence.from);
        }
        return double(longest) / kRate;
    }

    struct Meeting {
        // The longest silence inside the sound in the microphone's file and in the system
        // audio's, and in plain recordings of their sources made meanwhile.
        double microphoneSilence = 0;
        double systemSilence = 0;
        double plainMicrophoneSilence = 0;
        double plainSystemSilence = 0;
        // How far the microphone's file lags the system audio's, at moments a tenth of a
        // second apart, away from where the pause was.
        std::vector<double> lags;
    };

    // A meeting of a little over two seconds with a pause, the sweep playing all along.
    Meeting record(const QString& name, bool busy)
    {
        Meeting meeting;
        const QString folder = QDir(xdg.root()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        std::optional<BusyComputer> load;
        if (busy)
            load.emplace();
        PlainRecording plainSystem(QStringLiteral("sys_out.monitor"));
        PlainRecording plainMicrophone(QStringLiteral("meeting_echo"));
        // With the player's own generous buffer, so that a busy computer breaks the sound as
        // rarely as it can. The server plays it after a moment, and the meeting starts once
        // it does.
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("sys_out"), m_sweep});
        EXPECT_TRUE(player.waitForStarted(30000));
        EXPECT_TRUE(test::waitUntil([&] { return plainSystem.hearsSound(); }, 30s)) << "the sweep was never heard";
        test::spinEventLoop(200ms);

        platform::PulseMeetingRecorder::Options options;
        options.microphoneSource = QStringLiteral("meeting_echo");
        platform::PulseMeetingRecorder recorder(options);
        bool started = false;
        recorder.start(folder, true, [&](const auto& result) {
            EXPECT_TRUE(result) << (result ? std::string() : result.error().message.toStdString());
            started = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return started; }, 30s));
        test::spinEventLoop(1000ms);
        const double pausedAt = std::chrono::duration<double>(recorder.sinceStart()).count();
        recorder.pause();
        test::spinEventLoop(400ms);
        EXPECT_TRUE(recorder.resume());
        test::spinEventLoop(1200ms);
        bool stopped = false;
        recorder.stop([&](const QStringList&) { stopped = true; });
        EXPECT_TRUE(test::waitUntil([&] { return stopped; }, 30s));
        EXPECT_EQ(player.state(), QProcess::Running) << "the sweep ended before the meeting";
        player.kill();
        player.waitForFinished(10000);
        const std::vector<float> heardBySystem = plainSystem.finish();
        const std::vector<float> heardByMicrophone = plainMicrophone.finish();
        load.reset();

        const std::vector<float> mic = test::decodeAllFloat(QDir(folder).filePath(QStringLiteral("microphone.m4a")), kRate, 1);
        const std::vector<float> sys = test::decodeAllFloat(QDir(folder).filePath(QStringLiteral("system.caf")), kRate, 1);
        for (const std::vector<float>* track : {&mic, &sys, &heardBySystem, &heardByMicrophone})
            EXPECT_GT(track->size(), size_t(2 * kRate));
        meeting.microphoneSilence = longestSilence(mic);
        meeting.systemSilence = longestSilence(sys);
        meeting.plainMicrophoneSilence = longestSilence(heardByMicrophone);
        meeting.plainSystemSilence = longestSilence(heardBySystem);
        for (double at = 0.2; at + 0.2 < double(std::min(mic.size(), sys.size())) / kRate; at += 0.1) {
            if (std::abs(at - pausedAt) >= 0.15)
                meeting.lags.push_back(lagAround(sys, mic, at).first);
        }
        return meeting;
    }

    QString m_sweep = QDir(m_dir.path()).filePath(QStringLiteral("sweep.wav"));
};

// An idle meeting and two on a busy computer: the files add no silence to what the server
// delivered and place each moment of the sweep within 15 ms of each other when idle, 30 ms when
// busy (at most 6.1 and 12.8 ms measured, also with a busy machine around the meetings).
// The microphone's file begins with the encoder's priming (23 ms), which would show as a lag
// of as much were it not accounted.
TEST_F(ContinuousSoundInStepTest, ContinuousSoundStaysWholeAndInStepInBothFiles)
{
    struct Case {
        const char* name;
        bool busy;
        double apart;
    };
    for (const Case& c : {Case{"idle", false, 0.015}, Case{"busy", true, 0.030}, Case{"busy-again", true, 0.030}}) {
        SCOPED_TRACE(c.name);
        const Meeting meeting = record(QString::fromLatin1(c.name), c.busy);
        std::printf("continuous sound, %s: longest silence microphone %.1f ms (plain %.1f ms), system %.1f ms "
                    "(plain %.1f ms); microphone minus system (ms):",
                    c.name, meeting.microphoneSilence * 1000, meeting.plainMicrophoneSilence * 1000,
                    meeting.systemSilence * 1000, meeting.plainSystemSilence * 1000);
        for (const double lag : meeting.lags)
            std::printf(" %.1f", lag * 1000);
        std::printf("\n");
        std::fflush(stdout);
        // Where the server broke the sound, every recording of it has the break; the tracks
        // add none.
        EXPECT_LE(meeting.microphoneSilence, meeting.plainMicrophoneSilence + kSilenceMargin);
        EXPECT_LE(meeting.systemSilence, meeting.plainSystemSilence + kSilenceMargin);
        ASSERT_GE(meeting.lags.size(), 15u);
        // Where the server broke a source's sound (PipeWire, now and then, for a quantum), the
        // frames that follow can come a break later than the stream's count says, until
        // accounts bear it out: the tracks are apart by as much meanwhile.
        const double serverBreak = std::max(meeting.plainMicrophoneSilence, meeting.plainSystemSilence);
        for (const double lag : meeting.lags)
            EXPECT_LE(std::abs(lag), c.apart + serverBreak);
    }
}

} // namespace

// The coordinator as the application makes it, but with its AI services pointed at one fake
// peer on 127.0.0.1 that keeps the audio of every transcription request.
class RecordedMeetingTranscriptionTest : public MeetingRecordingRigTest {
protected:
    RecordedMeetingTranscriptionTest()
    {
        keychain.saveAPIKey(AIProvider::openai, QStringLiteral("key-openai"));
        const QUrl base = server.baseUrl();
        ai = std::make_unique<AIServiceManager>(keychain, client, SystemLanguageModel::systemDefault(),
                                                ProviderBaseURLs{base, base, base, base});
        server.setHandler([this](const test::RecordedRequest& request) -> std::optional<test::ScriptedResponse> {
            if (request.path != "/v1/audio/transcriptions")
                return std::nullopt;
            const auto audio = request.formFields.find("file");
            std::lock_guard lock(mutex);
            uploads.push_back(audio == request.formFields.end() ? QByteArray() : audio->second);
            return test::ScriptedResponse::text(200, R"({"text":"the numbers for this quarter look good"})");
        });
        MeetingCoordinator::Options& options = transcriptionOptions;
        options.ai = ai.get();
        options.transcriber = ai.get();
        options.transcriptionModel = [] { return QStringLiteral("gpt-4o-transcribe"); };
        options.notesModel = [] { return std::pair(AIProvider::openai, QStringLiteral("gpt-5.4-mini")); };
        options.notesCompletion = [](const QString& instructions, const QString&) {
            return QtFuture::makeReadyFuture(CollectedText(
                instructions.startsWith(QStringLiteral("Return only a descriptive meeting title"))
                    ? QStringLiteral("Quarterly numbers review")
                    : QStringLiteral("## Overview\nThe numbers for this quarter look good.")));
        };
        options.defaults = &defaults;
        transcribing = std::make_unique<MeetingCoordinator>(store, std::make_unique<platform::PulseMeetingRecorder>(),
                                                            options);
    }
    ~RecordedMeetingTranscriptionTest() override { transcribing.reset(); }

    std::vector<QByteArray> takeUploads()
    {
        std::lock_guard lock(mutex);
        return std::exchange(uploads, {});
    }

    test::FakeHttpServer server;
    HttpClient client;
    KeychainService keychain{std::make_unique<test::MemorySecretStore>()};
    UserDefaults defaults{QStringLiteral("recorded-meeting-transcription-test")};
    std::unique_ptr<AIServiceManager> ai;
    MeetingCoordinator::Options transcriptionOptions;
    std::unique_ptr<MeetingCoordinator> transcribing;
    std::mutex mutex;
    std::vector<QByteArray> uploads;
};

// A meeting recorded from the microphone and the system output and stopped with transcription
// (as "Stop Meeting Recording" does) is mixed, sent to the peer and saved as its transcript,
// then gets notes and a title; only the two recorded tracks stay in its folder.
TEST_F(RecordedMeetingTranscriptionTest, StoppedMeetingIsTranscribedIntoItsEntry)
{
    ASSERT_NO_FATAL_FAILURE(startRecording(*transcribing));
    const QUuid id = *transcribing->recordingID();
    test::spinEventLoop(5000ms);
    bool stopped = false;
    transcribing->stop(true, [&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));
    EXPECT_EQ(test::entryOf(store, id).value_or(LibraryEntry{}).status, LibraryEntry::Status::transcribing);

    ASSERT_TRUE(test::waitUntil(
        [&] {
            const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
            return !transcribing->processingID() && entry.status != LibraryEntry::Status::transcribing
                && !entry.notes.isEmpty();
        },
        60s))
        << transcribing->error().value_or(QString()).toStdString();
    const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::ready) << entry.error.value_or(QString()).toStdString();
    EXPECT_EQ(entry.transcript, QStringLiteral("[00:00]\nthe numbers for this quarter look good"));
    EXPECT_EQ(entry.completedChunks, 1);
    EXPECT_EQ(entry.transcriptionModel, QStringLiteral("gpt-4o-transcribe"));
    EXPECT_EQ(entry.notes, QStringLiteral("## Overview\nThe numbers for this quarter look good."));
    EXPECT_EQ(entry.generatedTitle, QStringLiteral("Quarterly numbers review"));
    EXPECT_FALSE(transcribing->error());
    EXPECT_EQ(QDir(folderOf(id)).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}));

    // One part went to the peer: the recording, with speech in it, as 16 kHz audio.
    const std::vector<QByteArray> sent = takeUploads();
    ASSERT_EQ(sent.size(), 1u);
    QTemporaryDir scratch;
    const QString part = QDir(scratch.path()).filePath(QStringLiteral("part.wav"));
    QFile file(part);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sent.front());
    file.close();
    const Track sentTrack = decode(part, 16000);
    EXPECT_NEAR(sentTrack.seconds, entry.duration, 0.5);
    EXPECT_GT(sentTrack.rms, 200.0) << "the part sent holds no speech";
}

// The sound server ending the system-audio stream stops the recording with the reason; what
// was recorded is saved and transcribed, and the run, once admitted, clears the message.
TEST_F(RecordedMeetingTranscriptionTest, LostSystemAudioStreamStopsSavesAndTranscribes)
{
    QStringList errors;
    QObject::connect(transcribing.get(), &ShellMeeting::changed, transcribing.get(), [&] {
        if (const auto error = transcribing->error(); error && (errors.isEmpty() || errors.last() != *error))
            errors.append(*error);
    });
    ASSERT_NO_FATAL_FAILURE(startRecording(*transcribing));
    const QUuid id = *transcribing->recordingID();
    test::spinEventLoop(2000ms);
    ASSERT_EQ(test::killRecordStreamsOf(QStringLiteral("sys_out.monitor")), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !transcribing->recordingID(); }, 30s));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Recording interrupted: The system audio stream failed.")});

    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !transcribing->processingID()
                && test::entryOf(store, id).value_or(LibraryEntry{}).status != LibraryEntry::Status::transcribing;
        },
        60s));
    const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::ready) << entry.error.value_or(QString()).toStdString();
    EXPECT_EQ(entry.transcript, QStringLiteral("[00:00]\nthe numbers for this quarter look good"));
    EXPECT_GT(entry.duration, 1.5);
    EXPECT_FALSE(transcribing->error());
    EXPECT_TRUE(AudioFileContent::holdsAudio(QDir(folderOf(id)).filePath(QStringLiteral("microphone.m4a"))));
    EXPECT_GT(decode(QDir(folderOf(id)).filePath(QStringLiteral("system.caf")), 44100).seconds, 1.0);
    EXPECT_EQ(takeUploads().size(), 1u);
}

// A recording process killed without warning, six and a half seconds in, leaves both tracks
// readable up to about a second before its death; the next start of the library marks the
// entry interrupted, and transcribing it works from what survived.
TEST_F(RecordedMeetingTranscriptionTest, KilledRecordingIsTranscribedFromWhatSurvived)
{
    const QString library = QDir(xdg.root()).filePath(QStringLiteral("killed-library"));
    const HelperRun run = runHelper({library}, 6.5);
    ASSERT_TRUE(run.id);
    const QUuid id = *run.id;

    const QDir folder(QDir(library).filePath(id.toString(QUuid::WithoutBraces).toUpper()));
    const Track mic = decode(folder.filePath(QStringLiteral("microphone.m4a")), 44100);
    const Track sys = decode(folder.filePath(QStringLiteral("system.caf")), 44100);
    std::printf("killed after %.3f s: microphone %.3f s, system %.3f s\n", run.elapsed, mic.seconds, sys.seconds);
    EXPECT_GE(mic.seconds, 5.0) << "recorded " << run.elapsed << " s";
    EXPECT_GE(sys.seconds, 5.0) << "recorded " << run.elapsed << " s";
    EXPECT_GT(mic.rms, 200.0);
    EXPECT_GT(sys.rms, 200.0);

    LibraryStore reopened(library);
    EXPECT_EQ(test::entryOf(reopened, id).value_or(LibraryEntry{}).status, LibraryEntry::Status::failed);
    EXPECT_EQ(test::entryOf(reopened, id).value_or(LibraryEntry{}).error, LibraryStore::interruptedText);
    MeetingCoordinator retrying(reopened, std::make_unique<platform::PulseMeetingRecorder>(), transcriptionOptions);
    retrying.transcribe(id);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !retrying.processingID()
                && test::entryOf(reopened, id).value_or(LibraryEntry{}).status != LibraryEntry::Status::transcribing;
        },
        60s));
    const LibraryEntry entry = test::entryOf(reopened, id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::ready) << entry.error.value_or(QString()).toStdString();
    EXPECT_EQ(entry.transcript, QStringLiteral("[00:00]\nthe numbers for this quarter look good"));

    // The part sent is the audio that survived, with speech in it.
    const std::vector<QByteArray> sent = takeUploads();
    ASSERT_EQ(sent.size(), 1u);
    QTemporaryDir scratch;
    const QString part = QDir(scratch.path()).filePath(QStringLiteral("part.wav"));
    QFile file(part);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sent.front());
    file.close();
    const Track sentTrack = decode(part, 16000);
    EXPECT_GE(sentTrack.seconds, 5.0);
    EXPECT_GT(sentTrack.rms, 200.0);
}
