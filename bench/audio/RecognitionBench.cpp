// Real-time factor of on-device recognition: seconds of work per second of speech, on a
// minute of read speech (the packaged recordings, repeated), against the engine's own
// command-line decoder (pocketsphinx_continuous, same model) on the same file in the same run.
#include "platform/audio/AudioFileReader.h"
#include "platform/speech/OnDeviceFileRecognizer.h"
#include "platform/speech/SharedSpeechDecoder.h"
#include "tests/audio/AudioFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>

using namespace kestrelink::platform;

namespace {

// Builds a one-minute 16 kHz mono WAV from the test recordings, then has the command-line decoder
// and the in-process recognizer transcribe it in turn, summing wall and CPU seconds for each. The
// child's CPU comes from the accounting of finished children, our own from the calling thread's
// clock. One recognition outside the loop loads the shared decoder first, so the iterations
// measure recognition with the model in place. After the loop the event loop has to be turned
// before the decoder can be released, and resident memory is read around these stages.
QString minuteOfSpeech(const QTemporaryDir& dir)
{
    const QDir librivox(kestrelink::test::pocketsphinxTestData(QStringLiteral("librivox")));
    std::vector<int16_t> speech;
    const QStringList files = librivox.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    // Whole passes over the folder are appended until 60 × 16000 = 960,000 samples are reached. An
    // empty listing skips the loop, which could otherwise never end.
    while (!files.isEmpty() && speech.size() < size_t(60 * 16000)) {
        for (const QString& file : files) {
            auto samples = AudioFileReader::decodeAll(librivox.filePath(file), 16000, 1);
            if (samples)
                speech.insert(speech.end(), samples->begin(), samples->end());
        }
    }
    // The last pass usually overshoots, so the excess is cut: the real-time factors divide by
    // exactly 60 seconds. The minimum keeps a shorter vector from being padded with silence.
    speech.resize(std::min(speech.size(), size_t(60 * 16000)));
    const QString path = dir.filePath(QStringLiteral("minute.wav"));
    return kestrelink::test::writeWav(path, speech, 16000) ? path : QString();
}

struct Cost {
    double wall = 0;
    double cpu = 0;
};

// Counts only children that have ended and been waited for, so a difference between two readings
// covers a process only once it has finished.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // User and system time are added part by part; 3 s + 1 s and 600,000 µs + 700,000 µs give 4 +
    // 1.3 = 5.3 s.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident megabytes of this process.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field is the resident size in pages: 25,000 pages of 4096 bytes give 102.4 MB. A
    // file that can't be read or split gives 0.
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What the command-line decoder takes for `path`, model loading included; nothing when it
// fails or hears nothing.
std::optional<Cost> commandLineCost(const QString& decoder, const QString& path,
                                         const OnDeviceFileRecognizer::Model& model)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    // Read before the start, so that the difference holds just this child.
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    process.start(decoder, {QStringLiteral("-infile"), path, QStringLiteral("-hmm"), model.acousticModel,
                            QStringLiteral("-lm"), model.languageModel, QStringLiteral("-dict"),
                            model.dictionary, QStringLiteral("-dither"), QStringLiteral("yes"),
                            QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
    // Waiting also reaps the child, without which its CPU time would be missing from the second
    // reading. A program that can't start, or runs beyond ten minutes, ends here too.
    if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    // Taken before the output is looked at, so that checking the text isn't charged to the
    // decoder.
    const Cost cost{double(timer.nsecsElapsed()) / 1e9, childrenCpuSeconds() - cpuBefore};
    if (process.readAllStandardOutput().trimmed().isEmpty())
        return std::nullopt;
    return cost;
}

// Each iteration runs the command-line decoder and then ours, so that both meet the same load
// on the machine.
void recognitionRealTimeFactor(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = minuteOfSpeech(dir);
    const auto model = OnDeviceFileRecognizer::findModel(OnDeviceFileRecognizer::systemModelRoot(),
                                                         QLocale(QLocale::English, QLocale::UnitedStates));
    if (path.isEmpty() || !model) {
        state.SkipWithError("no test speech or no model");
        return;
    }
    const QString decoder = QStandardPaths::findExecutable(QStringLiteral("pocketsphinx_continuous"));
    if (decoder.isEmpty()) {
        state.SkipWithError("no command-line decoder (Debian package pocketsphinx)");
        return;
    }
    std::atomic<bool> cancelled{false};
    // Read before the first recognition, so the model's memory shows up as the difference to the
    // later figures.
    const double residentBefore = residentMegabytes();
    // Released as soon as the event loop runs again, after the last recognition.
    SharedSpeechDecoder::instance().setIdleRelease(std::chrono::milliseconds(0));
    // The first run also loads the model.
    const auto loadStart = std::chrono::steady_clock::now();
    // The result isn't checked here; a recognition that fails is caught inside the loop.
    benchmark::DoNotOptimize(OnDeviceFileRecognizer::recognizeFile(path, *model, cancelled));
    const double firstRun = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    Cost ours;
    Cost reference;
    int runs = 0;
    for (auto _ : state) {
        const std::optional<Cost> commandLine = commandLineCost(decoder, path, *model);
        if (!commandLine) {
            state.SkipWithError("the command-line decoder failed");
            return;
        }
        reference.wall += commandLine->wall;
        reference.cpu += commandLine->cpu;
        // This clock covers the calling thread alone; work done on other threads would show in the
        // wall time but not here.
        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const auto result = OnDeviceFileRecognizer::recognizeFile(path, *model, cancelled);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result || result->isEmpty()) {
            state.SkipWithError("the recognition failed");
            return;
        }
        ours.wall += seconds;
        ours.cpu += threadCpuSeconds() - cpuStart;
        // With manual timing this is the iteration's whole reported time, so the command-line run
        // before it is left out.
        state.SetIterationTime(seconds);
        ++runs;
    }
    // Must be read before events are processed below, since that is when the decoder may be
    // released.
    const double residentAfter = residentMegabytes();
    QElapsedTimer releasing;
    releasing.start();
    // The release needs a running event loop, and nothing else here turns one. After ten seconds
    // the wait is given up, and the last memory figure then still includes the decoder.
    while (SharedSpeechDecoder::instance().isLoaded() && releasing.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The decoder is shared by the whole process, so the shortened idle time must not outlast this
    // benchmark.
    SharedSpeechDecoder::instance().setIdleRelease(SharedSpeechDecoder::kDefaultIdleRelease);
    state.counters["resident_before_MB"] = residentBefore;
    state.counters["resident_after_recognitions_MB"] = residentAfter;
    state.counters["resident_after_release_MB"] = residentMegabytes();
    // Wall time is what a user waits; CPU time tells a loaded machine's noise apart.
    state.counters["real_time_factor"] = ours.wall / runs / 60.0;
    state.counters["cpu_real_time_factor"] = ours.cpu / runs / 60.0;
    state.counters["first_run_with_model_load_s"] = firstRun;
    // Average seconds per run over the 60 seconds of speech: 45 s in three runs give 45 / 3 / 60 =
    // 0.25.
    state.counters["command_line_real_time_factor"] = reference.wall / runs / 60.0;
    state.counters["command_line_cpu_real_time_factor"] = reference.cpu / runs / 60.0;
    // Both sums cover the same runs, so the count cancels out; above 1 means ours took longer.
    state.counters["ratio_to_command_line"] = ours.wall / reference.wall;
}

} // namespace

BENCHMARK(recognitionRealTimeFactor)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();

int main(int argc, char** argv)
{
    // Has to exist before the benchmarks run, as they process events while waiting for the
    // release.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
