#include "platform/audio/CaptureTimeline.h"
#include "platform/audio/DriftCorrection.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <numbers>
#include <optional>
#include <vector>

using kestrelink::platform::CaptureTimeline;
using kestrelink::platform::DriftCorrection;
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

// A tone of 440 Hz, with quiet from `quietFrom` to `quietTo` seconds.
std::vector<float> tone(double seconds, double quietFrom = 0, double quietTo = 0)
{
    std::vector<float> samples(size_t(seconds * kRate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double time = double(i) / kRate;
        samples[i] = time >= quietFrom && time < quietTo
            ? 0.0005f
            : float(0.5 * std::sin(2 * std::numbers::pi * 440 * time));
    }
    return samples;
}

// The largest step from one sample to the next: a hole or a cut in a tone is a leap.
float largestLeap(const std::vector<float>& samples, size_t from, size_t to)
{
    float largest = 0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, samples.size()); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

// The longest run of quiet samples from `from` to `to`.
size_t longestQuiet(const std::vector<float>& samples, size_t from, size_t to)
{
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) {
        run = std::abs(samples[i]) <= DriftCorrection::quietLevel ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Everything a correction hands on for `input` fed 10 ms at a time, `frames` asked for before
// the buffer that starts at `correctAt` seconds.
std::vector<float> corrected(DriftCorrection& correction, const std::vector<float>& input, int64_t frames,
                             double correctAt)
{
    std::vector<float> output;
    const size_t step = kRate / 100;
    for (size_t from = 0; from < input.size(); from += step) {
        if (from == size_t(std::lround(correctAt * kRate / double(step))) * step)
            correction.correct(frames);
        const size_t count = std::min(step, input.size() - from);
        const DriftCorrection::Output out = correction.process(input.data() + from, count);
        output.insert(output.end(), out.samples, out.samples + out.frames);
    }
    return output;
}

} // namespace

// A correction adds or takes whole frames without a hole or a cut: inside a quiet stretch at
// once, where the sound around it stays exactly as it was, only moved; within unbroken sound
// by playing it a little slower or faster, after which the sound is again exactly as captured,
// moved by the frames asked for. Without a correction the buffer itself is handed on.
TEST(DriftCorrectionTest, FramesAreAddedOrTakenWithoutAHoleOrACut)
{
    struct Case {
        const char* name;
        int64_t frames;
        // The quiet stretch in the sound, if any, and when the correction is asked for.
        double quietFrom;
        double quietTo;
        double correctAt;
        // From here on the output is the input moved by `frames`, sample for sample.
        double exactFrom;
    };
    const double quietAfter = DriftCorrection::quietSeconds;
    const std::vector<Case> cases = {
        {"silence lengthened", 1764, 0.5, 0.8, 0.5, 0.5 + quietAfter + 0.02},
        {"silence shortened", -1764, 0.5, 0.8, 0.5, 0.8},
        {"sound played slower", 441, 0, 0, 0.2, 0.2 + 441.0 * 1000 / DriftCorrection::stretchPerMille / kRate * 1.01 + 0.02},
        {"sound played faster", -441, 0, 0, 0.2, 0.2 + 441.0 * 1000 / DriftCorrection::stretchPerMille / kRate * 1.01 + 0.02},
        {"quiet too short to take it all from: the rest is played faster", -10000, 0.5, 0.8, 0.5, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> input = tone(4.0, c.quietFrom, c.quietTo);
        DriftCorrection correction(kRate, 1);
        const std::vector<float> output = corrected(correction, input, c.frames, c.correctAt);
        EXPECT_EQ(correction.pending(), 0);
        ASSERT_EQ(int64_t(output.size()), int64_t(input.size()) + c.frames);
        // Up to the request the output is the input itself.
        const auto before = size_t(c.correctAt * kRate);
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + std::ptrdiff_t(before), output.begin()));
        // Once made, the input moved by the frames asked for.
        const auto exact = size_t(c.exactFrom * kRate);
        for (size_t i = exact; i < input.size(); ++i) {
            ASSERT_EQ(output[size_t(int64_t(i) + c.frames)], input[i]) << "input frame " << i;
        }
        // The tone never leaps, and no quiet appears in it that the input did not have.
        const float tonesLeap = largestLeap(input, 0, input.size());
        EXPECT_LE(largestLeap(output, 0, output.size()), tonesLeap * 1.02f);
        const size_t quietIn = longestQuiet(input, 0, input.size());
        EXPECT_LE(int64_t(longestQuiet(output, 0, output.size())), int64_t(quietIn) + std::max<int64_t>(c.frames, 0));
        if (quietIn == 0)
            EXPECT_LE(longestQuiet(output, 0, output.size()), 2u);
    }

    // Nothing to correct: the very buffer, and after a reset nothing more is made.
    DriftCorrection correction(kRate, 2);
    const std::vector<float> stereo(882, 0.25f);
    EXPECT_EQ(correction.process(stereo.data(), 441).samples, stereo.data());
    correction.correct(100);
    EXPECT_EQ(correction.pending(), 100);
    correction.reset();
    EXPECT_EQ(correction.pending(), 0);
    const DriftCorrection::Output out = correction.process(stereo.data(), 441);
    EXPECT_EQ(out.samples, stereo.data());
    EXPECT_EQ(out.frames, 441u);
}

