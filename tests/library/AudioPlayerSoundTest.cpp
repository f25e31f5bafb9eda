// The library's player heard at the rig's default output: what PulseAudio plays into "sys_out"
// is recorded from its monitor and measured.
#include "core/library/LibraryAudioPlayer.h"
#include "core/library/LibraryViewState.h"
#include "platform/audio/PlaybackComposition.h"
#include "platform/audio/PulseAudioPlayback.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <dlfcn.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

// What the player hands the sound server, seen on its way (this executable's own copies of the
// calls come before the library's), and the moments of a stream's opening held on purpose:
// - Each playback stream's audio is kept from its last flush on, and whether the stream had been
//   uncorked by then: the server plays what follows the flush, and a stream that never played
//   before it plays nothing else.
// - Underflow notices can be withheld, as a server that sends none when a stream runs dry, or
//   sends it before the player has written its last frame, is to the player.
// - One moment of the next opening can be held: the opener's thread, or the decoder's at its
//   first write, waits there until the test lets it go on, so that the test asks for a seek at
//   exactly that moment.
namespace {

enum class OpeningMoment { none, connecting, streamConnecting, firstAudioWritten };

struct StreamAudio {
    // Interleaved stereo since the last flush.
    std::vector<float> sinceFlush;
    int flushes = 0;
    bool uncorked = false;
    bool uncorkedBeforeLastFlush = false;
    bool written = false;
};

struct PlaybackWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<const pa_stream*, StreamAudio> streams;
    const pa_stream* lastConnected = nullptr;
    OpeningMoment held = OpeningMoment::none;
    bool reached = false;
    bool released = false;
    bool underflowsWithheld = false;
};

PlaybackWatch& playbackWatch()
{
    static PlaybackWatch watch;
    return watch;
}

template <typename Call>
Call libraryCall(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// On the thread that reaches `moment`: waits there while it is the one held.
void holdAt(OpeningMoment moment)
{
    PlaybackWatch& watch = playbackWatch();
    std::unique_lock lock(watch.mutex);
    if (watch.held != moment || watch.reached)
        return;
    watch.reached = true;
    watch.changed.notify_all();
    // Bounded, so that a failed test never hangs its process.
    watch.changed.wait_for(lock, std::chrono::seconds(30), [&] { return watch.released; });
}

} // namespace

extern "C" int pa_context_connect(pa_context* context, const char* server, pa_context_flags_t flags,
                                  const pa_spawn_api* api)
{
    static const auto connect = libraryCall<int (*)(pa_context*, const char*, pa_context_flags_t, const pa_spawn_api*)>(
        "pa_context_connect");
    holdAt(OpeningMoment::connecting);
    return connect(context, server, flags, api);
}

extern "C" int pa_stream_connect_playback(pa_stream* stream, const char* device, const pa_buffer_attr* attr,
                                          pa_stream_flags_t flags, const pa_cvolume* volume, pa_stream* syncStream)
{
    static const auto connect = libraryCall<int (*)(pa_stream*, const char*, const pa_buffer_attr*, pa_stream_flags_t,
                                                    const pa_cvolume*, pa_stream*)>("pa_stream_connect_playback");
    {
        PlaybackWatch& watch = playbackWatch();
        const std::lock_guard lock(watch.mutex);
        StreamAudio& audio = watch.streams[stream];
        audio = StreamAudio{};
        audio.uncorked = !(flags & PA_STREAM_START_CORKED);
        watch.lastConnected = stream;
    }
    const int connected = connect(stream, device, attr, flags, volume, syncStream);
    holdAt(OpeningMoment::streamConnecting);
    return connected;
}

extern "C" int pa_stream_write(pa_stream* stream, const void* data, size_t bytes, pa_free_cb_t freed, int64_t offset,
                               pa_seek_mode_t seek)
{
    static const auto write = libraryCall<int (*)(pa_stream*, const void*, size_t, pa_free_cb_t, int64_t, pa_seek_mode_t)>(
        "pa_stream_write");
    bool first = false;
    {
        PlaybackWatch& watch = playbackWatch();
        const std::lock_guard lock(watch.mutex);
        if (const auto found = watch.streams.find(stream); found != watch.streams.end()) {
            const auto* samples = static_cast<const float*>(data);
            found->second.sinceFlush.insert(found->second.sinceFlush.end(), samples, samples + bytes / sizeof(float));
            first = !std::exchange(found->second.written, true);
        }
    }
    const int written = write(stream, data, bytes, freed, offset, seek);
    if (first)
        holdAt(OpeningMoment::firstAudioWritten);
    return written;
}

