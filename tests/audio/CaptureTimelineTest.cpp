#include "platform/audio/CaptureTimeline.h"

#include <gtest/gtest.h>

#include <cmath>

#include <optional>
#include <vector>

using kestrelink::platform::CaptureTimeline;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 44100;

// On a step of the timeline's schedule, so that which calls are due is the same in every run.
const Clock::time_point t0 = Clock::time_point(std::chrono::hours(5));

Clock::time_point at(double seconds)
{
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Clock::duration lasting(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsOf(Clock::time_point time)
{
    return std::chrono::duration<double>(time - t0).count();
}

} // namespace

// The server's account places the stream and its frames count on from there, bursts and late
// reads moving nothing. Accounts within the server's jitter change nothing, nor does one
// account that strays, nor two that stray opposite ways; two in a row that find the same
// drift move the audio captured from the second one's moment on, by the lesser drift (the
// frames read up to that moment keep their times, and a buffer that spans it is cut there).
// An account after a restart places what is read next, whatever it says; without an account
// the first buffer is placed by its arrival.
TEST(CaptureTimelineTest, FramesAreTimedByTheServersAccountAndCountedOn)
{
    struct Step {
        enum Kind { measure, take, restart, unmeasured } kind;
        double now = 0;
        // Seconds: the account's age of the next frame, or the length of the buffer taken.
        double value = 0;
        // For a buffer taken: when each of the slices it comes in was captured, and how long
        // each is.
        std::vector<std::pair<double, double>> slices = {};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"placed by the first account, a late burst counted on",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, {{0.9, 0.1}}}, {Step::take, 1.4, 0.1, {{1.0, 0.1}}},
          {Step::take, 1.4, 0.1, {{1.1, 0.1}}}}},
        {"no account: the first buffer ends as it arrives",
         {{Step::take, 1.0, 0.1, {{0.9, 0.1}}}, {Step::take, 1.3, 0.1, {{1.0, 0.1}}}}},
        {"accounts within the jitter change nothing",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::measure, 1.5, 0.495},
          {Step::take, 1.5, 0.1, {{1.0, 0.1}}},
          {Step::measure, 2.0, 0.9055},
          {Step::take, 2.0, 0.5, {{1.1, 0.5}}}}},
        {"one stray account changes nothing",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::measure, 1.2, 0.15},
          {Step::take, 1.2, 0.1, {{1.0, 0.1}}},
          {Step::measure, 1.5, 0.4},
          {Step::take, 1.5, 0.1, {{1.1, 0.1}}}}},
        {"accounts straying opposite ways change nothing",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::measure, 1.2, 0.15},
          {Step::take, 1.2, 0.1, {{1.0, 0.1}}},
          {Step::measure, 1.5, 0.45},
          {Step::take, 1.5, 0.1, {{1.1, 0.1}}}}},
        {"audio lost on its way: what was captured from the second account on is placed later",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::measure, 1.2, 0.15},
          {Step::take, 1.2, 0.1, {{1.0, 0.1}}},
          // The next frame to be read was captured at 1.15, not 1.1: the frames captured
          // from 1.3 on (0.15 s of them on) go 50 ms later.
          {Step::measure, 1.3, 0.15},
          {Step::take, 1.3, 0.1, {{1.1, 0.1}}},
          {Step::take, 1.3, 0.1, {{1.2, 0.05}, {1.3, 0.05}}},
          {Step::take, 1.3, 0.1, {{1.35, 0.1}}}}},
        {"more audio than time: what was captured from the second account on is placed earlier, by the lesser drift",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::measure, 1.2, 0.22},
          {Step::take, 1.2, 0.1, {{1.0, 0.1}}},
          {Step::measure, 1.3, 0.23},
          {Step::take, 1.3, 0.3, {{1.1, 0.23}, {1.31, 0.07}}}}},
        {"an account that arrives once its moment is read moves what is read next",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::measure, 1.2, -0.03},
          {Step::measure, 1.25, -0.01},
          {Step::take, 1.25, 0.1, {{1.23, 0.1}}}}},
        {"a restart takes the next account whatever it says, at once",
         {{Step::measure, 1.0, 0.1},
          {Step::take, 1.0, 0.1, {{0.9, 0.1}}},
          {Step::restart},
          {Step::measure, 1.6, 0.595},
          {Step::take, 1.6, 0.1, {{1.005, 0.1}}}}},
        {"a restart with no account keeps counting",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, {{0.9, 0.1}}}, {Step::restart}, {Step::unmeasured},
          {Step::take, 3.0, 0.1, {{1.0, 0.1}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureTimeline timeline(kRate);
        EXPECT_TRUE(timeline.awaitsPlacement());
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::measure:
                timeline.measured(at(step.now), lasting(step.value));
                EXPECT_FALSE(timeline.awaitsPlacement());
                break;
            case Step::take: {
                std::vector<std::pair<double, double>> slices;
                for (auto left = size_t(std::lround(step.value * kRate)); left > 0;) {
                    const CaptureTimeline::Slice slice = timeline.take(left, at(step.now));
                    ASSERT_GT(slice.frames, 0u);
                    slices.emplace_back(secondsOf(slice.time), double(slice.frames) / kRate);
                    left -= slice.frames;
                }
                ASSERT_EQ(slices.size(), step.slices.size()) << "read at " << step.now;
                for (size_t i = 0; i < slices.size(); ++i) {
                    EXPECT_NEAR(slices[i].first, step.slices[i].first, 1e-6) << "read at " << step.now;
                    EXPECT_NEAR(slices[i].second, step.slices[i].second, 1.0 / kRate) << "read at " << step.now;
                }
                break;
            }
            case Step::restart:
                timeline.restart();
                EXPECT_TRUE(timeline.awaitsPlacement());
                break;
            case Step::unmeasured:
                timeline.unmeasured();
                EXPECT_FALSE(timeline.awaitsPlacement());
                break;
            }
        }
    }
}

// The server is asked on the half-second steps of the clock, the same steps for every stream.
TEST(CaptureTimelineTest, AccountsAreAskedForOnTheStepsOfTheClock)
{
    struct Case {
        double now;
        double next;
    };
    for (const Case& c : {Case{0, 0.5}, Case{0.1, 0.5}, Case{0.4999, 0.5}, Case{0.5, 1.0}, Case{1.7, 2.0}})
        EXPECT_NEAR(secondsOf(CaptureTimeline::nextMeasurement(at(c.now))), c.next, 1e-9) << c.now;
}

// A day of frames is timed to the nanosecond.
TEST(CaptureTimelineTest, LongRecordingsKeepExactTime)
{
    CaptureTimeline timeline(kRate);
    timeline.measured(at(0), Clock::duration::zero());
    constexpr size_t hour = size_t(kRate) * 3600;
    for (int i = 0; i < 24; ++i)
        timeline.take(hour, at(0));
    EXPECT_EQ(timeline.take(1, at(0)).time - t0, std::chrono::hours(24));
}
