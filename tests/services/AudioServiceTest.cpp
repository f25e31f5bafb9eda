/*
 * Plays a 440 Hz tone into a PulseAudio sink from a second thread while the test thread records
 * the default source, and passes once a recorded block is loud enough. Both streams share one mono
 * 16-bit format, so a byte count is the sample count times two. The atomic flag ends the tone
 * loop.
 */
#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 16000;

pa_sample_spec monoSpec()
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = kRate;
    sampleFormat.channels = 1;
    return sampleFormat;
}

// Sums in double, because a few squares of 16-bit samples would already overflow an int; no
// samples count as silence.
double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * double(s);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

} // namespace

// The test script routes the default microphone from the monitor of the null sink
// "mic_sink": whatever is played there is what a recording of the default source hears.
TEST(AudioService, ToneIntoMicSinkIsHeardOnTheDefaultSource)
{
    const pa_sample_spec sampleFormat = monoSpec();
    int error = 0;
    pa_simple* recorder = pa_simple_new(nullptr, "kestrelink-test", PA_STREAM_RECORD, nullptr,
                                        "service check", &sampleFormat, nullptr, nullptr, &error);
    ASSERT_NE(recorder, nullptr) << pa_strerror(error);
    pa_simple* player = pa_simple_new(nullptr, "kestrelink-test", PA_STREAM_PLAYBACK, "mic_sink",
                                      "service tone", &sampleFormat, nullptr, nullptr, &error);
    ASSERT_NE(player, nullptr) << pa_strerror(error);

    std::atomic<bool> playing{true};
    std::thread tone([&] {
        std::vector<int16_t> block(kRate / 10);
        // Runs on across blocks, so the sine has no phase jump where one block meets the next.
        size_t n = 0;
        while (playing) {
            for (auto& s : block)
                s = int16_t(12000 * std::sin(2 * M_PI * 440 * double(n++) / kRate));
            if (pa_simple_write(player, block.data(), block.size() * 2, nullptr) < 0)
                break;
        }
    });

    double loudest = 0;
    std::vector<int16_t> heard(kRate / 10);
    // Reads at most 20 blocks of 1600 samples, two seconds in all; a sine of amplitude 12000 has
    // an RMS near 8485, well above the limit of 1000.
    for (int i = 0; i < 20 && loudest < 1000; ++i) {
        ASSERT_EQ(pa_simple_read(recorder, heard.data(), heard.size() * 2, &error), 0)
            << pa_strerror(error);
        loudest = std::max(loudest, rms(heard));
    }
    playing = false;
    // The thread writes to the player, so it must have ended before the player is freed.
    tone.join();
    pa_simple_free(player);
    pa_simple_free(recorder);
    EXPECT_GT(loudest, 1000.0) << "the default source did not hear the tone played into mic_sink";
}