extern "C" pa_operation* pa_stream_flush(pa_stream* stream, pa_stream_success_cb_t done, void* data)
{
    static const auto flush = libraryCall<pa_operation* (*)(pa_stream*, pa_stream_success_cb_t, void*)>("pa_stream_flush");
    {
        PlaybackWatch& watch = playbackWatch();
        const std::lock_guard lock(watch.mutex);
        if (const auto found = watch.streams.find(stream); found != watch.streams.end()) {
            found->second.sinceFlush.clear();
            ++found->second.flushes;
            found->second.uncorkedBeforeLastFlush = found->second.uncorked;
        }
    }
    return flush(stream, done, data);
}

extern "C" void pa_stream_set_underflow_callback(pa_stream* stream, pa_stream_notify_cb_t notify, void* data)
{
    static const auto set = libraryCall<void (*)(pa_stream*, pa_stream_notify_cb_t, void*)>(
        "pa_stream_set_underflow_callback");
    bool withheld = false;
    {
        PlaybackWatch& watch = playbackWatch();
        const std::lock_guard lock(watch.mutex);
        withheld = watch.underflowsWithheld;
    }
    set(stream, withheld ? nullptr : notify, withheld ? nullptr : data);
}

extern "C" pa_operation* pa_stream_cork(pa_stream* stream, int corked, pa_stream_success_cb_t done, void* data)
{
    static const auto cork = libraryCall<pa_operation* (*)(pa_stream*, int, pa_stream_success_cb_t, void*)>("pa_stream_cork");
    if (!corked) {
        PlaybackWatch& watch = playbackWatch();
        const std::lock_guard lock(watch.mutex);
        if (const auto found = watch.streams.find(stream); found != watch.streams.end())
            found->second.uncorked = true;
    }
    return cork(stream, corked, done, data);
}

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using platform::PulseAudioPlayback;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr int kRate = test::MonitorRecording::sampleRate;
constexpr float kSoundLevel = test::MonitorRecording::soundLevel;

// The amplitude of the `frequency` component of `samples`.
double amplitudeAt(const std::vector<float>& samples, double frequency)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / kRate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(samples.size());
}

