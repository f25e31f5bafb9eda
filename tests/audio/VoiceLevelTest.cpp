/*
 * Checks how audio samples become a voice level between 0 and 1. A meter collects samples and
 * hands out average and peak power in dBFS, levelFromPower maps that pair to a level, and the
 * recorder passes levels on through a callback and a Qt signal. The envelope smooths a level over
 * time. Meter, recorder and envelope keep state between calls, so the order of calls inside a test
 * matters.
 */
#include "app/capture/DictationRecorder.h"
#include "core/dictation/LiveVoiceEnvelope.h"
#include "platform/audio/AudioLevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kestrelink::DictationRecorder;
using kestrelink::LiveVoiceEnvelope;
using kestrelink::platform::AudioLevelMeter;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

struct PowerCase {
    float average;
    float peak;
    double level;
    const char* why;
};

} // namespace

TEST(VoiceLevel, LevelFromPowerTable)
{
    // The expected values fit two parts: the average gives ((average + 42) / 34)^1.6 and the peak
    // gives 0.95 * ((peak + 48) / 42)^1.6, each held to its range. For an average of -25 that is
    // (17/34)^1.6, about 0.33.
    const PowerCase cases[] = {
        {-42, -48, 0, "both at their floor"},
        {-160, -160, 0, "silence"},
        {-8, -160, 1, "average at the top"},
        {-3, -160, 1, "louder than the top"},
        {-60, -6, 0.95, "peak at the top"},
        {-60, 0, 0.95, "peak above the top"},
        {-25, -160, 0.329876977693, "0.5 raised to 1.6"},
        {-25, kMinusInf, 0.329876977693, "peak of pure silence"},
        {kNaN, -160, 0, "average not a number"},
        {kNaN, kNaN, 0, "nothing is a number"},
        // (1/34)^1.6 is about 0.0035: below the floor of 0.025.
        {-41, -160, 0, "larger part below the floor"},
        // 0.95 * (6/42)^1.6 is about 0.042: above the floor.
        {-160, -42, 0.95 * std::pow(6.0 / 42.0, 1.6), "peak alone above the floor"},
        // The larger of the two parts wins.
        {-25, -27, std::max(std::pow(0.5, 1.6), 0.95 * std::pow(21.0 / 42.0, 1.6)), "larger part"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(DictationRecorder::levelFromPower(c.average, c.peak), c.level, 1e-6) << c.why;
}

TEST(VoiceLevel, PublishingClampsAndPublishesOnlyVisibleSteps)
{
    DictationRecorder recorder;
    std::vector<double> received;
    std::vector<double> published;
    recorder.onInputLevelChanged = [&](double level) { received.push_back(level); };
    // A lambda without a context object is called directly, so published is filled before
    // publishInputLevel returns and no event loop is needed.
    QObject::connect(&recorder, &DictationRecorder::inputLevelChanged,
                     [&](double level) { published.push_back(level); });

    // Clamped to 0, which is no change from the starting level: the callback runs but the signal
    // stays quiet.
    recorder.publishInputLevel(-0.2);
    EXPECT_EQ(recorder.inputLevel(), 0);
    recorder.publishInputLevel(1.7);
    EXPECT_EQ(recorder.inputLevel(), 1);
    recorder.publishInputLevel(0.5);
    EXPECT_EQ(recorder.inputLevel(), 0.5);
    recorder.publishInputLevel(0.503);
    EXPECT_EQ(recorder.inputLevel(), 0.5) << "a step under 0.005 stays unpublished";
    recorder.publishInputLevel(0.003);
    EXPECT_EQ(recorder.inputLevel(), 0.003);
    // This step of 0.003 is under the 0.005 limit; without the exception for 0, the shown level
    // would stay just above silence.
    recorder.publishInputLevel(0);
    EXPECT_EQ(recorder.inputLevel(), 0) << "the drop to 0 is always published";
    recorder.publishInputLevel(std::nan(""));
    EXPECT_EQ(recorder.inputLevel(), 0);

    EXPECT_EQ(received, (std::vector<double>{0, 1, 0.5, 0.503, 0.003, 0, 0}))
        << "the callback sees every level";
    EXPECT_EQ(published, (std::vector<double>{1, 0.5, 0.003, 0}));
}

TEST(VoiceLevel, EnvelopeRisesFastFallsSlowAndCapsItsStep)
{
    LiveVoiceEnvelope envelope;
    // First sample: dt 0.025 s with the attack constant 0.07 s.
    EXPECT_NEAR(envelope.update(1, 100.0), 1 - std::exp(-0.025 / 0.07), 1e-12);
    EXPECT_NEAR(envelope.level, 0.3003, 1e-4);

    LiveVoiceEnvelope capped{1.0, 10.0};
    // Five seconds later the step is capped at 0.1 s; the fall uses the release constant.
    EXPECT_NEAR(capped.update(0, 15.0), std::exp(-0.1 / 0.22), 1e-12);
    EXPECT_NEAR(capped.level, 0.6347, 1e-4);

    LiveVoiceEnvelope sameTime{0.0, 3.0};
    EXPECT_NEAR(sameTime.update(1, 3.0), 1 - std::exp(-0.001 / 0.07), 1e-12)
        << "two samples at the same time use a step of 0.001 s";
    LiveVoiceEnvelope backwards{0.0, 3.0};
    EXPECT_NEAR(backwards.update(1, 2.0), 1 - std::exp(-0.001 / 0.07), 1e-12)
        << "a clock that went back counts as the shortest step";

    // One step of 0.1 s leaves 0.0021 * exp(-0.1 / 0.22), about 0.0013, which is under 0.002 and
    // becomes 0.
    LiveVoiceEnvelope decaying{0.0021, 1.0};
    const double next = decaying.update(0, 1.1);
    EXPECT_EQ(next, 0.0) << "a faded level snaps to exactly 0";
    LiveVoiceEnvelope stillAudible{0.0021, 1.0};
    EXPECT_GT(stillAudible.update(0, 1.001), 0.002) << "only a level under 0.002 snaps";
    // This level ends near 0.0017, also under 0.002, but the input is not 0, so it is kept.
    LiveVoiceEnvelope quietInput{0.0021, 1.0};
    EXPECT_GT(quietInput.update(0.001, 1.1), 0.0) << "only a silent input snaps";

    LiveVoiceEnvelope clamped;
    EXPECT_NEAR(clamped.update(7.0, 0), 1 - std::exp(-0.025 / 0.07), 1e-12) << "input above 1";
    // NaN counts as an input of 0, so the level falls with the release constant, and the stored
    // time still moves on.
    LiveVoiceEnvelope notANumber{0.5, 0.0};
    EXPECT_NEAR(notANumber.update(std::nan(""), 0.025), 0.5 * std::exp(-0.025 / 0.22), 1e-12);
    EXPECT_EQ(notANumber.previousTime, 0.025);
}

TEST(VoiceLevel, MeterReportsRmsAndPeakSinceLastReading)
{
    AudioLevelMeter meter;
    const auto silent = meter.take();
    EXPECT_FALSE(std::isfinite(silent.average));
    EXPECT_EQ(DictationRecorder::levelFromPower(silent.average, silent.peak), 0);

    // A full-scale square wave: RMS and peak both 0 dBFS.
    std::vector<float> square(441);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i % 2) ? 1.0f : -1.0f;
    meter.add(square.data(), square.size());
    auto loud = meter.take();
    EXPECT_NEAR(loud.average, 0, 1e-4);
    EXPECT_NEAR(loud.peak, 0, 1e-4);

    // A sine of amplitude 0.1: peak -20 dBFS, RMS 3 dB lower.
    std::vector<float> sine(4410);
    // 441 Hz at 44100 samples per second gives 100 samples a period, so sample 25 hits the crest.
    // The 4410 samples are 44.1 periods; the cut-off period shifts the RMS slightly, within its
    // wider tolerance.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.1f * float(std::sin(2 * M_PI * 441 * double(i) / 44100));
    meter.add(sine.data(), sine.size());
    // A peak of -20 rather than 0 shows that the square wave no longer counts after the previous
    // take().
    const auto quiet = meter.take();
    EXPECT_NEAR(quiet.peak, -20, 0.01);
    EXPECT_NEAR(quiet.average, -23.01, 0.05);

    const auto repeated = meter.take();
    EXPECT_EQ(repeated.average, quiet.average) << "a tick without audio repeats the last reading";
    // Drops the remembered reading too; otherwise take() would repeat the finite peak of the sine.
    meter.reset();
    EXPECT_FALSE(std::isfinite(meter.take().peak));
}
