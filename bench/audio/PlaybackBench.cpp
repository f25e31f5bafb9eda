// The library player on a two-hour meeting ("microphone.m4a" as the recorder writes it, and a
// "system.caf" of float samples), each figure against FFmpeg's command-line tools on the same
// files in the same run:
//   - load to ready (the packet count that gives the length) against `ffprobe -count_packets`;
//   - CPU per second of audio, both files mixed at 1.5×, against `ffmpeg` decoding, mixing and
//     `atempo`-ing them to null; also while really playing through PulseAudio;
//   - memory growth while the whole two hours are mixed;
//   - seek to sound: from a seek to the new audio heard at the output's monitor.
// The fixtures take a minute to make; KESTRELINK_BENCH_FIXTURES names a folder to keep them in.
#include "platform/audio/PlaybackComposition.h"
#include "platform/audio/PlaybackMixer.h"
#include "platform/audio/PulseAudioPlayback.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

using namespace kestrelink::platform;
using kestrelink::test::MonitorRecording;
using kestrelink::test::runFixtureTool;

namespace {

constexpr double kMeetingSeconds = 7200;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// The two hours: the microphone alternates 30 s of 440 Hz and 30 s of 880 Hz, so that a
// position can be told by ear; the system audio is a quiet hiss.
class Meeting {
public:
    static Meeting& get()
    {
        static Meeting meeting;
        return meeting;
    }
    bool isValid() const { return m_valid; }
    QString microphone() const { return m_dir.filePath(QStringLiteral("microphone.m4a")); }
    QString system() const { return m_dir.filePath(QStringLiteral("system.caf")); }
    QStringList files() const { return {microphone(), system()}; }

private:
    Meeting()
    {
        const QByteArray kept = qgetenv("KESTRELINK_BENCH_FIXTURES");
        m_dir = QDir(kept.isEmpty() ? m_temporary.path() : QString::fromLocal8Bit(kept));
        QDir().mkpath(m_dir.path());
        if (QFile::exists(microphone()) && QFile::exists(system())) {
            m_valid = true;
            return;
        }
        const QString minute = m_dir.filePath(QStringLiteral("minute.wav"));
        const QString hiss = m_dir.filePath(QStringLiteral("hiss.wav"));
        const QStringList quiet{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")};
        m_valid = runFixtureTool(QStringLiteral("ffmpeg"),
                                 quiet + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                     QStringLiteral("sine=frequency=440:sample_rate=44100:duration=30"),
                                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                     QStringLiteral("sine=frequency=880:sample_rate=44100:duration=30"),
                                                     QStringLiteral("-filter_complex"),
                                                     QStringLiteral("[0][1]concat=n=2:v=0:a=1,volume=2"), minute})
            && runFixtureTool(QStringLiteral("ffmpeg"),
                              quiet + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("anoisesrc=color=pink:amplitude=0.004:sample_rate=44100:duration=60"),
                                                  hiss})
            // As the recorder writes it: AAC in fragments of a second.
            && runFixtureTool(QStringLiteral("ffmpeg"),
                              quiet + QStringList{QStringLiteral("-stream_loop"), QStringLiteral("119"), QStringLiteral("-i"), minute,
                                                  QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                                  QStringLiteral("96k"), QStringLiteral("-movflags"),
                                                  QStringLiteral("empty_moov+default_base_moof"), QStringLiteral("-frag_duration"),
                                                  QStringLiteral("1000000"), microphone()})
            && runFixtureTool(QStringLiteral("ffmpeg"),
                              quiet + QStringList{QStringLiteral("-stream_loop"), QStringLiteral("119"), QStringLiteral("-i"), hiss,
                                                  QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), system()});
    }

    QTemporaryDir m_temporary;
    QDir m_dir;
    bool m_valid = false;
};

struct Cost {
    double wall = 0;
    double cpu = 0;
};