// The part of `samples` that is sound, from its first to its last loud frame.
std::vector<float> soundOf(const std::vector<float>& samples)
{
    const auto loud = [](float s) { return std::abs(s) > kSoundLevel; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

// The stretches of sound in `samples`, split where 5 ms or more hold none: a busy machine can
// starve a stream for a moment, which the monitor hears as such a gap.
std::vector<std::vector<float>> soundRuns(const std::vector<float>& samples)
{
    constexpr size_t window = kRate / 200;
    const auto loud = [](float s) { return std::abs(s) > kSoundLevel; };
    std::vector<std::vector<float>> runs;
    std::optional<size_t> from;
    size_t to = 0;
    for (size_t at = 0; at < samples.size(); at += window) {
        const size_t end = std::min(samples.size(), at + window);
        if (std::any_of(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(end), loud)) {
            from = from.value_or(at);
            to = end;
        } else if (from) {
            runs.emplace_back(samples.begin() + std::ptrdiff_t(*from), samples.begin() + std::ptrdiff_t(to));
            from.reset();
        }
    }
    if (from)
        runs.emplace_back(samples.begin() + std::ptrdiff_t(*from), samples.begin() + std::ptrdiff_t(to));
    return runs;
}

std::vector<float> longestRun(const std::vector<float>& samples)
{
    std::vector<float> longest;
    for (std::vector<float>& run : soundRuns(samples)) {
        if (run.size() > longest.size())
            longest = std::move(run);
    }
    return longest;
}

// Seconds of sound in `samples`, without the gaps.
double heardSeconds(const std::vector<float>& samples)
{
    size_t frames = 0;
    for (const std::vector<float>& run : soundRuns(samples))
        frames += run.size();
    return double(frames) / kRate;
}

// Frequency from the rising zero crossings.
double frequencyOf(const std::vector<float>& samples)
{
    std::vector<double> crossings;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
    if (crossings.size() < 2)
        return 0;
    return double(crossings.size() - 1) * kRate / (crossings.back() - crossings.front());
}

class AudioPlayerSoundTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(monitor.isOpen()) << "the rig's monitor cannot be recorded"; }

    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // `seconds` of each (frequency, seconds) in turn, at 0.5 of full scale.
    QString tones(const QString& name, const std::vector<std::pair<double, double>>& parts)
    {
        std::vector<int16_t> samples;
        for (const auto& [frequency, seconds] : parts) {
            const auto frames = size_t(std::llround(seconds * kRate));
            for (size_t i = 0; i < frames; ++i)
                samples.push_back(int16_t(std::lround(16384 * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate))));
        }
        const QString file = path(name);
        EXPECT_TRUE(test::writeWav(file, samples, kRate));
        return file;
    }

    std::unique_ptr<PulseAudioPlayback> playbackOf(const QStringList& files,
                                                   platform::PulseAudioPlaybackOptions options = {})
    {
        auto composition = platform::makePlaybackComposition(files);
        EXPECT_TRUE(composition);
        return std::make_unique<PulseAudioPlayback>(std::move(*composition), std::move(options));
    }

    // Waits for the sound to end and some silence after it.
    void waitForSilence()
    {
        EXPECT_TRUE(waitUntil([&] { return !monitor.hearsSound(200ms); }, 30s)) << "the output never fell silent";
    }

    // Waits until `playback` has played up to `end` seconds, and then until the monitor has
    // delivered a second more: all of the sound is in its recording then. Silence alone
    // says nothing on a busy machine, which can starve the stream or the monitor for longer.
    void waitForTheEnd(const PulseAudioPlayback& playback, double end)
    {
        ASSERT_TRUE(waitUntil([&] { return playback.currentTime() >= end; }, 60s)) << "the playback never ended";
        waitForMonitor(size_t(kRate));
    }

    bool heardSince(Clock::time_point from) { return monitor.lastSound(from).has_value(); }

    // Waits until the monitor has delivered `frames` more than it has now.
    void waitForMonitor(size_t frames)
    {
        const size_t now = monitor.frames();
        ASSERT_TRUE(waitUntil([&] { return monitor.frames() >= now + frames; }, 60s)) << "the monitor stopped delivering";
    }

    // Plays a short file to its end twice through the library's player.
    void playTwiceToTheEnd();

    test::MonitorRecording monitor;
    QTemporaryDir m_dir;
};

TEST_F(AudioPlayerSoundTest, TwoFilesAreHeardTogetherAtHalfLevelEach)
{
    const QString low = tones(QStringLiteral("microphone.wav"), {{440, 1.5}});
    const QString high = tones(QStringLiteral("system.wav"), {{660, 1.5}});
    for (const auto& [files, level] : {std::pair{QStringList{low, high}, 0.25}, std::pair{QStringList{low}, 0.5}}) {
        SCOPED_TRACE(files.size());
        waitForSilence();
        auto playback = playbackOf(files);
        const auto started = Clock::now();
        playback->play(1.0);
        ASSERT_TRUE(waitUntil([&] { return heardSince(started); }, 30s));
        ASSERT_NO_FATAL_FAILURE(waitForTheEnd(*playback, 1.5));
        const std::vector<float> sound = longestRun(monitor.since(started));
        ASSERT_GE(sound.size(), size_t(kRate / 2)) << "no half second was heard whole";
        // A steady stretch of it, whole cycles of both tones, at its centre: a loaded PipeWire
        // server can bring a new stream in quietly over its first few hundred milliseconds.
        const size_t centre = sound.size() / 2;
        const std::vector<float> middle(sound.begin() + std::ptrdiff_t(centre - kRate / 8),
                                        sound.begin() + std::ptrdiff_t(centre + kRate / 8));
        EXPECT_NEAR(amplitudeAt(middle, 440), level, level * 0.1);
        EXPECT_NEAR(amplitudeAt(middle, 660), files.size() == 2 ? level : 0.0, level * 0.1);
    }
}

