#include "app/capture/DictationRecorder.h"
#include "platform/audio/AudioFileReader.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrelink;
using kestrelink::platform::AudioFileReader;
using kestrelink::test::waitUntil;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);

// A wall clock the test moves by hand.
struct ManualClock {
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    std::function<QDateTime()> function()
    {
        return [this] { return now; };
    }
};

class DictationRecorderTest : public ::testing::Test {
protected:
    // One speech feed for the whole suite: the rig's null sink needs a moment to settle on a
    // new playback before its monitor delivers in real time.
    static void SetUpTestSuite()
    {
        feedDir = std::make_unique<QTemporaryDir>();
        feed = std::make_unique<test::MicFeed>(feedDir->path());
        feedHeard = feed->waitUntilHeard();
    }
    static void TearDownTestSuite()
    {
        feed.reset();
        feedDir.reset();
    }
    static inline std::unique_ptr<QTemporaryDir> feedDir;
    static inline std::unique_ptr<test::MicFeed> feed;
    static inline bool feedHeard = false;

    DictationRecorder::Options options()
    {
        DictationRecorder::Options o;
        o.temporaryFolder = dir.filePath(QStringLiteral("KestrelinkDictation"));
        return o;
    }

    // Starts and waits for the outcome.
    DictationRecorder::StartResult startAndWait(DictationRecorder& recorder, const QString& path = {})
    {
        std::optional<DictationRecorder::StartResult> result;
        recorder.start(path, [&](const DictationRecorder::StartResult& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, kStartTimeout));
        return result.value_or(std::unexpected(DictationRecorder::StartError{}));
    }

    // Lets real time pass while the recorder records.
    static void recordFor(std::chrono::milliseconds duration)
    {
        QElapsedTimer timer;
        timer.start();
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
    take.start();
    recordFor(std::chrono::milliseconds(4000));
    const auto file = recorder.stop();
    const double seconds = double(take.elapsed()) / 1000.0;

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
    const double decoded = double(samples->size()) / 44100.0;
    std::printf("take %.3f s, file %.3f s\n", seconds, decoded);
    // The sound server takes a moment to deliver the first audio after a start.
    EXPECT_LE(decoded, seconds + 0.3);
    EXPECT_GE(decoded, seconds - 1.0);
    EXPECT_GT(test::rms(*samples), 200.0) << "the file holds no speech";

    // The finish report of the platform recorder clears the intent flag later.
    EXPECT_TRUE(waitUntil([&] { return !recorder.isFinishingIntentionally(); }));
}

TEST_F(DictationRecorderTest, TakesShorterThanAThirdOfASecondAreDeleted)
{
    ManualClock clock;
    auto o = options();
    o.clock = clock.function();
    DictationRecorder recorder(o);

    const QString shortTake = dir.filePath(QStringLiteral("short.m4a"));
    ASSERT_TRUE(startAndWait(recorder, shortTake));
    EXPECT_EQ(recorder.startedAt(), clock.now);
    clock.now = clock.now.addMSecs(250);
    EXPECT_EQ(recorder.stop(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(shortTake));

    const QString keptTake = dir.filePath(QStringLiteral("kept.m4a"));
    ASSERT_TRUE(startAndWait(recorder, keptTake));
    clock.now = clock.now.addMSecs(300);
    EXPECT_EQ(recorder.stop(), std::optional<QString>(keptTake));
    EXPECT_TRUE(QFileInfo::exists(keptTake));
    EXPECT_TRUE(AudioFileReader::decodeAll(keptTake, 44100, 1)) << "a finished file is readable";
}

TEST_F(DictationRecorderTest, SecondStartFailsAndLeavesTheFirstRecording)
{
    DictationRecorder recorder(options());
    const QString path = dir.filePath(QStringLiteral("first.m4a"));

    // While the first start is still on its way.
    std::optional<DictationRecorder::StartResult> first;
    std::optional<DictationRecorder::StartResult> early;
    recorder.start(path, [&](const auto& r) { first = r; });
    EXPECT_TRUE(recorder.isStarting());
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
    recorder.cancel();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, kStartTimeout));
    ASSERT_TRUE(*result);
    EXPECT_TRUE(recorder.isRecording());

    recorder.cancel();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("take.m4a")))) << "cancel deletes the file";
}

TEST_F(DictationRecorderTest, TemporaryTakeGoesIntoTheDictationFolder)
{
    DictationRecorder recorder(options());
    ManualClock clock;
    ASSERT_TRUE(startAndWait(recorder));
    const QString path = recorder.recordingPath();
    EXPECT_TRUE(path.startsWith(options().temporaryFolder + QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("dictation-")));
    EXPECT_TRUE(QFileInfo::exists(path));
    recorder.cancel();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(DictationRecorderTest, TemporaryFolderOthersCouldReachRefusesTheStart)
{
    // Made by someone else ahead of time: a link to a folder of their choosing.
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    auto o = options();
    ASSERT_TRUE(QFile::link(theirs, o.temporaryFolder));
    DictationRecorder recorder(o);
    const auto result = startAndWait(recorder);
    ASSERT_FALSE(result);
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
        EXPECT_FALSE(recorder.isRecording()) << "the recorder is idle when the owner hears of it";
    };
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    ASSERT_TRUE(startAndWait(recorder, path));
    recordFor(std::chrono::milliseconds(3500));

    // Every record stream of the rig's server belongs to this test.
    ASSERT_GE(test::killAllRecordStreams(), 1);

    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(failure->first, DictationError::recordingFailed);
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
        for (const QString& line : runPactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.contains(QLatin1String("module-remap-source")) && line.contains(QLatin1String("source_name=mic")))
                m_module = line.section(QLatin1Char('\t'), 0, 0);
        }
        if (!m_module.isEmpty())
            runPactl({QStringLiteral("unload-module"), m_module});
    }
    ~UnpluggedMicrophone()
    {
        runPactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=mic"),
                  QStringLiteral("master=mic_sink.monitor"),
                  QStringLiteral("source_properties=device.description=Microphone")});
        runPactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    }
    bool isValid() const { return !m_module.isEmpty(); }

private:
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
        UnpluggedMicrophone unplugged;
        ASSERT_TRUE(unplugged.isValid());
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
    EXPECT_GT(double(samples->size()) / 44100.0, 2.0);
    EXPECT_GT(test::rms(*samples), 200.0);
}