std::optional<Cost> commandCost(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(1'800'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return Cost{double(timer.nsecsElapsed()) / 1e9, childrenCpuSeconds() - cpuBefore};
}

// `ffmpeg` decoding both files, mixing them and stretching them to 1.5×, into nothing;
// `stretch` (from, seconds) picks a part of the media.
std::optional<Cost> commandLineMix(const Meeting& meeting, std::optional<std::pair<double, double>> stretch = {})
{
    QStringList arguments{QStringLiteral("-nostdin")};
    for (const QString& file : meeting.files()) {
        if (stretch)
            arguments << QStringLiteral("-ss") << QString::number(stretch->first) << QStringLiteral("-t")
                      << QString::number(stretch->second);
        arguments << QStringLiteral("-i") << file;
    }
    arguments << QStringLiteral("-filter_complex") << QStringLiteral("[0:a][1:a]amix=inputs=2,atempo=1.5")
              << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return commandCost(QStringLiteral("ffmpeg"), arguments);
}

void loadToReady(benchmark::State& state)
{
    const Meeting& meeting = Meeting::get();
    if (!meeting.isValid()) {
        state.SkipWithError("the two-hour meeting could not be made (ffmpeg)");
        return;
    }
    // Both measured with the files in the page cache.
    benchmark::DoNotOptimize(makePlaybackComposition(meeting.files()));
    Cost ours;
    Cost reference;
    int runs = 0;
    for (auto _ : state) {
        for (const QString& file : meeting.files()) {
            const auto probe = commandCost(QStringLiteral("ffprobe"),
                                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                            QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                                            QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"), file});
            if (!probe) {
                state.SkipWithError("ffprobe failed");
                return;
            }
            reference.wall += probe->wall;
            reference.cpu += probe->cpu;
        }
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const auto composition = makePlaybackComposition(meeting.files());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours.cpu += processCpuSeconds() - cpuStart;
        if (!composition || std::abs(composition->seconds() - kMeetingSeconds) > 1) {
            state.SkipWithError("the composition is not two hours long");
            return;
        }
        ours.wall += seconds;
        state.SetIterationTime(seconds);
        ++runs;
    }
    state.counters["load_to_ready_s"] = ours.wall / runs;
    state.counters["load_cpu_s"] = ours.cpu / runs;
    state.counters["ffprobe_count_packets_s"] = reference.wall / runs;
    state.counters["ffprobe_cpu_s"] = reference.cpu / runs;
    state.counters["ratio_to_ffprobe"] = ours.wall / reference.wall;
}

// The whole two hours through the player's mixer at 1.5×, as fast as it goes: CPU per second
// of audio, and what the memory does meanwhile.
void mixTwoHoursAtOnePointFive(benchmark::State& state)
{
    const Meeting& meeting = Meeting::get();
    const auto composition = makePlaybackComposition(meeting.files());
    if (!meeting.isValid() || !composition) {
        state.SkipWithError("no two-hour meeting");
        return;
    }
    for (auto _ : state) {
        const auto reference = commandLineMix(meeting);
        if (!reference) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        PlaybackMixer mixer(*composition);
        std::vector<float> out;
        mixer.start(0, 1.5);
        mixer.read(out, 2048);
        const double residentStart = residentMegabytes();
        double residentPeak = residentStart;
        const double cpuStart = threadCpuSeconds();
        size_t frames = 0;
        for (size_t reads = 0;; ++reads) {
            out.clear();
            if (!mixer.read(out, 2048))
                break;
            frames += out.size() / PlaybackMixer::channels;
            if (reads % 4096 == 0)
                residentPeak = std::max(residentPeak, residentMegabytes());
        }
        const double cpu = threadCpuSeconds() - cpuStart;
        const double mediaSeconds = double(frames) * 1.5 / mixer.sampleRate();
        state.SetIterationTime(cpu);
        state.counters["media_seconds"] = mediaSeconds;
        state.counters["cpu_ms_per_audio_second"] = cpu / mediaSeconds * 1000;
        state.counters["ffmpeg_cpu_ms_per_audio_second"] = reference->cpu / kMeetingSeconds * 1000;
        state.counters["ratio_to_ffmpeg"] = (cpu / mediaSeconds) / (reference->cpu / kMeetingSeconds);
        state.counters["resident_growth_MB"] = std::max(residentPeak, residentMegabytes()) - residentStart;
    }
}

// Really playing through the sound server at 1.5×: the process's CPU (the decoding thread,
// the stream's thread, the position read every 0.1 s) per second of audio, from 2 s after the
// start (the first seek and the stream's opening are the seek's cost) for 20 s. The reference
// is `ffmpeg` on ten minutes from the same place. Each is taken at its best of three runs:
// the machine's other load only ever adds.
void playAtOnePointFive(benchmark::State& state)
{
    const Meeting& meeting = Meeting::get();
    auto composition = makePlaybackComposition(meeting.files());
    if (!meeting.isValid() || !composition) {
        state.SkipWithError("no two-hour meeting");
        return;
    }
    const double from = 1800;
    const auto settle = std::chrono::seconds(2);
    const auto measured = std::chrono::seconds(20);
    const double referenceSeconds = 600;
    double best = 1e9;
    double bestReference = 1e9;
    double heardSeconds = 0;
    for (auto _ : state) {
        const auto reference = commandLineMix(meeting, std::pair{from, referenceSeconds});
        if (!reference) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        PulseAudioPlayback playback(*composition);
        playback.seek(from);
        playback.play(1.5);
        // The position is read as the player's clock reads it, on an idle event loop.
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { benchmark::DoNotOptimize(playback.currentTime()); });
        tick.start(100);
        QTimer::singleShot(settle, &loop, &QEventLoop::quit);
        loop.exec();
        const double heardBefore = playback.currentTime();
        const double cpuStart = processCpuSeconds();
        QTimer::singleShot(measured, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = processCpuSeconds() - cpuStart;
        const double heard = playback.currentTime() - heardBefore;
        playback.pause();
        if (heard < 20) {
            state.SkipWithError("nothing played (run through scripts/bench)");
            return;
        }
        state.SetIterationTime(cpu);
        heardSeconds = heard;
        best = std::min(best, cpu / heard);
        bestReference = std::min(bestReference, reference->cpu / referenceSeconds);
    }
    state.counters["audio_seconds_heard"] = heardSeconds;
    state.counters["cpu_ms_per_audio_second"] = best * 1000;
    state.counters["ffmpeg_cpu_ms_per_audio_second"] = bestReference * 1000;
    state.counters["ratio_to_ffmpeg"] = best / bestReference;
}

// When `frequency` (440 or 880 Hz) is first heard steadily in `samples`; the index of the
// first of its half waves.
std::optional<size_t> firstHeard(const std::vector<float>& samples, double frequency)
{
    const double halfWave = MonitorRecording::sampleRate / frequency / 2;
    size_t run = 0;
    size_t lastCrossing = 0;
    std::optional<size_t> runStart;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0))
            continue;
        const double length = double(i - lastCrossing);
        if (lastCrossing > 0 && std::abs(length - halfWave) < halfWave * 0.2) {
            if (run++ == 0)
                runStart = lastCrossing;
            if (run >= 6)
                return runStart;
        } else {
            run = 0;
        }
        lastCrossing = i;
    }
    return std::nullopt;
}

