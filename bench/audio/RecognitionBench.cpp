// Real-time factor of on-device recognition: seconds of work per second of speech, on a
// minute of read speech (the packaged recordings, repeated).
#include "platform/audio/AudioFileReader.h"
#include "platform/speech/OnDeviceFileRecognizer.h"
#include "tests/audio/AudioFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace kestrelink::platform;

namespace {

QString minuteOfSpeech(const QTemporaryDir& dir)
{
    const QDir librivox(kestrelink::test::pocketsphinxTestData(QStringLiteral("librivox")));
    std::vector<int16_t> speech;
    const QStringList files = librivox.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    while (!files.isEmpty() && speech.size() < size_t(60 * 16000)) {
        for (const QString& file : files) {
            auto samples = AudioFileReader::decodeAll(librivox.filePath(file), 16000, 1);
            if (samples)
                speech.insert(speech.end(), samples->begin(), samples->end());
        }
    }
    speech.resize(std::min(speech.size(), size_t(60 * 16000)));
    const QString path = dir.filePath(QStringLiteral("minute.wav"));
    return kestrelink::test::writeWav(path, speech, 16000) ? path : QString();
}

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
    std::atomic<bool> cancelled{false};
    // The first run also loads the model.
    const auto loadStart = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(OnDeviceFileRecognizer::recognizeFile(path, *model, cancelled));
    const double firstRun = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    double busy = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(OnDeviceFileRecognizer::recognizeFile(path, *model, cancelled));
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.counters["real_time_factor"] = busy / runs / 60.0;
    state.counters["first_run_with_model_load_s"] = firstRun;
}

} // namespace

BENCHMARK(recognitionRealTimeFactor)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
