// Dictation's costs:
// - captionRecognitionCpu: CPU time of the live-caption recognizer on a minute of read speech,
//   against the on-device file recognizer on the same minute in the same run (the reference:
//   captions may cost at most 1.25 times as much);
// - stopToPaste: from the stop of a take to the pasted text, with the providers answering at
//   once on 127.0.0.1; reported with the fixed waits (settle, the paste's activation) apart;
// - residentSizeOverFiftyDictations: fifty dictations in a row with captions and on-device
//   transcription, speech played into the rig's microphone; the resident size after the last
//   against after the first.
#include "app/capture/EventLoopTextCaptureClock.h"
#include "app/capture/RecognizerFileTranscriber.h"
#include "app/capture/TextCaptureService.h"
#include "app/dictation/DirectDictationController.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/speech/OnDeviceStreamingRecognizer.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/dictation/DictationFakes.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/textcapture/TextCaptureFakes.h"
#include "bench/support/ProcessMeasures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <unistd.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

using bench::processCpuSeconds;
using bench::residentMegabytes;

// The condition is tested before the time, so one that already holds returns true without handling
// any events. Between tests it runs this thread's event loop, which a plain sleep would stall. The
// limit is checked only between turns, so a slow handler can overrun it.
bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void spin(int milliseconds)
{
    // The condition never holds, so this lasts the full time while timers and queued signals are
    // still handled.
    waitFor([] { return false; }, milliseconds);
}

std::vector<int16_t> minuteOfSpeech()
{
    const QDir librivox(pocketsphinxTestData(QStringLiteral("librivox")));
    std::vector<int16_t> speech;
    const QStringList files = librivox.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    // Sixty seconds at 16 kHz are 960,000 samples. The files are taken in name order and repeated
    // from the first until there are enough, so each run gets the same minute.
    while (!files.isEmpty() && speech.size() < size_t(60 * 16000)) {
        for (const QString& file : files) {
            if (auto samples = platform::AudioFileReader::decodeAll(librivox.filePath(file), 16000, 1))
                speech.insert(speech.end(), samples->begin(), samples->end());
        }
    }
    // The `min` only lets the vector shrink. Without it, a missing set of files would become a
    // minute of zeros, and `captionRecognitionCpu` could not tell from an empty vector that there
    // is no speech.
    speech.resize(std::min(speech.size(), size_t(60 * 16000)));
    return speech;
}

// The installed decoder, counting what it has decoded so that the feed can keep step with it.
class CountingDecoder final : public platform::SpeechDecoderEngine {
public:
    // The two atomics are held by reference and belong to the benchmark iteration, so they must
    // outlive the recognizer that uses this decoder.
    CountingDecoder(std::unique_ptr<platform::SpeechDecoderEngine> decoder, std::atomic<size_t>& processed,
                    std::atomic<bool>& loaded)
        : m_decoder(std::move(decoder)), m_processed(processed), m_loaded(loaded)
    {
    }
    bool load(const QString& a, const QString& l, const QString& d) override
    {
        const bool ok = m_decoder->load(a, l, d);
        // Set after the load returns and whatever its result, because the benchmark waits on this
        // flag before it starts its clock.
        m_loaded = true;
        return ok;
    }
    bool startUtterance() override { return m_decoder->startUtterance(); }
    bool process(const int16_t* samples, size_t count) override
    {
        const bool ok = m_decoder->process(samples, count);
        // Added only after the decoder has returned, so the count means samples already worked
        // through, not merely received. It also rises when decoding reports failure, which keeps
        // the feed from waiting for samples that will not be tried again.
        m_processed += count;
        return ok;
    }
    void endUtterance() override { m_decoder->endUtterance(); }
    QString hypothesis() override { return m_decoder->hypothesis(); }
    bool inSpeech() override { return m_decoder->inSpeech(); }

private:
    std::unique_ptr<platform::SpeechDecoderEngine> m_decoder;
    std::atomic<size_t>& m_processed;
    std::atomic<bool>& m_loaded;
};