// From a seek during playback to the new audio: as rendered into the output's monitor, and
// as the stream's own timing says it is played.
void seekToSound(benchmark::State& state)
{
    const Meeting& meeting = Meeting::get();
    auto composition = makePlaybackComposition(meeting.files());
    MonitorRecording monitor;
    if (!meeting.isValid() || !composition || !monitor.isOpen()) {
        state.SkipWithError("no meeting or no monitor (run through scripts/bench)");
        return;
    }
    // Across the two hours, each into the other tone.
    const std::vector<std::pair<double, double>> seeks{{1545, 880}, {2830, 440}, {5450, 880}, {320, 440},
                                                       {7170, 880}, {4205, 440}, {3635, 880}, {10, 440}};
    std::vector<double> atMonitor;
    std::vector<double> byTiming;
    for (auto _ : state) {
        PulseAudioPlayback playback(*composition);
        playback.seek(605);
        playback.play(1.0);
        if (!kestrelink::test::waitUntil([&] { return monitor.hearsSound(); }, std::chrono::seconds(10))) {
            state.SkipWithError("nothing heard");
            return;
        }
        for (const auto& [target, frequency] : seeks) {
            kestrelink::test::spinEventLoop(std::chrono::milliseconds(600));
            const auto asked = std::chrono::steady_clock::now();
            playback.seek(target);
            std::optional<double> played;
            while (!played && std::chrono::steady_clock::now() - asked < std::chrono::seconds(1)) {
                if (playback.currentTime() > target + 0.001)
                    played = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count() - 1;
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
            kestrelink::test::spinEventLoop(std::chrono::milliseconds(500));
            const auto heard = firstHeard(monitor.since(asked), frequency);
            if (!heard || !played) {
                state.SkipWithError("the sought audio was not heard");
                return;
            }
            atMonitor.push_back(double(*heard) / MonitorRecording::sampleRate * 1000);
            byTiming.push_back(*played);
        }
        playback.pause();
    }
    std::sort(atMonitor.begin(), atMonitor.end());
    std::sort(byTiming.begin(), byTiming.end());
    state.counters["at_monitor_median_ms"] = atMonitor[atMonitor.size() / 2];
    state.counters["at_monitor_max_ms"] = atMonitor.back();
    state.counters["stream_timing_median_ms"] = byTiming[byTiming.size() / 2];
    state.counters["stream_timing_max_ms"] = byTiming.back();
}

} // namespace

BENCHMARK(loadToReady)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(mixTwoHoursAtOnePointFive)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(playAtOnePointFive)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(seekToSound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