// At 1.5× the tone keeps its pitch in what the player hands the server, to the hertz, and by
// ear: the monitor's own capture may be making up a drift then, a percent slower or faster.
TEST_F(AudioPlayerSoundTest, FasterPlaybackKeepsThePitch)
{
    auto playback = playbackOf({tones(QStringLiteral("tone.wav"), {{440, 3.0}})});
    waitForSilence();
    PlaybackWatch& watch = playbackWatch();
    {
        const std::lock_guard lock(watch.mutex);
        watch.lastConnected = nullptr;
    }
    const auto started = Clock::now();
    playback->play(1.5);
    ASSERT_TRUE(waitUntil([&] { return heardSince(started); }, 30s));
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd(*playback, 3.0));
    const std::vector<float> heard = monitor.since(started);
    // Gaps where a busy machine starved the stream do not count; 1.25× or 1.75× would still
    // be far outside this.
    EXPECT_NEAR(heardSeconds(heard), 2.0, 0.15) << "3 s at 1.5× last 2 s";
    const std::vector<float> run = longestRun(heard);
    ASSERT_GE(run.size(), size_t(kRate / 4));
    const size_t edge = std::min(size_t(kRate / 4), run.size() / 4);
    EXPECT_NEAR(frequencyOf(std::vector<float>(run.begin() + std::ptrdiff_t(edge), run.end() - std::ptrdiff_t(edge))), 440,
                3 + 440 * 0.01);

    const std::lock_guard lock(watch.mutex);
    ASSERT_TRUE(watch.lastConnected);
    const std::vector<float>& handed = watch.streams[watch.lastConnected].sinceFlush;
    // Its left channel, from a quarter second in to a quarter second before the end.
    std::vector<float> left;
    for (size_t i = 2 * size_t(kRate / 4); i + 2 * size_t(kRate / 4) < handed.size(); i += 2)
        left.push_back(handed[i]);
    EXPECT_NEAR(double(handed.size()) / 2 / kRate, 2.0, 0.01) << "3 s at 1.5× last 2 s";
    EXPECT_NEAR(frequencyOf(left), 440, 1);
}