void captionRecognitionCpu(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::vector<int16_t> speech = minuteOfSpeech();
    const QString path = dir.filePath(QStringLiteral("minute.wav"));
    const auto model = platform::OnDeviceFileRecognizer::findModel(platform::OnDeviceFileRecognizer::systemModelRoot(),
                                                                   QLocale(QLocale::English, QLocale::UnitedStates));
    if (speech.empty() || !model || !writeWav(path, speech, 16000)) {
        state.SkipWithError("no test speech or no model");
        return;
    }
    std::vector<float> samples;
    // Maps the 16-bit range to -1.0 up to just under 1.0, so 16384 becomes 0.5. The captions are
    // fed these floats, while the file recognizer reads the same samples from the WAV file.
    for (const int16_t sample : speech)
        samples.push_back(sample / 32768.0f);

    std::atomic<bool> cancelled{false};
    // The file recognizer keeps its model loaded: a first run loads it outside the measure.
    platform::OnDeviceFileRecognizer::recognizeFile(path, *model, cancelled);
    double fileCpu = 0;
    double captionCpu = 0;
    int finals = 0;
    for (auto _ : state) {
        double started = processCpuSeconds();
        benchmark::DoNotOptimize(platform::OnDeviceFileRecognizer::recognizeFile(path, *model, cancelled));
        fileCpu += processCpuSeconds() - started;

        // Declared ahead of the recognizer so that they are destroyed after it; its decoder and
        // result handler write to them.
        std::atomic<size_t> processed{0};
        std::atomic<bool> loaded{false};
        std::atomic<int> ended{0};
        platform::OnDeviceStreamingRecognizer::Options options;
        options.model = *model;
        options.makeDecoder = [&]() -> std::unique_ptr<platform::SpeechDecoderEngine> {
            auto engine = platform::makeEngine<platform::SpeechDecoderEngine>();
            if (!engine)
                return nullptr;
            return std::make_unique<CountingDecoder>(std::move(*engine), processed, loaded);
        };
        platform::OnDeviceStreamingRecognizer recognizer(options);
        // Loading the model is kept out of the caption figure, as the first run above keeps it out
        // of the file recognizer's. The CPU clock is read again only once this wait is over.
        while (!loaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto handler = [&](const platform::StreamingRecognitionResult& result) {
            // An error ends a request just as a final result does, so both are counted and both
            // make the feed open a new request.
            if (result.isFinal || result.error)
                ++ended;
        };
        started = processCpuSeconds();
        auto request = recognizer.beginRequest(handler);
        int seenEnds = 0;
        // Each buffer is decoded before the next goes in; a request that ended is followed
        // by a new one, as the captions restart after every pause.
        for (size_t at = 0; at < samples.size(); at += 1024) {
            // At 16 kHz a buffer of 1024 samples is 64 ms of speech. A full minute makes 937 such
            // buffers and a last one of 512 samples, which the `min` keeps inside the vector.
            const size_t count = std::min<size_t>(1024, samples.size() - at);
            // Read before the append. Afterwards the decoder might already have counted part of
            // this buffer, and the target would then lie beyond what it can ever reach.
            const size_t target = processed + count;
            request->append(samples.data() + at, count);
            // The wait also stops when the request ends, since the rest of the buffer may then
            // never be decoded. Sleeping between looks keeps the waiting itself from adding much
            // to the CPU time being measured.
            while (processed < target && ended == seenEnds)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (ended != seenEnds) {
                // Takes over the current count, so that the next wait reacts only to endings after
                // this one. The buffer that was going in when the request ended is not sent again.
                seenEnds = ended;
                request = recognizer.beginRequest(handler);
            }
        }
        captionCpu += processCpuSeconds() - started;
        // Counts the endings the feed has acted on, errors included. Speech still open when the
        // samples run out is not among them.
        finals += seenEnds;
    }
    const double runs = double(state.iterations());
    state.counters["file_recognition_cpu_s"] = fileCpu / runs;
    state.counters["caption_recognition_cpu_s"] = captionCpu / runs;
    // The number of iterations cancels out here. With 30 s of CPU for captions and 25 s for the
    // file the ratio is 1.2, inside the 1.25 limit.
    state.counters["caption_to_file_ratio"] = captionCpu / fileCpu;
    state.counters["caption_utterances"] = finals / runs;
}

QByteArray claudeAnswer(const QString& text)
{
    // The text goes through the JSON writer so that quotes and line breaks in it are escaped. The
    // compact form matters too: a raw line break would cut the `data:` line short and spoil the
    // event, as events are separated by blank lines.
    const QJsonObject delta{{"type", "content_block_delta"}, {"index", 0},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}\n\n"
           "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\n"
           "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// The controller with a desktop that is all doubles except the clock, the AI layer (against
// a peer on 127.0.0.1) and the library.
struct Rig {
    // The order of the members is part of the design. Each is built after those it refers to and
    // destroyed before them, so the controller goes first, then the AI layer, while the store,
    // settings and text capture they point to still exist, and the temporary folder goes last.
    QTemporaryDir folder;
    UserDefaults defaults{QStringLiteral("bench"), folder.filePath(QStringLiteral("config"))};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    LibraryStore store{folder.filePath(QStringLiteral("Library"))};
    EventLoopTextCaptureClock clock;
    FakeFrontApplicationTracker front;
    FakeAccessibilityReader accessibility;
    FakeClipboard clipboard;
    FakeKeySynthesizer keys;
    TextCaptureService textCapture{{front, accessibility, clipboard, keys, clock}};
    FakeHttpServer peer;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    std::unique_ptr<AIServiceManager> ai;
    std::unique_ptr<DirectDictationController> controller;

    explicit Rig(std::unique_ptr<DictationMicrophone> microphone, bool captions)
    {
        front.front = makeApplication(4242, 0x100, QStringLiteral("Editor"));
        // Every cloud provider gets a key and, below, the same local base URL, so whichever one
        // the settings select, its requests go to the peer.
        for (AIProvider provider : AIProviders::cloudProviders())
            keychain.saveAPIKey(provider, QStringLiteral("key"));
        const QUrl base = peer.baseUrl();
        ai = std::make_unique<AIServiceManager>(keychain, client, SystemLanguageModel::systemDefault(),
                                                ProviderBaseURLs{base, base, base, base});
        peer.setHandler([](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
            // Transcription requests get a plain JSON answer and all other requests Claude's event
            // stream. That is why Claude is the selected provider below: another one's clean-up
            // request would get an answer in the wrong format.
            if (request.path.contains("audio/transcriptions"))
                return ScriptedResponse::text(200, R"({"text":"go forward ten meters"})");
            return ScriptedResponse::eventStream({claudeAnswer(QStringLiteral("Go forward ten meters."))});
        });
        settings.setSelectedProvider(AIProvider::claude);
        settings.setSelectedModel(QStringLiteral("claude-bench"));
        // The theme is the only thing `captions` changes: the live theme for the run that counts
        // live words, the notch theme for the timing run.
        settings.setRecordingTheme(captions ? RecordingTheme::live : RecordingTheme::notch);

        DirectDictationController::Dependencies d;
        // The controller receives plain pointers to the rig's members and does not own them; only
        // the microphone and the shared transcriber are handed over. The prewarm callback captures
        // `this`, so the rig must stay at the address where it was built.
        d.store = &store;
        d.settings = &settings;
        d.textCapture = &textCapture;
        d.frontApplications = &front;
        d.textModels = ai.get();
        d.cloudTranscriber = ai.get();
        d.onDeviceTranscriber = std::make_shared<RecognizerFileTranscriber>(
            platform::OnDeviceFileRecognizer::Options{{}, QLocale(QLocale::English, QLocale::UnitedStates)});
        d.prewarm = [this](AIProvider provider) { return ai->prewarm(provider); };
        d.microphone = std::move(microphone);
        d.livePreview = LiveDictationPreview::Backends::desktop();
        DirectDictationController::Timings timings;
        // Shortens the time the completed state is shown, so that the waits for idle between takes
        // are brief. It does not affect the stop-to-paste time, which is read as soon as the
        // completed state is seen.
        timings.completedDisplay = std::chrono::milliseconds(10);
        controller = std::make_unique<DirectDictationController>(std::move(d), timings);
    }
    DictationState::Kind kind() const { return controller->state().kind; }
    // An error counts as an end too, so waiting on this does not run to its time limit after a
    // failed dictation. Callers check `kind()` afterwards to tell the two apart.
    bool ended() const { return kind() == DictationState::Kind::completed || kind() == DictationState::Kind::error; }
};

void stopToPaste(benchmark::State& state)
{
    auto owned = std::make_unique<FakeMicrophone>();
    // The rig takes ownership of the microphone, so this pointer is kept for answering its start
    // requests and is valid only as long as the rig's controller.
    FakeMicrophone* microphone = owned.get();
    Rig rig(std::move(owned), false);
    rig.settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
    rig.settings.setDictationCleanupEnabled(true);
    double total = 0;
    int failures = 0;
    for (auto _ : state) {
        rig.controller->toggle();
        // The fake microphone starts only when told to, so the recording state is reached through
        // this call and not through the toggle alone.
        microphone->answerStart();
        if (!waitFor([&] { return rig.kind() == DictationState::Kind::recording; }, 5000)) {
            state.SkipWithError("no recording");
            return;
        }
        QElapsedTimer timer;
        // Started just before the second toggle, which stops the take, so the start-up and the
        // recording are left out.
        timer.start();
        rig.controller->toggle();
        if (!waitFor([&] { return rig.ended(); }, 20000) || rig.kind() != DictationState::Kind::completed)
            ++failures;
        total += double(timer.nsecsElapsed()) / 1e6;
        // The same toggle starts and stops a take, so the next iteration must find the controller
        // idle again.
        waitFor([&] { return rig.kind() == DictationState::Kind::idle; }, 5000);
    }
    const double runs = double(state.iterations());
    const TextCaptureService::Timings pasteTimings;
    state.counters["stop_to_paste_ms"] = total / runs;
    // The settle time is written here as a number, while the activation time is read from the
    // service's default timings. A change to the settle wait must be repeated here and in the
    // subtraction below. With a mean of 400 ms and an activation of 100 ms, 180 ms remain beyond
    // the fixed waits.
    state.counters["settle_ms"] = 120;
    state.counters["paste_activation_ms"] = double(pasteTimings.activationBeforePaste.count());
    state.counters["beyond_fixed_waits_ms"] = total / runs - 120 - double(pasteTimings.activationBeforePaste.count());
    state.counters["failures"] = failures;
}

void residentSizeOverFiftyDictations(benchmark::State& state)
{
    QTemporaryDir work;
    MicFeed feed(work.path());
    // Live captions need sound that really arrives, so the run is skipped unless the played speech
    // can be heard back.
    if (!feed.isValid() || !feed.waitUntilHeard()) {
        state.SkipWithError("no sound server");
        return;
    }
    Rig rig(std::make_unique<RecorderMicrophone>(), true);
    rig.settings.setSelectedDictationModel(QStringLiteral("apple-on-device"));
    rig.settings.setDictationCleanupEnabled(false);
    double afterFirst = 0;
    double peak = 0;
    int completed = 0;
    int withCaptions = 0;
    for (auto _ : state) {
        for (int dictation = 0; dictation < 50; ++dictation) {
            rig.controller->toggle();
            if (!waitFor([&] { return rig.kind() == DictationState::Kind::recording; }, 10000)) {
                state.SkipWithError("no recording");
                return;
            }
            // The result is ignored on purpose: a dictation without a word after 2.5 s still goes
            // on, and the check before the stop records whether captions came in the end.
            waitFor([&] { return !rig.controller->liveText().isEmpty(); }, 2500);
            // Records for another 1.5 s with the event loop running, so that captions keep
            // arriving.
            spin(1500);
            withCaptions += rig.controller->liveText().isEmpty() ? 0 : 1;
            rig.controller->toggle();
            waitFor([&] { return rig.ended(); }, 60000);
            completed += rig.kind() == DictationState::Kind::completed ? 1 : 0;
            if (rig.kind() == DictationState::Kind::error)
                rig.controller->cancel();
            waitFor([&] { return rig.kind() == DictationState::Kind::idle; }, 5000);
            // The caption recognizer frees its model on its own thread.
            spin(500);
            const double resident = residentMegabytes();
            if (dictation == 0)
                afterFirst = resident;
            // The highest of the readings taken between dictations. Memory used only while one is
            // running does not show up here.
            peak = std::max(peak, resident);
        }
    }
    const double last = residentMegabytes();
    state.counters["resident_after_first_mb"] = afterFirst;
    state.counters["resident_after_fiftieth_mb"] = last;
    // With 410 MB after the first dictation and 418 MB after the last, the growth is 8 MB.
    state.counters["growth_mb"] = last - afterFirst;
    state.counters["peak_between_mb"] = peak;
    state.counters["completed"] = completed;
    state.counters["with_live_words"] = withCaptions;
}

} // namespace

BENCHMARK(captionRecognitionCpu)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
// The counters carry the result here. The benchmark's own time per iteration also covers starting
// the take and waiting for idle.
BENCHMARK(stopToPaste)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is already fifty dictations, and the counters rely on that: a second one would
// overwrite the first reading and let `completed` and `with_live_words` run up to 100.
BENCHMARK(residentSizeOverFiftyDictations)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Must exist before any benchmark runs, since the waits drive its event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
