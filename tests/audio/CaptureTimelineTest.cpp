#include "platform/audio/CaptureTimeline.h"

#include <gtest/gtest.h>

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
// reads moving nothing; accounts within the server's jitter change nothing, a larger drift
// either way places the stream anew, and so does any account after a restart; without an
// account the first buffer is placed by its arrival.
TEST(CaptureTimelineTest, FramesAreTimedByTheServersAccountAndCountedOn)
{
    struct Step {
        enum Kind { measure, take, restart, unmeasured } kind;
        double now = 0;
        // Seconds: the account's age of the next frame, or the length of the buffer taken.
        double value = 0;
        // For a buffer taken: when its first frame was captured.
        double expected = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"placed by the first account, a late burst counted on",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, 0.9}, {Step::take, 1.4, 0.1, 1.0},
          {Step::take, 1.4, 0.1, 1.1}}},
        {"no account: the first buffer ends as it arrives",
         {{Step::take, 1.0, 0.1, 0.9}, {Step::take, 1.3, 0.1, 1.0}}},
        {"an account within the jitter changes nothing",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, 0.9}, {Step::measure, 1.6, 0.595},
          {Step::take, 1.6, 0.1, 1.0}, {Step::measure, 2.1, 1.0055}, {Step::take, 2.1, 0.1, 1.1}}},
        {"audio lost upstream: placed later",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, 0.9}, {Step::measure, 1.6, 0.55},
          {Step::take, 1.6, 0.1, 1.05}, {Step::take, 1.6, 0.1, 1.15}}},
        {"more audio than time: placed earlier",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, 0.9}, {Step::measure, 1.6, 0.62},
          {Step::take, 1.6, 0.1, 0.98}}},
        {"a restart takes the next account whatever it says",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, 0.9}, {Step::restart}, {Step::measure, 1.6, 0.595},
          {Step::take, 1.6, 0.1, 1.005}}},
        {"a restart with no account keeps counting",
         {{Step::measure, 1.0, 0.1}, {Step::take, 1.0, 0.1, 0.9}, {Step::restart}, {Step::unmeasured},
          {Step::take, 3.0, 0.1, 1.0}}},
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
            case Step::take:
                EXPECT_NEAR(secondsOf(timeline.take(size_t(step.value * kRate), at(step.now))), step.expected, 1e-6)
                    << "read at " << step.now;
                break;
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

// The server is asked once on each half-second step of the clock, the same steps for every
// stream, and an account that came anyway counts for its step.
TEST(CaptureTimelineTest, AccountsAreDueOncePerStepOfTheClock)
{
    CaptureTimeline timeline(kRate);
    std::vector<bool> due;
    for (const double now : {0.1, 0.2, 0.49, 0.5, 0.75, 1.7})
        due.push_back(timeline.measurementDue(at(now)));
    EXPECT_EQ(due, (std::vector<bool>{true, false, false, true, false, true}));
    timeline.measured(at(2.1), lasting(0.05));
    EXPECT_FALSE(timeline.measurementDue(at(2.3)));
    EXPECT_TRUE(timeline.measurementDue(at(2.5)));
}

// A day of frames is timed to the nanosecond.
TEST(CaptureTimelineTest, LongRecordingsKeepExactTime)
{
    CaptureTimeline timeline(kRate);
    timeline.measured(at(0), Clock::duration::zero());
    constexpr size_t hour = size_t(kRate) * 3600;
    for (int i = 0; i < 24; ++i)
        timeline.take(hour, at(0));
    EXPECT_EQ(timeline.take(1, at(0)) - t0, std::chrono::hours(24));
}