// A seek is heard from the very frame asked for, whenever it is asked: before the first play,
// or at any moment of the stream's opening, each one held on purpose while the seek is asked
// (the connection being made, the stream being connected, the first audio written into it while
// it waits to play), and right after the opening, the stream playing.
TEST_F(AudioPlayerSoundTest, ASeekIsHeardFromTheExactPosition)
{
    // 220 Hz, then 440 Hz from 0.5 s up to 1 s, 880 Hz after; the seek lands 50 ms before the
    // change. A seek asked for once the stream plays comes after its first milliseconds from
    // the start: those are heard as 220 Hz and do not count.
    const std::vector<std::pair<double, double>> parts{{220, 0.5}, {440, 0.5}, {880, 0.3}};
    const QString change = tones(QStringLiteral("change.wav"), parts);
    std::vector<float> source;
    for (const auto& [frequency, seconds] : parts) {
        const auto frames = size_t(std::llround(seconds * kRate));
        for (size_t i = 0; i < frames; ++i)
            source.push_back(float(std::lround(16384 * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate))) / 32768.0f);
    }
    constexpr double kTarget = 0.95;
    const auto targetFrame = size_t(std::llround(kTarget * kRate));
    // When a stream starts, the server takes back what the rig's null sink had rendered ahead,
    // to play the new stream at once; the sink's monitor has passed that on already and loses
    // as much of the new audio's start (a real output's buffer is rewritten). The monitor can
    // thus only shorten what it heard of the 440 Hz: the longest of three tries counts, and a
    // short latency keeps the loss small. What the server was handed is exact to the frame.
    platform::PulseAudioPlaybackOptions shortLatency;
    shortLatency.latency = 20ms;
    struct Moment {
        const char* name;
        // Held while the seek is asked; none: before the play, or once the stream plays.
        OpeningMoment held;
        bool beforePlay;
    };
    const Moment moments[] = {
        {"before the first play", OpeningMoment::none, true},
        {"while the connection is made", OpeningMoment::connecting, false},
        {"while the stream connects", OpeningMoment::streamConnecting, false},
        {"once the first audio is written into the waiting stream", OpeningMoment::firstAudioWritten, false},
        {"right after the opening, the stream playing", OpeningMoment::none, false},
    };
    PlaybackWatch& watch = playbackWatch();
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        double longest = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(attempt);
            auto playback = playbackOf({change}, shortLatency);
            waitForSilence();
            {
                const std::lock_guard lock(watch.mutex);
                watch.held = moment.held;
                watch.reached = watch.released = false;
                watch.lastConnected = nullptr;
            }
            if (moment.beforePlay)
                playback->seek(kTarget);
            const auto started = Clock::now();
            playback->play(1.0);
            if (moment.held != OpeningMoment::none) {
                std::unique_lock lock(watch.mutex);
                const bool reached = watch.changed.wait_for(lock, 30s, [&] { return watch.reached; });
                lock.unlock();
                if (reached)
                    playback->seek(kTarget);
                lock.lock();
                watch.released = true;
                watch.held = OpeningMoment::none;
                watch.changed.notify_all();
                ASSERT_TRUE(reached) << "the opening never came to that moment";
            } else if (!moment.beforePlay) {
                ASSERT_TRUE(waitUntil([&] { return playback->streamIndex() != UINT32_MAX; }, 30s));
                playback->seek(kTarget);
            }
            ASSERT_TRUE(waitUntil([&] { return heardSince(started); }, 30s));
            ASSERT_NO_FATAL_FAILURE(waitForTheEnd(*playback, 1.3));

            {
                const std::lock_guard lock(watch.mutex);
                ASSERT_TRUE(watch.lastConnected);
                const StreamAudio& audio = watch.streams[watch.lastConnected];
                if (!moment.beforePlay)
                    ASSERT_GE(audio.flushes, 1) << "the seek never flushed the stream";
                if (moment.held != OpeningMoment::none || moment.beforePlay)
                    EXPECT_FALSE(audio.uncorkedBeforeLastFlush) << "the stream played before the seek's audio";
                // Both channels of every frame from the target to the end, and nothing else.
                ASSERT_EQ(audio.sinceFlush.size(), 2 * (source.size() - targetFrame));
                size_t firstWrong = audio.sinceFlush.size();
                for (size_t i = 0; i < audio.sinceFlush.size() && firstWrong == audio.sinceFlush.size(); ++i) {
                    if (std::abs(audio.sinceFlush[i] - source[targetFrame + i / 2]) > 1e-6f)
                        firstWrong = i;
                }
                EXPECT_EQ(firstWrong, audio.sinceFlush.size()) << "the server was handed a wrong sample at frame "
                                                              << firstWrong / 2 << " after the seek";
            }

            // Heard: the half waves up to the change to 880 Hz (the first of several in a row
            // much shorter than 440 Hz's 1.14 ms), and the 440 Hz right before it, back to the
            // first half wave that is none of 440 Hz's (one of 220 Hz, or a gap where a busy
            // machine starved the stream or the monitor).
            const std::vector<float> sound = soundOf(monitor.since(started));
            std::vector<size_t> crossings;
            std::optional<size_t> changed;
            for (size_t i = 1; i < sound.size() && !changed; ++i) {
                if ((sound[i - 1] < 0) == (sound[i] < 0))
                    continue;
                crossings.push_back(i);
                const size_t n = crossings.size();
                bool shortRun = n >= 5;
                for (size_t k = n - std::min<size_t>(n, 4); shortRun && k < n; ++k)
                    shortRun = crossings[k] - crossings[k - 1] < size_t(0.85e-3 * kRate);
                if (shortRun)
                    changed = crossings[n - 5];
            }
            ASSERT_TRUE(changed) << "880 Hz never came";
            const auto isLoud = [&](size_t from, size_t to) {
                return std::any_of(sound.begin() + std::ptrdiff_t(from), sound.begin() + std::ptrdiff_t(to),
                                   [](float sample) { return std::abs(sample) > kSoundLevel; });
            };
            size_t startOf440 = *changed;
            int halfWavesOf220 = 0;
            bool in440 = true;
            for (size_t n = crossings.size(); n-- > 1;) {
                const size_t from = crossings[n - 1];
                const size_t to = crossings[n];
                if (to > *changed)
                    continue;
                const double length = double(to - from) / kRate;
                if (in440 && length > 0.85e-3 && length < 1.7e-3 && isLoud(from, to))
                    startOf440 = from;
                else
                    in440 = false;
                if (length > 2.0e-3 && length < 2.6e-3 && isLoud(from, to))
                    ++halfWavesOf220;
            }
            if (moment.held != OpeningMoment::none || moment.beforePlay)
                EXPECT_EQ(halfWavesOf220, 0) << "audio from before the seek was heard";
            const double heard440 = double(*changed - startOf440) / kRate * 1000;
            // More than the file holds from the seek on: the seek landed early.
            EXPECT_LE(heard440, 52) << "ms of 440 Hz before the change";
            longest = std::max(longest, heard440);
        }
        // The monitor only shortens what it heard (see above), and a loaded machine's sink loses
        // up to about 40 ms: what was handed over says how exact the seek was, what was heard
        // that it did not land past the change.
        EXPECT_GT(longest, 5) << "ms of 440 Hz before the change, the longest of three";
    }
}

