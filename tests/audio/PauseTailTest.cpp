#include "platform/audio/PauseTail.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

using kestrelink::platform::PauseTail;
using Clock = PauseTail::Clock;

namespace {

constexpr int kRate = 1000;
const Clock::time_point t0 = Clock::time_point(std::chrono::hours(5));

Clock::time_point at(double seconds)
{
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsOf(Clock::time_point time)
{
    return std::chrono::duration<double>(time - t0).count();
}

// Two buffers of half a second from `first`, each sample its frame's number in the stream,
// kept from `from`; then released ahead of frames captured at `next`.
struct Released {
    double time;
    size_t frames;
    float firstSample;
};
std::vector<Released> holdAndRelease(double first, double from, double next)
{
    PauseTail tail(kRate);
    std::vector<float> samples(1000);
    std::iota(samples.begin(), samples.end(), 0.0f);
    tail.hold(at(first), samples.data(), 500, 1, at(from));
    tail.hold(at(first + 0.5), samples.data() + 500, 500, 1, at(from));
    std::vector<Released> released;
    for (const PauseTail::Piece& piece : tail.release(at(next)))
        released.push_back({secondsOf(piece.time), piece.frames(), piece.samples.front()});
    return released;
}

} // namespace

// What is kept starts at the moment asked for and goes on where the frames that follow lie,
// when they follow within the span: a capture placed anew, a little later or earlier. Frames
// further off are another stream's (a new output's capture), and what is kept keeps its time.
TEST(PauseTailTest, KeptAudioGoesOnRightBeforeTheFramesThatFollowIt)
{
    struct Case {
        const char* name;
        double from;
        double next;
        std::vector<double> times;
        std::vector<size_t> frames;
    };
    const std::vector<Case> cases = {
        {"kept from the middle of the second buffer", 0.8, 1.0, {0.8}, {200}},
        {"kept from the middle of the first", 0.3, 1.0, {0.3, 0.5}, {200, 500}},
        {"the frames that follow 20 ms later", 0.8, 1.02, {0.82}, {200}},
        {"the frames that follow 30 ms earlier", 0.8, 0.97, {0.77}, {200}},
        {"the frames that follow after more than the span", 0.8, 1.2, {0.8}, {200}},
        {"nothing captured from the moment asked for", 1.5, 1.5, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Released> released = holdAndRelease(0.0, c.from, c.next);
        ASSERT_EQ(released.size(), c.times.size());
        for (size_t k = 0; k < released.size(); ++k) {
            EXPECT_NEAR(released[k].time, c.times[k], 1e-6);
            EXPECT_EQ(released[k].frames, c.frames[k]);
        }
        if (!released.empty())
            EXPECT_EQ(released.front().firstSample, float(std::lround(c.from * kRate)));
    }
}

// A second of audio is more than any monitor hands on ahead or any account strays: what goes
// past it is a stream misplaced and is not kept.
TEST(PauseTailTest, KeepsNoMoreThanASecond)
{
    PauseTail tail(kRate);
    const std::vector<float> samples(800, 0.5f);
    tail.hold(at(0), samples.data(), 800, 1, at(0));
    tail.hold(at(0.8), samples.data(), 800, 1, at(0));
    const std::vector<PauseTail::Piece> released = tail.release(at(1.6));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released.front().frames(), 800u);
    EXPECT_TRUE(tail.release(at(1.6)).empty());
    EXPECT_EQ(PauseTail::keptFrom(at(1.0), at(1.05)), at(1.0));
    EXPECT_EQ(PauseTail::keptFrom(at(1.0), at(1.5)), at(1.5) - PauseTail::span);
}
