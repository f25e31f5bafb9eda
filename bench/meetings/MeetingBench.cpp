// Meeting capture's costs:
// - speechAudioAgainstFfmpeg: the speech file of a 60-minute meeting (a microphone track as the
//   recorder writes it and a system-audio track) built by prepareSpeechAudio, against FFmpeg's
//   command line doing the same conversion (both files at half gain, 16 kHz mono 16-bit WAV)
//   in the same run; target at most 1.0 times its time.
// - recordingCpuShare: CPU share of one core while a meeting records both tracks from the sound
//   server with speech playing into each, against the microphone alone in the same run.
// - threeHourMeetingResidentSize: three hours of a meeting fed by captures that deliver faster
//   than real time (generated speech into the microphone, a tone into the system audio); the
//   growth of the resident size while it records (target under 20 MB), and both files decode
//   to their full length.
// - stoppingATwoTrackMeeting: the longest the main thread's event loop waits for its turn while
//   a meeting that records both tracks from the sound server is stopped, against finishing the
//   same stop on the main thread (`stopNow`, as a stop did before) in the same run; target
//   under 16 ms, one 60 Hz frame.
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/PcmFileWriter.h"
#include "platform/audio/PulseAudioCapture.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/audio/SpeechAudio.h"
#include "tests/audio/AudioFixtures.h"
#include "bench/support/ProcessMeasures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

using namespace kestrelink;
using namespace kestrelink::platform;

namespace {

constexpr int kRate = 44100;

using bench::processCpuSeconds;
using bench::residentMegabytes;

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A phrase of generated speech at 44.1 kHz, as floats.
std::vector<float> spokenPhrase(const QString& folder)
{
    const QString wav = QDir(folder).filePath(QStringLiteral("phrase.wav"));
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), wav, QStringLiteral("the numbers for this quarter look good, let us go on")});
    if (!speak.waitForFinished(60000) || speak.exitCode() != 0)
        return {};
    const auto samples = AudioFileReader::decodeAll(wav, kRate, 1);
    std::vector<float> phrase;
    if (samples) {
        for (int16_t s : *samples)
            phrase.push_back(float(s) / 32768.0f);
        // A pause between sentences.
        phrase.resize(phrase.size() + kRate / 2, 0.0f);
    }
    return phrase;
}

// Endless audio: the phrase over and over, or a quiet tone.
class Generator {
public:
    explicit Generator(std::vector<float> phrase) : m_phrase(std::move(phrase)) {}
    void fill(float* out, size_t frames)
    {
        for (size_t i = 0; i < frames; ++i, ++m_position) {
            out[i] = m_phrase.empty() ? 0.2f * float(std::sin(2.0 * M_PI * 440.0 * double(m_position) / kRate))
                                      : m_phrase[size_t(m_position % m_phrase.size())];
        }
    }

private:
    std::vector<float> m_phrase;
    uint64_t m_position = 0;
};

// A capture that delivers a set length of generated audio as fast as it is taken, stamped as if
// it had been captured in real time from the start.
class GeneratedCapture final : public AudioCapture {
public:
    GeneratedCapture(std::vector<float> phrase, int64_t frames) : m_generator(std::move(phrase)), m_total(frames) {}
    ~GeneratedCapture() override { close(); }
    std::expected<void, AudioCaptureError> open(const AudioCaptureOptions&) override { return {}; }
    void setHandlers(BufferHandler onBuffer, EndHandler) override { m_onBuffer = std::move(onBuffer); }
    bool start() override
    {
        m_thread = std::thread([this] {
            const auto begin = std::chrono::steady_clock::now();
            std::vector<float> block(1024);
            int64_t delivered = 0;
            while (!m_stop.load() && delivered < m_total) {
                const size_t frames = size_t(std::min<int64_t>(int64_t(block.size()), m_total - delivered));
                m_generator.fill(block.data(), frames);
                const auto time = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(double(delivered) / kRate));
                m_onBuffer(AudioCaptureBuffer{block.data(), frames, 1, time});
                delivered += int64_t(frames);
                m_delivered.store(delivered);
            }
        });
        return true;
    }
    void close() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int64_t delivered() const { return m_delivered.load(); }

