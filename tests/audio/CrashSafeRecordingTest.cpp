#include "core/library/AudioFileContent.h"
#include "platform/audio/AudioFileReader.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>

using kestrelink::platform::AudioFileReader;
using kestrelink::test::waitUntil;

namespace {

// Recordings made in a process of their own while speech plays into the microphone.
class CrashSafeRecording : public ::testing::Test {
protected:
    // One speech feed for the suite: the sound server needs a moment to settle on a new one.
    static void SetUpTestSuite()
    {
        feedDir = std::make_unique<QTemporaryDir>();
        feed = std::make_unique<kestrelink::test::MicFeed>(feedDir->path());
        feedHeard = feed->isValid() && feed->waitUntilHeard();
    }
    static void TearDownTestSuite()
    {
        feed.reset();
        feedDir.reset();
    }
    void SetUp() override { ASSERT_TRUE(feedHeard) << "the microphone never heard the speech feed"; }

    // Records into `path` in a process of its own and kills that process once the file has
    // been given `seconds` of audio; `recorded` is how much it had been given.
    void recordAndKill(const QString& path, double seconds, double& recorded)
    {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::SeparateChannels);
        std::optional<double> given;
        QObject::connect(&helper, &QProcess::readyReadStandardOutput, [&] {
            while (helper.canReadLine()) {
                const QByteArray line = helper.readLine().trimmed();
                if (line.startsWith("recorded "))
                    given = line.split(' ').value(1).toDouble();
            }
        });
        helper.start(QStringLiteral(RECORDING_HELPER), {path});
        ASSERT_TRUE(helper.waitForStarted(30000));
        ASSERT_TRUE(waitUntil([&] { return (given && *given >= seconds) || helper.state() == QProcess::NotRunning; },
                              std::chrono::seconds(60)))
            << helper.readAllStandardError().toStdString();
        ASSERT_EQ(helper.state(), QProcess::Running) << helper.readAllStandardError().toStdString();
        recorded = given.value_or(0);
        ::kill(pid_t(helper.processId()), SIGKILL);
        ASSERT_TRUE(helper.waitForFinished(30000));
        EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    }

    static inline std::unique_ptr<QTemporaryDir> feedDir;
    static inline std::unique_ptr<kestrelink::test::MicFeed> feed;
    static inline bool feedHeard = false;
    QTemporaryDir dir;
};

} // namespace

// A recording process that dies without warning leaves a file that plays up to about a
// quarter second before its death.
TEST_F(CrashSafeRecording, KilledRecorderLeavesAReadableFile)
{
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    double beforeKill = 0;
    ASSERT_NO_FATAL_FAILURE(recordAndKill(path, 4.0, beforeKill));
    EXPECT_TRUE(kestrelink::AudioFileContent::holdsAudio(path));

    AudioFileReader reader;
    const auto opened = reader.open(path, 44100, 1);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    EXPECT_EQ(reader.sourceFormat().codecName.toStdString(), "aac");
    EXPECT_EQ(reader.sourceFormat().sampleRate, 44100);
    EXPECT_EQ(reader.sourceFormat().channels, 1);
    const auto samples = AudioFileReader::decodeAll(path, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    const double decoded = double(samples->size()) / 44100.0;
    // The quarter-second fragment being filled may be lost, plus the frames the encoder holds.
    EXPECT_GE(decoded, beforeKill - 0.4) << "recorded " << beforeKill << " s before the kill";
    EXPECT_GT(kestrelink::test::rms(*samples), 200.0) << "the file holds no speech";
}

// Killed before its first fragment reached the disk, a recording leaves only the file's
// header: several hundred bytes, and no audio.
TEST_F(CrashSafeRecording, KilledBeforeTheFirstFragmentLeavesNoAudio)
{
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    double beforeKill = 0;
    ASSERT_NO_FATAL_FAILURE(recordAndKill(path, 0, beforeKill));
    if (beforeKill >= 0.28)
        GTEST_SKIP() << "the kill came " << beforeKill << " s in, after the first fragment may have been written";
    EXPECT_GT(QFileInfo(path).size(), 44);
    EXPECT_FALSE(kestrelink::AudioFileContent::holdsAudio(path));
}

// The first second goes to the disk in quarter-second fragments: a recording killed within it
// keeps all but the last quarter second or so.
TEST_F(CrashSafeRecording, KilledWithinItsFirstSecondKeepsWhatCameBefore)
{
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    double beforeKill = 0;
    ASSERT_NO_FATAL_FAILURE(recordAndKill(path, 0.6, beforeKill));
    EXPECT_TRUE(kestrelink::AudioFileContent::holdsAudio(path)) << "killed after " << beforeKill << " s";
    const auto samples = AudioFileReader::decodeAll(path, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    const double decoded = double(samples->size()) / 44100.0;
    EXPECT_GE(decoded, std::min(beforeKill, 1.0) - 0.35) << "recorded " << beforeKill << " s before the kill";
}

// A disk that fills up mid-take: the recording ends as a failed one that hands on its file,
// which plays up to about a second before the failure, and the recorder records again.
TEST_F(CrashSafeRecording, FullDiskEndsTheTakeWithItsPartialFile)
{
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));
    const QString next = dir.filePath(QStringLiteral("next.m4a"));
    // About three seconds of the recording format.
    constexpr rlim_t kFileSizeLimit = 40 * 1024;

    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    // A write past the limit fails with EFBIG, as on a full disk, instead of killing the process.
    helper.setChildProcessModifier([] {
        const struct rlimit limit {kFileSizeLimit, kFileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
    });
    helper.start(QStringLiteral(RECORDING_HELPER), {QStringLiteral("--until-failure"), path, next});
    ASSERT_TRUE(helper.waitForStarted(30000));
    ASSERT_TRUE(helper.waitForFinished(60000)) << helper.readAllStandardError().toStdString();
    const QString errors = QString::fromUtf8(helper.readAllStandardError());
    ASSERT_EQ(helper.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    ASSERT_EQ(helper.exitCode(), 0) << errors.toStdString();

    QStringList failed;
    QStringList nextTake;
    for (const QByteArray& line : helper.readAllStandardOutput().split('\n')) {
        const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '));
        if (words.first() == QLatin1String("failed"))
            failed = words;
        else if (words.first() == QLatin1String("next"))
            nextTake = words;
    }
    ASSERT_EQ(failed.size(), 5) << errors.toStdString();
    EXPECT_EQ(failed[1], QStringLiteral("recordingFailed"));
    EXPECT_EQ(failed[2], path) << "the partial file is handed on";
    const double failedAfter = failed[4].toDouble();
    EXPECT_TRUE(errors.contains(QLatin1String("could not be written"))) << errors.toStdString();

    EXPECT_LE(QFileInfo(path).size(), qint64(kFileSizeLimit));
    const auto samples = AudioFileReader::decodeAll(path, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    const double decoded = double(samples->size()) / 44100.0;
    // The fragment being written when the disk filled is lost, and the sound server took a
    // moment to deliver the first audio.
    std::printf("failed after %.3f s, decoded %.3f s, size %lld\n", failedAfter, decoded, QFileInfo(path).size());
    EXPECT_GE(decoded, failedAfter - 1.75) << "failed after " << failedAfter << " s";
    EXPECT_LE(decoded, failedAfter + 0.1);
    EXPECT_GT(kestrelink::test::rms(*samples), 200.0) << "the file holds no speech";

    ASSERT_EQ(nextTake.size(), 2);
    EXPECT_EQ(nextTake[1], next) << "the recorder records again after the failure";
    EXPECT_TRUE(AudioFileReader::decodeAll(next, 44100, 1));
}