// A stream read 50 ms at a time for sixteen seconds, its accounts asked for when the timeline
// wants them: the frames handed on follow each other in time without a break, and the stream
// moves only as the accounts bear out. Those right after a placement settle it by their median;
// later one or two accounts that stray, accounts off opposite ways or within the server's
// wander move nothing, and six in a row that find it off the same way beyond it move it by the
// least: a busy server's accounts can stray the same way for seconds.
TEST(CaptureTimelineTest, AccountsMoveTheStreamOnlyAsTheyAgreeAndNeverBreakIt)
{
    struct Case {
        const char* name;
        // How far each account in turn is off the truth, in ms; later ones are true.
        std::vector<double> strays;
        // Audio lost on its way from 2 s on: the frames after it were captured this much
        // later than their count says.
        double lostMs;
        // How far the frames handed on are moved in the end, give or take `withinMs`.
        double movedMs;
        // A device at its own pace: each second of frames was captured over this much more.
        double paceMsPerSecond = 0;
        double withinMs = 0.05;
    };
    const std::vector<Case> cases = {
        {"true accounts move nothing", {}, 0, 0},
        {"a misplaced stream settles on the median of the next accounts", {6, 0, 0, 30, 0}, 0, -6},
        {"a stray after the placement is outvoted", {0, 0, -40, 0, 0}, 0, 0},
        {"one or two stray accounts move nothing", {0, 0, 0, 0, 0, 30, 30, 0, -25, -25, 0}, 0, 0},
        {"accounts off opposite ways move nothing", {0, 0, 0, 0, 0, 20, -20, 20, -20, 20, -20, 20}, 0, 0},
        // As a PulseAudio monitor's accounts wander while its audio is in step.
        {"accounts within the server's wander move nothing",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 9, 10, 9, 10, 11, 10, 9, 11, 10, 9}, 0, 0},
        {"a busy server's accounts straying the same way for two seconds move nothing",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18, 19, 21, 30, 25}, 0, 0},
        {"audio lost on its way is made up by the least of six accounts", {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 9}, 40, 40},
        // Off by more than 12 ms from 7.5 s on: the six accounts from then on bear it out, and it
        // is moved by the least of them, the first.
        {"a device at its own pace is made up as it drifts", {}, 0, 12.75, 1.7, 0.3},
    };
    constexpr double step = 0.05;
    const std::vector<float> input = tone(16.0);
    const auto frames = size_t(std::lround(step * kRate));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureTimeline timeline(kRate);
        Clock::time_point nextMeasurement;
        size_t accounts = 0;
        std::optional<Clock::time_point> expectedNext;
        // The most it was moved at any moment: a move undone later moved a stream in step.
        double farthestMs = 0;
        for (size_t from = 0; from + frames <= input.size(); from += frames) {
            // Read as the buffer is whole; the audio lost makes what follows later.
            const double counted = double(from) / kRate;
            const double captured =
                counted * (1 + c.paceMsPerSecond / 1000) + (counted >= 2.0 ? c.lostMs / 1000 : 0);
            const double now = captured + step;
            if (timeline.awaitsPlacement() || timeline.settling() || at(now) >= nextMeasurement) {
                const double stray = accounts < c.strays.size() ? c.strays[accounts] / 1000 : 0;
                timeline.measured(at(now), lasting(now - (captured + stray)));
                nextMeasurement = CaptureTimeline::nextMeasurement(at(now));
                ++accounts;
            }
            const CaptureTimeline::Slice slice = timeline.take(input.data() + from, frames, at(now));
            if (expectedNext)
                ASSERT_LE(std::abs(secondsOf(slice.time) - secondsOf(*expectedNext)), 1e-6) << "read at " << now;
            expectedNext = slice.time + lasting(double(slice.frames) / kRate);
            farthestMs = std::max(farthestMs,
                                  std::abs(1000.0 * double(timeline.framesHanded() - timeline.framesRead()) / kRate));
        }
        EXPECT_NEAR(1000.0 * double(timeline.framesHanded() - timeline.framesRead()) / kRate, c.movedMs, c.withinMs);
        EXPECT_LE(farthestMs, std::abs(c.movedMs) + c.withinMs);
    }
}

