#include "platform/audio/AudioFileReader.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using kestrelink::platform::AudioFileReader;
using kestrelink::test::waitUntil;

// A recording process that dies without warning leaves a file that plays up to about a
// second before its death.
TEST(CrashSafeRecording, KilledRecorderLeavesAReadableFile)
{
    QTemporaryDir dir;
    kestrelink::test::MicFeed feed(dir.path());
    ASSERT_TRUE(feed.isValid());
    ASSERT_TRUE(feed.waitUntilHeard());
    const QString path = dir.filePath(QStringLiteral("dictation.m4a"));

    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    double recorded = 0;
    QObject::connect(&helper, &QProcess::readyReadStandardOutput, [&] {
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            if (line.startsWith("recorded "))
                recorded = line.split(' ').value(1).toDouble();
        }
    });
    helper.start(QStringLiteral(RECORDING_HELPER), {path});
    ASSERT_TRUE(helper.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return recorded >= 4.0 || helper.state() == QProcess::NotRunning; },
                          std::chrono::seconds(60)))
        << helper.readAllStandardError().toStdString();
    ASSERT_EQ(helper.state(), QProcess::Running) << helper.readAllStandardError().toStdString();

    const double beforeKill = recorded;
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);

    AudioFileReader reader;
    const auto opened = reader.open(path, 44100, 1);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    EXPECT_EQ(reader.sourceFormat().codecName.toStdString(), "aac");
    EXPECT_EQ(reader.sourceFormat().sampleRate, 44100);
    EXPECT_EQ(reader.sourceFormat().channels, 1);
    const auto samples = AudioFileReader::decodeAll(path, 44100, 1);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    const double decoded = double(samples->size()) / 44100.0;
    // One fragment of about a second may be lost, plus an encoder frame or two.
    EXPECT_GE(decoded, beforeKill - 1.25) << "recorded " << beforeKill << " s before the kill";
    EXPECT_GT(kestrelink::test::rms(*samples), 200.0) << "the file holds no speech";
}