TEST_F(AudioPlayerSoundTest, PauseAndTeardownSilenceTheOutputAtOnce)
{
    const QString tone = tones(QStringLiteral("long.wav"), {{440, 20.0}});
    auto playback = playbackOf({tone});
    waitForSilence();
    // Paused before its stream is there: it opens and stays silent.
    playback->play(1.0);
    playback->pause();
    test::spinEventLoop(800ms);
    EXPECT_FALSE(monitor.hearsSound(600ms)) << "heard though paused while the stream opened";
    EXPECT_EQ(playback->currentTime(), 0);

    const auto playing = Clock::now();
    playback->play(1.0);
    ASSERT_TRUE(waitUntil([&] { return heardSince(playing); }, 30s));
    test::spinEventLoop(300ms);
    const auto paused = Clock::now();
    playback->pause();
    test::spinEventLoop(400ms);
    ASSERT_NO_FATAL_FAILURE(waitForMonitor(kRate / 2));
    const auto lastBeforePause = monitor.lastSound(paused - 1s);
    ASSERT_TRUE(lastBeforePause);
    EXPECT_LT(*lastBeforePause - paused, 100ms) << "heard after the pause";
    const double pausedAt = playback->currentTime();
    test::spinEventLoop(200ms);
    EXPECT_EQ(playback->currentTime(), pausedAt) << "the position stands still while paused";

    const auto resumed = Clock::now();
    playback->play(1.0);
    ASSERT_TRUE(waitUntil([&] { return heardSince(resumed); }, 30s));
    // However long the machine took to notice the sound, the position has gone on from where
    // it paused by no more than the time since.
    const double position = playback->currentTime();
    EXPECT_GE(position, pausedAt - 0.2) << "playback went back";
    EXPECT_LE(position - pausedAt, std::chrono::duration<double>(Clock::now() - resumed).count() + 0.2)
        << "playback skipped ahead";
    test::spinEventLoop(300ms);
    const auto tornDown = Clock::now();
    playback.reset();
    test::spinEventLoop(400ms);
    ASSERT_NO_FATAL_FAILURE(waitForMonitor(kRate / 2));
    const auto lastBeforeTeardown = monitor.lastSound(tornDown - 1s);
    ASSERT_TRUE(lastBeforeTeardown);
    EXPECT_LT(*lastBeforeTeardown - tornDown, 100ms) << "heard after the teardown";
}

// Through the player's own rules and clock, as the library window runs it; also when the server
// tells of no underflow at the end.
TEST_F(AudioPlayerSoundTest, PlayingTurnsFalseAtTheEnd)
{
    // For the players opened while it lives.
    struct WithheldUnderflows {
        explicit WithheldUnderflows(bool withheld) { set(withheld); }
        ~WithheldUnderflows() { set(false); }
        static void set(bool withheld)
        {
            PlaybackWatch& watch = playbackWatch();
            const std::lock_guard lock(watch.mutex);
            watch.underflowsWithheld = withheld;
        }
    };
    for (const bool withheld : {false, true}) {
        SCOPED_TRACE(withheld ? "no underflow notices" : "the server's underflow notices");
        const WithheldUnderflows underflows(withheld);
        ASSERT_NO_FATAL_FAILURE(playTwiceToTheEnd());
    }
}

void AudioPlayerSoundTest::playTwiceToTheEnd()
{
    LibraryViewState state;
    platform::PulseAudioPlaybackEngine engine;
    LibraryAudioPlayer player({tones(QStringLiteral("short.wav"), {{440, 0.6}})}, state, engine, makeTimerPlaybackClock());
    player.load();
    ASSERT_TRUE(waitUntil([&] { return player.hasPlayer(); }));
    EXPECT_NEAR(player.duration(), 0.6, 0.001);
    waitForSilence();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The second press, at the end, starts again from the beginning.
        const auto toggled = Clock::now();
        player.togglePlayback();
        EXPECT_TRUE(player.playing());
        ASSERT_TRUE(waitUntil([&] { return heardSince(toggled); }, 30s));
        ASSERT_TRUE(waitUntil([&] { return !player.playing(); }, 30s)) << "playing never turned false at the end";
        EXPECT_GE(player.position(), player.duration() - 0.05);
        EXPECT_TRUE(waitUntil([&] { return state.playbackPosition() == player.duration(); }))
            << "the position comes to rest at the end";
    }
}

