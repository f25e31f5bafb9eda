#include "platform/audio/PulseAudioCapture.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace kestrelink::platform;
using kestrelink::test::waitUntil;

namespace {

// What the capture thread delivered.
struct Received {
    std::mutex mutex;
    size_t frames = 0;
    double sumOfSquares = 0;
    bool timesIncrease = true;
    std::optional<std::chrono::steady_clock::time_point> lastTime;
    std::optional<AudioCaptureError> end;

    void add(const AudioCaptureBuffer& buffer)
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < buffer.frames * size_t(buffer.channels); ++i)
            sumOfSquares += double(buffer.samples[i]) * double(buffer.samples[i]);
        frames += buffer.frames;
        if (lastTime && buffer.time <= *lastTime)
            timesIncrease = false;
        lastTime = buffer.time;
    }
    size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
};

} // namespace

// Meetings record what the computer plays through the monitor of the default output.
TEST(PulseAudioCapture, SystemAudioFromTheDefaultOutputsMonitor)
{
    QTemporaryDir dir;
    kestrelink::test::MicFeed systemAudio(dir.path(), QStringLiteral("welcome to the weekly meeting"),
                                          QStringLiteral("sys_out"));
    ASSERT_TRUE(systemAudio.isValid());
    ASSERT_TRUE(systemAudio.waitUntilHeard());

    PulseAudioCapture capture;
    AudioCaptureOptions options;
    options.source = QStringLiteral("@DEFAULT_MONITOR@");
    options.sampleRate = 48000;
    options.channels = 2;
    ASSERT_TRUE(capture.open(options));
    EXPECT_NE(capture.streamIndex(), UINT32_MAX);
    Received received;
    capture.setHandlers([&](const AudioCaptureBuffer& buffer) { received.add(buffer); },
                        [&](AudioCaptureError error) { received.end = error; });
    EXPECT_EQ(received.frameCount(), 0u) << "nothing flows before start";
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntil([&] { return received.frameCount() >= 2 * 48000; }, std::chrono::seconds(30)));
    capture.close();

    std::lock_guard lock(received.mutex);
    EXPECT_TRUE(received.timesIncrease) << "buffer times run forward";
    EXPECT_GT(std::sqrt(received.sumOfSquares / double(received.frames * 2)), 0.01) << "silence only";
    EXPECT_FALSE(received.end.has_value()) << "a requested close is not a failure";
}

TEST(PulseAudioCapture, ExplicitMissingSourceIsNoSource)
{
    PulseAudioCapture capture;
    AudioCaptureOptions options;
    options.source = QStringLiteral("kestrelink-no-such-source");
    const auto opened = capture.open(options);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), AudioCaptureError::noSource);
    EXPECT_FALSE(capture.start());
}
