// CPU share of one core while the microphone is recorded into an AAC file with the meter
// read every 25 ms, as a dictation does.
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/PulseAudioCapture.h"
#include "tests/audio/AudioFixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

using namespace kestrelink::platform;

namespace {

// Records the fed microphone for ten seconds per iteration while polling the meter, and reports
// CPU time over wall time across all iterations. The feed is set up before a capture is opened;
// the recorder then takes ownership of the capture and is prepared, started, polled and stopped in
// that order. CPU is read for the whole process, so every thread of it counts, but child processes
// do not.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void recordingCpuShare(benchmark::State& state)
{
    QTemporaryDir dir;
    kestrelink::test::MicFeed feed(dir.path());
    if (!feed.isValid()) {
        state.SkipWithError("no speech feed (espeak-ng, sox, paplay)");
        return;
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        auto capture = std::make_unique<PulseAudioCapture>();
        if (!capture->open({})) {
            state.SkipWithError("no microphone (run through scripts/bench)");
            return;
        }
        AudioFileRecorder recorder(std::move(capture), dir.filePath(QStringLiteral("bench.m4a")));
        if (!recorder.prepare() || !recorder.record()) {
            state.SkipWithError("recording did not begin");
            return;
        }
        // Both clocks start once recording has begun, which keeps opening and preparing out of the
        // share.
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto end = wallStart + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            benchmark::DoNotOptimize(recorder.takePowers());
        }
        // Stopping lies inside the measured span, so its CPU and its time both count.
        recorder.stop();
        cpu += processCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    // The sums are divided, not the shares averaged: 0.4 s of CPU in 20 s gives 0.02. Several busy
    // threads could take it above 1.
    state.counters["cpu_share_of_one_core"] = cpu / wall;
}

} // namespace

BENCHMARK(recordingCpuShare)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