private:
    Generator m_generator;
    int64_t m_total;
    BufferHandler m_onBuffer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_delivered{0};
};

// How long a file decodes, read a second at a time.
double decodedSeconds(const QString& path)
{
    AudioFileReader reader;
    if (!reader.open(path, 8000, 1))
        return 0;
    std::vector<int16_t> samples;
    size_t frames = 0;
    while (reader.read(samples, 8000)) {
        frames += samples.size();
        samples.clear();
    }
    return double(frames) / 8000;
}

// Writes `seconds` of generated audio with one of the recorder's own writers.
bool writeTrack(const QString& path, std::vector<float> phrase, int seconds, bool aac)
{
    Generator generator(std::move(phrase));
    AacFileWriter aacWriter;
    PcmFileWriter pcmWriter;
    PcmFileWriter::Settings caf;
    caf.container = PcmFileWriter::Container::caf;
    caf.encoding = PcmFileWriter::Encoding::float32;
    caf.sampleRate = kRate;
    if (aac ? !aacWriter.open(path, {}) : !pcmWriter.open(path, caf))
        return false;
    std::vector<float> second(kRate);
    for (int i = 0; i < seconds; ++i) {
        generator.fill(second.data(), second.size());
        if (aac ? !aacWriter.write(second.data(), second.size()) : !pcmWriter.write(second.data(), second.size()))
            return false;
    }
    return aac ? bool(aacWriter.finish()) : bool(pcmWriter.finish());
}

void speechAudioAgainstFfmpeg(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString mic = dir.filePath(QStringLiteral("microphone.m4a"));
    const QString sys = dir.filePath(QStringLiteral("system.caf"));
    const std::vector<float> phrase = spokenPhrase(dir.path());
    if (phrase.empty() || !writeTrack(mic, phrase, 3600, true) || !writeTrack(sys, {}, 3600, false)) {
        state.SkipWithError("cannot make the meeting's files (espeak-ng, FFmpeg)");
        return;
    }
    const QString speech = dir.filePath(QStringLiteral("speech-v1.wav"));
    const QString reference = dir.filePath(QStringLiteral("reference.wav"));
    double ours = 0;
    double theirs = 0;
    double length = 0;
    for (auto _ : state) {
        QFile::remove(speech);
        QElapsedTimer timer;
        timer.start();
        const auto prepared = prepareSpeechAudio({mic, sys}, speech);
        ours += double(timer.nsecsElapsed()) / 1e9;
        if (!prepared) {
            state.SkipWithError(qPrintable(prepared.error().message));
            return;
        }
        length = *prepared;

        timer.restart();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), mic,
                      QStringLiteral("-i"), sys, QStringLiteral("-filter_complex"),
                      QStringLiteral("amix=inputs=2:normalize=0:weights=0.5 0.5"), QStringLiteral("-ar"),
                      QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                      QStringLiteral("pcm_s16le"), reference});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        theirs += double(timer.nsecsElapsed()) / 1e9;
    }
    const double n = double(state.iterations());
    std::printf("speech file of %.3f s: %.2f s, FFmpeg's command line %.2f s\n", length, ours / n, theirs / n);
    state.counters["kestrelink_s"] = ours / n;
    state.counters["ffmpeg_cli_s"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.counters["speech_s"] = length;
}

// Speech played into the rig's microphone and its system output while a meeting records.
struct TwoSpeechFeeds {
    TwoSpeechFeeds()
        : micFeed((QDir(dir.path()).mkpath(QStringLiteral("mic")), dir.filePath(QStringLiteral("mic")))),
          sysFeed((QDir(dir.path()).mkpath(QStringLiteral("sys")), dir.filePath(QStringLiteral("sys"))),
                  QStringLiteral("the numbers look good"), QStringLiteral("sys_out"))
    {
    }
    bool isValid() const { return micFeed.isValid() && sysFeed.isValid(); }
    QTemporaryDir dir;
    test::MicFeed micFeed;
    test::MicFeed sysFeed;
};

