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

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>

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
        // A steady stretch of it, whole cycles of both tones.
        const std::vector<float> middle(sound.begin() + kRate / 4, sound.begin() + kRate / 2);
        EXPECT_NEAR(amplitudeAt(middle, 440), level, level * 0.1);
        EXPECT_NEAR(amplitudeAt(middle, 660), files.size() == 2 ? level : 0.0, level * 0.1);
    }
}

TEST_F(AudioPlayerSoundTest, FasterPlaybackKeepsThePitch)
{
    auto playback = playbackOf({tones(QStringLiteral("tone.wav"), {{440, 3.0}})});
    waitForSilence();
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
    EXPECT_NEAR(frequencyOf(std::vector<float>(run.begin() + std::ptrdiff_t(edge), run.end() - std::ptrdiff_t(edge))), 440, 3);
}

TEST_F(AudioPlayerSoundTest, ASeekIsHeardFromTheExactPosition)
{
    // 220 Hz, then 440 Hz from 0.5 s up to 1 s, 880 Hz after; the seek lands 50 ms before the
    // change. A seek asked for right after play can come once the stream has already played
    // its first milliseconds from the start: those are heard as 220 Hz and do not count.
    const QString change = tones(QStringLiteral("change.wav"), {{220, 0.5}, {440, 0.5}, {880, 0.3}});
    // When a stream starts, the server takes back what the rig's null sink had rendered ahead,
    // to play the new stream at once; the sink's monitor has passed that on already and loses
    // as much of the new audio's start (a real output's buffer is rewritten). The monitor can
    // thus only shorten what it heard of the 440 Hz: the longest of three tries counts, and a
    // short latency keeps the loss small.
    platform::PulseAudioPlaybackOptions shortLatency;
    shortLatency.latency = 20ms;
    // The seek before the first play, or right after it while the stream still opens.
    for (const bool whileOpening : {false, true}) {
        SCOPED_TRACE(whileOpening ? "seek while the stream opens" : "seek before play");
        double longest = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto playback = playbackOf({change}, shortLatency);
            waitForSilence();
            if (!whileOpening)
                playback->seek(0.95);
            const auto started = Clock::now();
            playback->play(1.0);
            if (whileOpening)
                playback->seek(0.95);
            ASSERT_TRUE(waitUntil([&] { return heardSince(started); }, 30s));
            ASSERT_NO_FATAL_FAILURE(waitForTheEnd(*playback, 1.3));
            const std::vector<float> sound = soundOf(monitor.since(started));
            // The change: the first of several half waves in a row much shorter than 440 Hz's
            // (1.14 ms).
            // The start of the 440 Hz: after the last half wave of 220 Hz (2.27 ms) heard, if any.
            std::optional<size_t> changed;
            size_t from = 0;
            size_t shortRun = 0;
            size_t lastCrossing = 0;
            for (size_t i = 1; i < sound.size() && !changed; ++i) {
                if ((sound[i - 1] < 0) == (sound[i] < 0))
                    continue;
                if (lastCrossing > 0 && i - lastCrossing > size_t(1.7e-3 * kRate))
                    from = i;
                shortRun = lastCrossing > 0 && i - lastCrossing < size_t(0.85e-3 * kRate) ? shortRun + 1 : 0;
                if (shortRun == 4)
                    changed = lastCrossing - size_t(3 * 0.568e-3 * kRate);
                lastCrossing = i;
            }
            ASSERT_TRUE(changed) << "880 Hz never came";
            ASSERT_LT(from, *changed);
            longest = std::max(longest, double(*changed - from) / kRate * 1000);
        }
        EXPECT_NEAR(longest, 50, 10) << "ms of 440 Hz before the change";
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

// Through the player's own rules and clock, as the library window runs it.
TEST_F(AudioPlayerSoundTest, PlayingTurnsFalseAtTheEnd)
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
