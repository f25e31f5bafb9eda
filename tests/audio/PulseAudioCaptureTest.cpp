#include "platform/audio/PulseAudioCapture.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrelink::platform;
using kestrelink::test::waitUntil;

namespace {

// What the capture thread delivered.
struct Received {
    // The loudness is taken over blocks of a tenth of a second at 48 kHz: a feed that a busy
    // machine starves for a while leaves silent blocks, but the loudest one is speech.
    static constexpr size_t blockFrames = 4800;

    std::mutex mutex;
    size_t frames = 0;
    double blockSquares = 0;
    size_t blockValues = 0;
    double loudestBlock = 0;
    bool timesIncrease = true;
    std::optional<std::chrono::steady_clock::time_point> lastTime;
    std::optional<AudioCaptureError> end;

    void add(const AudioCaptureBuffer& buffer)
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < buffer.frames * size_t(buffer.channels); ++i) {
            blockSquares += double(buffer.samples[i]) * double(buffer.samples[i]);
            if (++blockValues == blockFrames * size_t(buffer.channels)) {
                loudestBlock = std::max(loudestBlock, std::sqrt(blockSquares / double(blockValues)));
                blockSquares = 0;
                blockValues = 0;
            }
        }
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
    double loudest()
    {
        std::lock_guard lock(mutex);
        return loudestBlock;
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
    // Two seconds at least, and on until the speech was heard: the feed plays in a process of
    // its own, which a busy machine can hold up for longer.
    EXPECT_TRUE(waitUntil([&] { return received.frameCount() >= 2 * 48000 && received.loudest() > 0.01; },
                          std::chrono::seconds(60)));
    capture.close();

    std::lock_guard lock(received.mutex);
    EXPECT_GE(received.frames, size_t(2 * 48000));
    EXPECT_TRUE(received.timesIncrease) << "buffer times run forward";
    EXPECT_GT(received.loudestBlock, 0.01) << "silence only";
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

// A handler held up for most of a second (a slow disk under a recording) delays the buffers
// but moves none of them: each one's time follows the one before by its length.
TEST(PulseAudioCapture, BufferTimesCountFramesAcrossAStall)
{
    PulseAudioCapture capture;
    AudioCaptureOptions options;
    options.source = QStringLiteral("@DEFAULT_MONITOR@");
    options.fragment = std::chrono::milliseconds(50);
    ASSERT_TRUE(capture.open(options));
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> buffers;
    capture.setHandlers(
        [&](const AudioCaptureBuffer& buffer) {
            size_t count = 0;
            {
                std::lock_guard lock(mutex);
                buffers.emplace_back(buffer.time, buffer.frames);
                count = buffers.size();
            }
            if (count == 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
        },
        {});
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return buffers.size() >= 40;
        },
        std::chrono::seconds(30)));
    capture.close();

    std::lock_guard lock(mutex);
    double largestJump = 0;
    for (size_t i = 1; i < buffers.size(); ++i) {
        const double expected = double(buffers[i - 1].second) / options.sampleRate;
        const double step = std::chrono::duration<double>(buffers[i].first - buffers[i - 1].first).count();
        largestJump = std::max(largestJump, std::abs(step - expected));
    }
    EXPECT_LT(largestJump, 0.001) << "a buffer was placed by its late arrival";
}