void recordingCpuShare(benchmark::State& state)
{
    TwoSpeechFeeds feeds;
    if (!feeds.isValid()) {
        state.SkipWithError("no speech feed (espeak-ng, sox, paplay)");
        return;
    }
    const QTemporaryDir& dir = feeds.dir;
    constexpr int kSeconds = 10;
    double meetingCpu = 0;
    double microphoneCpu = 0;
    for (auto _ : state) {
        // The microphone alone, as a dictation records it.
        auto capture = std::make_unique<PulseAudioCapture>();
        if (!capture->open({})) {
            state.SkipWithError("no microphone (run through scripts/bench)");
            return;
        }
        AudioFileRecorder alone(std::move(capture), dir.filePath(QStringLiteral("alone.m4a")));
        if (!alone.prepare() || !alone.record()) {
            state.SkipWithError("recording did not begin");
            return;
        }
        double cpu = processCpuSeconds();
        waitFor([] { return false; }, kSeconds * 1000);
        alone.stop();
        microphoneCpu += processCpuSeconds() - cpu;

        PulseMeetingRecorder recorder;
        bool started = false;
        bool failed = false;
        recorder.start(dir.path(), true, [&](const MeetingRecorder::StartResult& result) {
            started = true;
            failed = !result;
        });
        if (!waitFor([&] { return started; }, 30000) || failed) {
            state.SkipWithError("the meeting recording did not begin");
            return;
        }
        cpu = processCpuSeconds();
        waitFor([] { return false; }, kSeconds * 1000);
        bool stopped = false;
        recorder.stop([&](const QStringList&) { stopped = true; });
        waitFor([&] { return stopped; }, 30000);
        meetingCpu += processCpuSeconds() - cpu;
    }
    const double wall = double(state.iterations()) * kSeconds;
    state.counters["meeting_cpu_share_of_one_core"] = meetingCpu / wall;
    state.counters["microphone_cpu_share_of_one_core"] = microphoneCpu / wall;
}

// The longest the event loop waited for its turn from the moment `act` began until it called
// its `done`, in milliseconds.
double longestLoopWaitMs(const std::function<void(std::function<void()>)>& act)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    bool done = false;
    probe.start();
    QTimer::singleShot(20, [&] { act([&] { done = true; }); });
    waitFor([&] { return done; }, 60000);
    // The turn right after the end counts too.
    waitFor([] { return false; }, 20);
    return double(longest) / 1e6;
}

void stoppingATwoTrackMeeting(benchmark::State& state)
{
    TwoSpeechFeeds feeds;
    if (!feeds.isValid()) {
        state.SkipWithError("no speech feed (espeak-ng, sox, paplay)");
        return;
    }
    constexpr int kSeconds = 5;
    double longestStop = 0;
    double longestOnMainThread = 0;
    for (auto _ : state) {
        for (const bool onMainThread : {false, true}) {
            QTemporaryDir folder;
            PulseMeetingRecorder recorder;
            bool started = false;
            bool failed = false;
            recorder.start(folder.path(), true, [&](const MeetingRecorder::StartResult& result) {
                started = true;
                failed = !result;
            });
            if (!waitFor([&] { return started; }, 30000) || failed) {
                state.SkipWithError("the meeting recording did not begin (run through scripts/bench)");
                return;
            }
            waitFor([] { return false; }, kSeconds * 1000);
            const double waited = longestLoopWaitMs([&](std::function<void()> done) {
                if (onMainThread) {
                    recorder.stopNow();
                    done();
                } else {
                    recorder.stop([done = std::move(done)](const QStringList&) { done(); });
                }
            });
            double& longest = onMainThread ? longestOnMainThread : longestStop;
            longest = std::max(longest, waited);
        }
    }
    std::printf("stopping a two-track meeting: the event loop waited at most %.1f ms (%.1f ms with the files "
                "finished on the main thread)\n",
                longestStop, longestOnMainThread);
    state.counters["stop_longest_loop_wait_ms"] = longestStop;
    state.counters["main_thread_stop_longest_loop_wait_ms"] = longestOnMainThread;
}

