#include "app/meetings/MeetingCoordinator.h"
#include "core/ai/AIServiceManager.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryStore.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <mutex>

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

// Meetings recorded on the rig: speech plays into the microphone and into the system output.
class MeetingRecordingRigTest : public test::XdgTest {
protected:
    // One pair of speech feeds for the suite: the sound server needs a moment to settle.
    static void SetUpTestSuite()
    {
        feedDir = std::make_unique<QTemporaryDir>();
        QDir(feedDir->path()).mkpath(QStringLiteral("mic"));
        QDir(feedDir->path()).mkpath(QStringLiteral("system"));
        microphone = std::make_unique<test::MicFeed>(QDir(feedDir->path()).filePath(QStringLiteral("mic")));
        system = std::make_unique<test::MicFeed>(QDir(feedDir->path()).filePath(QStringLiteral("system")),
                                                 QStringLiteral("the numbers for this quarter look good"),
                                                 QStringLiteral("sys_out"));
        feedsHeard = microphone->isValid() && system->isValid() && microphone->waitUntilHeard()
            && system->waitUntilHeard();
    }
    static void TearDownTestSuite()
    {
        microphone.reset();
        system.reset();
        feedDir.reset();
    }
    void SetUp() override { ASSERT_TRUE(feedsHeard) << "the rig never heard the speech feeds"; }

    QString folderOf(const QUuid& id) const { return store.folderPath(id); }
    void startRecording() { startRecording(coordinator); }
    static void startRecording(MeetingCoordinator& recording)
    {
        bool started = false;
        recording.start(true, {}, [&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));
        ASSERT_TRUE(recording.recordingID()) << recording.error().value_or(QString()).toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> feedDir;
    static inline std::unique_ptr<test::MicFeed> microphone;
    static inline std::unique_ptr<test::MicFeed> system;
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
    test::spinEventLoop(3000ms);
    coordinator.togglePause();
    ASSERT_FALSE(coordinator.isPaused());
    test::spinEventLoop(3500ms);
    bool stopped = false;
    coordinator.stop(false, [&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));

    const LibraryEntry entry = store.entry(id).value_or(LibraryEntry{});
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
    EXPECT_EQ(store.entry(id).value_or(LibraryEntry{}).audioFiles, QStringList{QStringLiteral("microphone.m4a")});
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
                               QStringLiteral("Allow microphone access in Settings → Privacy → Microphone.")},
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

// A recording process killed without warning, six and a half seconds in, leaves both tracks
// readable up to about a second before its death, and the next start of the library marks the
// entry failed.
TEST_F(MeetingRecordingRigTest, KilledRecordingLeavesBothTracks)
{
    const QString library = QDir(xdg.root()).filePath(QStringLiteral("killed-library"));
    QProcess helper;
    std::optional<QUuid> id;
    double elapsed = 0;
    QObject::connect(&helper, &QProcess::readyReadStandardOutput, [&] {
        while (helper.canReadLine()) {
            const QList<QByteArray> words = helper.readLine().trimmed().split(' ');
            if (words.value(0) == "recording")
                id = QUuid::fromString(QString::fromLatin1(words.value(1)));
            else if (words.value(0) == "elapsed")
                elapsed = words.value(1).toDouble();
        }
    });
    helper.start(QStringLiteral(MEETING_RECORDING_HELPER), {library});
    ASSERT_TRUE(helper.waitForStarted(30000));
    ASSERT_TRUE(test::waitUntil([&] { return elapsed >= 6.5 || helper.state() == QProcess::NotRunning; }, 60s));
    ASSERT_EQ(helper.state(), QProcess::Running) << helper.readAllStandardError().toStdString();
    ASSERT_TRUE(id);
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(30000));

    const QDir folder(QDir(library).filePath(id->toString(QUuid::WithoutBraces).toUpper()));
    const Track mic = decode(folder.filePath(QStringLiteral("microphone.m4a")), 44100);
    const Track sys = decode(folder.filePath(QStringLiteral("system.caf")), 44100);
    std::printf("killed after %.3f s: microphone %.3f s, system %.3f s\n", elapsed, mic.seconds, sys.seconds);
    EXPECT_GE(mic.seconds, 5.0) << "recorded " << elapsed << " s";
    EXPECT_GE(sys.seconds, 5.0) << "recorded " << elapsed << " s";
    EXPECT_GT(mic.rms, 200.0);
    EXPECT_GT(sys.rms, 200.0);

    LibraryStore reopened(library);
    const LibraryEntry entry = reopened.entry(*id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::failed);
    EXPECT_EQ(entry.error, LibraryStore::interruptedText);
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
        MeetingCoordinator::Options options;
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
    EXPECT_EQ(store.entry(id).value_or(LibraryEntry{}).status, LibraryEntry::Status::transcribing);

    ASSERT_TRUE(test::waitUntil(
        [&] {
            const LibraryEntry entry = store.entry(id).value_or(LibraryEntry{});
            return !transcribing->processingID() && entry.status != LibraryEntry::Status::transcribing
                && !entry.notes.isEmpty();
        },
        60s))
        << transcribing->error().value_or(QString()).toStdString();
    const LibraryEntry entry = store.entry(id).value_or(LibraryEntry{});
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
                && store.entry(id).value_or(LibraryEntry{}).status != LibraryEntry::Status::transcribing;
        },
        60s));
    const LibraryEntry entry = store.entry(id).value_or(LibraryEntry{});
    EXPECT_EQ(entry.status, LibraryEntry::Status::ready) << entry.error.value_or(QString()).toStdString();
    EXPECT_EQ(entry.transcript, QStringLiteral("[00:00]\nthe numbers for this quarter look good"));
    EXPECT_GT(entry.duration, 1.5);
    EXPECT_FALSE(transcribing->error());
    EXPECT_TRUE(AudioFileContent::holdsAudio(QDir(folderOf(id)).filePath(QStringLiteral("microphone.m4a"))));
    EXPECT_GT(decode(QDir(folderOf(id)).filePath(QStringLiteral("system.caf")), 44100).seconds, 1.0);
    EXPECT_EQ(takeUploads().size(), 1u);
}