// A sound server that takes the connection and then does not answer (one that is starting or
// stuck) holds the play only up to the connection's timeout, and never the event loop: the
// failure comes back to it as a stop.
TEST_F(AudioPlayerSoundTest, ASilentSoundServerNeverHoldsTheEventLoop)
{
    QTemporaryDir sockets;
    const QString socket = QDir(sockets.path()).filePath(QStringLiteral("native"));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socket));
    platform::PulseAudioPlaybackOptions options;
    options.connectTimeout = 1500ms;
    auto playback = playbackOf({tones(QStringLiteral("short.wav"), {{440, 1.0}})}, options);
    int turns = 0;
    std::optional<int> turnsWhenStopped;
    playback->setStoppedHandler([&] { turnsWhenStopped = turns; });
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start();

    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    playback->play(1.0);
    const bool told = waitUntil([&] { return turnsWhenStopped.has_value(); }, 10s);
    if (server.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", server);
    ASSERT_TRUE(told) << "the failure never came back";
    EXPECT_GE(*turnsWhenStopped, 20) << "the event loop waited for the sound server";
    EXPECT_EQ(playback->currentTime(), 0);
}

// Closing an entry while its player still waits for the sound server ends the attempt there
// and then. The connection's timeout here is an hour, and the sound library itself gives up on
// a silent server only after about half a minute; the close takes milliseconds, so the
// watchdog's fifteen seconds are generous for it on any machine and still catch a close that
// sits out either wait.
TEST_F(AudioPlayerSoundTest, ClosingWhileTheSoundServerIsSilentDoesNotSitOutItsTimeout)
{
    QTemporaryDir sockets;
    const QString socket = QDir(sockets.path()).filePath(QStringLiteral("native"));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socket));
    platform::PulseAudioPlaybackOptions options;
    options.connectTimeout = std::chrono::hours(1);
    auto playback = playbackOf({tones(QStringLiteral("short.wav"), {{440, 1.0}})}, options);
    bool stopped = false;
    playback->setStoppedHandler([&] { stopped = true; });

    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    playback->play(1.0);
    // The opener is connected and waiting for the handshake the server never answers.
    EXPECT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 10s));
    if (server.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", server);

    std::mutex guard;
    std::condition_variable released;
    bool closed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(guard);
        if (!released.wait_for(lock, 15s, [&] { return closed; })) {
            std::fprintf(stderr, "closing the player sat out the sound server's timeout\n");
            std::abort();
        }
    });
    playback.reset();
    {
        const std::lock_guard lock(guard);
        closed = true;
    }
    released.notify_all();
    watchdog.join();
    test::spinEventLoop(100ms);
    EXPECT_FALSE(stopped) << "a closed player tells nobody it stopped";
}

TEST_F(AudioPlayerSoundTest, AStreamThatDiesStopsPlaybackUntilTheNextPlay)
{
    auto playback = playbackOf({tones(QStringLiteral("long.wav"), {{440, 20.0}})});
    bool stopped = false;
    playback->setStoppedHandler([&] { stopped = true; });
    waitForSilence();
    const auto playing = Clock::now();
    playback->play(1.0);
    ASSERT_TRUE(waitUntil([&] { return heardSince(playing); }, 30s));
    // Well into the sound, so that where it stopped shows.
    ASSERT_TRUE(waitUntil([&] { return playback->currentTime() > 0.5; }, 30s));
    // Its own stream alone: the server may be playing others' (a speech feed that a suite
    // which crashed left behind, say).
    const uint32_t stream = playback->streamIndex();
    ASSERT_NE(stream, UINT32_MAX);
    ASSERT_EQ(test::killPlaybackStream(stream), 1);
    ASSERT_TRUE(waitUntil([&] { return stopped; }, 30s)) << "the stream's end was not reported";
    waitForSilence();
    const double stoppedAt = playback->currentTime();
    EXPECT_GT(stoppedAt, 0.2);
    const auto again = Clock::now();
    playback->play(1.0);
    ASSERT_TRUE(waitUntil([&] { return heardSince(again); }, 30s)) << "the next play opens a new stream";
    EXPECT_GE(playback->currentTime(), stoppedAt) << "and goes on from where the sound stopped";
}

} // namespace
} // namespace kestrelink