void threeHourMeetingResidentSize(benchmark::State& state)
{
    constexpr int64_t kFrames = int64_t(3) * 3600 * kRate;
    QTemporaryDir dir;
    const std::vector<float> phrase = spokenPhrase(dir.path());
    if (phrase.empty()) {
        state.SkipWithError("no generated speech (espeak-ng)");
        return;
    }
    double growth = 0;
    double micSeconds = 0;
    double sysSeconds = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<GeneratedCapture*> captures;
        PulseMeetingRecorder::Options options;
        options.makeCapture = [&]() -> std::unique_ptr<AudioCapture> {
            // The microphone is made first, then the system audio.
            auto capture = std::make_unique<GeneratedCapture>(captures.empty() ? phrase : std::vector<float>{}, kFrames);
            captures.push_back(capture.get());
            return capture;
        };
        PulseMeetingRecorder recorder(options);
        bool started = false;
        recorder.start(dir.path(), true, [&](const MeetingRecorder::StartResult&) { started = true; });
        waitFor([&] { return started; }, 30000);
        QElapsedTimer timer;
        timer.start();
        const double before = residentMegabytes();
        double peak = before;
        waitFor(
            [&] {
                peak = std::max(peak, residentMegabytes());
                return captures.size() == 2 && captures[0]->delivered() == kFrames && captures[1]->delivered() == kFrames;
            },
            3600 * 1000);
        bool stopped = false;
        recorder.stop([&](const QStringList&) { stopped = true; });
        waitFor([&] { return stopped; }, 60000);
        seconds = double(timer.elapsed()) / 1000.0;
        growth = peak - before;
        micSeconds = decodedSeconds(dir.filePath(QStringLiteral("microphone.m4a")));
        sysSeconds = decodedSeconds(dir.filePath(QStringLiteral("system.caf")));
    }
    std::printf("three hours recorded in %.1f s: microphone decodes to %.3f s, system audio to %.3f s, "
                "resident growth %.2f MB\n",
                seconds, micSeconds, sysSeconds, growth);
    state.counters["resident_growth_mb"] = growth;
    state.counters["microphone_decoded_s"] = micSeconds;
    state.counters["system_decoded_s"] = sysSeconds;
    state.counters["recorded_s"] = double(kFrames) / kRate;
    state.counters["wall_s"] = seconds;
}

} // namespace

// The longest the event loop waited while a two-track meeting started: the program's first
// start (the encoder module loaded, the files made and synced, both streams started), then
// later ones.
void startingATwoTrackMeeting(benchmark::State& state)
{
    TwoSpeechFeeds feeds;
    if (!feeds.isValid()) {
        state.SkipWithError("no speech feed (espeak-ng, sox, paplay)");
        return;
    }
    double first = -1;
    double later = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        PulseMeetingRecorder recorder;
        bool failed = false;
        const double waited = longestLoopWaitMs([&](std::function<void()> done) {
            recorder.start(folder.path(), true, [&failed, done](const MeetingRecorder::StartResult& result) {
                failed = !result;
                done();
            });
        });
        if (failed) {
            state.SkipWithError("the meeting recording did not begin (run through scripts/bench)");
            return;
        }
        if (first < 0)
            first = waited;
        else
            later = std::max(later, waited);
        bool stopped = false;
        recorder.stop([&](const QStringList&) { stopped = true; });
        waitFor([&] { return stopped; }, 30000);
    }
    std::printf("starting a two-track meeting: the event loop waited at most %.1f ms at the first start, "
                "%.1f ms at later ones\n",
                first, later);
}

BENCHMARK(speechAudioAgainstFfmpeg)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(recordingCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(startingATwoTrackMeeting)->Iterations(4)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(stoppingATwoTrackMeeting)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(threeHourMeetingResidentSize)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