// A restart takes the next account whatever it says, at once, for the next frame read, and
// drops a correction under way; with no account the frames go on counting. Without any
// account the first buffer ends as it arrives.
TEST(CaptureTimelineTest, ARestartPlacesTheStreamAfresh)
{
    const std::vector<float> samples(size_t(kRate), 0.25f);
    const auto take = [&](CaptureTimeline& timeline, double seconds, double now) {
        return timeline.take(samples.data(), size_t(std::lround(seconds * kRate)), at(now));
    };
    {
        CaptureTimeline timeline(kRate);
        EXPECT_TRUE(timeline.awaitsPlacement());
        timeline.measured(at(1.0), lasting(0.1));
        EXPECT_FALSE(timeline.awaitsPlacement());
        EXPECT_TRUE(timeline.settling());
        EXPECT_NEAR(secondsOf(take(timeline, 0.1, 1.0).time), 0.9, 1e-6);
        // A late burst is counted on.
        EXPECT_NEAR(secondsOf(take(timeline, 0.1, 1.4).time), 1.0, 1e-6);
        timeline.restart();
        EXPECT_TRUE(timeline.awaitsPlacement());
        EXPECT_FALSE(timeline.settling());
        const auto moved = timeline.measured(at(1.6), lasting(0.495));
        ASSERT_TRUE(moved);
        EXPECT_NEAR(std::chrono::duration<double>(*moved).count(), 0.005, 1e-6);
        const CaptureTimeline::Slice slice = take(timeline, 0.1, 1.6);
        EXPECT_NEAR(secondsOf(slice.time), 1.105, 1e-6);
        EXPECT_EQ(slice.frames, size_t(0.1 * kRate));
    }
    {
        CaptureTimeline timeline(kRate);
        timeline.measured(at(1.0), lasting(0.1));
        take(timeline, 0.1, 1.0);
        timeline.restart();
        timeline.unmeasured();
        EXPECT_FALSE(timeline.awaitsPlacement());
        EXPECT_NEAR(secondsOf(take(timeline, 0.1, 3.0).time), 1.0, 1e-6);
    }
    {
        CaptureTimeline timeline(kRate);
        timeline.unmeasured();
        EXPECT_FALSE(timeline.settling());
        EXPECT_NEAR(secondsOf(take(timeline, 0.1, 1.0).time), 0.9, 1e-6);
        EXPECT_NEAR(secondsOf(take(timeline, 0.1, 1.3).time), 1.0, 1e-6);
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
    const std::vector<float> minute(size_t(kRate) * 60, 0.25f);
    for (int i = 0; i < 24 * 60; ++i)
        timeline.take(minute.data(), minute.size(), at(0));
    EXPECT_EQ(timeline.take(minute.data(), 1, at(0)).time - t0, std::chrono::hours(24));
}
