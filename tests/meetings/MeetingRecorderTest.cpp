#include "app/meetings/MeetingCoordinator.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/audio/SpeechAudio.h"
#include "tests/meetings/ScriptedCapture.h"
#include "tests/support/TestHelpers.h"
#include "tests/library/LibraryFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <numbers>
#include <optional>
#include <vector>

using namespace kestrelink;
using namespace std::chrono_literals;
using platform::AudioCaptureError;
using platform::AudioFileReader;
using platform::PulseMeetingRecorder;
using test::CaptureScript;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 44100;

// A recorder whose microphone and system audio are the scripts' captures, on `clock`.
std::unique_ptr<PulseMeetingRecorder> scriptedRecorder(std::shared_ptr<CaptureScript> microphone,
                                                       std::shared_ptr<CaptureScript> system,
                                                       std::function<Clock::time_point()> clock = {})
{
    PulseMeetingRecorder::Options options;
    auto made = std::make_shared<int>(0);
    options.makeCapture = [microphone, system, made]() -> std::unique_ptr<platform::AudioCapture> {
        return std::make_unique<test::ScriptedCapture>((*made)++ == 0 ? microphone : system);
    };
    // A source of its own: the default output's follower is the sound server's.
    options.systemAudioSource = QStringLiteral("scripted_output.monitor");
    options.clock = std::move(clock);
    return std::make_unique<PulseMeetingRecorder>(options);
}

// Where a track first gets loud after `from` seconds, in seconds; none when it never does.
std::optional<double> onset(const std::vector<int16_t>& samples, int rate, double from)
{
    for (auto i = size_t(from * rate); i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > 3000)
            return double(i) / rate;
    }
    return std::nullopt;
}

class MeetingRecorderTest : public test::XdgTest {
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.path(); }
};

// A start whose sound server does not answer (a cork that never comes back, a stream that
// never gets ready) keeps the interface thread free while it waits, and ends in the failed
// start the user sees: the entry failed with the reason, nothing recording, every capture
// closed.
TEST_F(MeetingRecorderTest, StartThatTheServerDoesNotAnswerKeepsTheWindowResponsive)
{
    enum class Held { microphoneOpen, microphoneStart, systemStart };
    struct Case {
        const char* name;
        Held held;
        QString message;
    };
    const std::vector<Case> cases = {
        {"microphone stream never ready", Held::microphoneOpen, PulseMeetingRecorder::microphoneDidNotStart},
        {"microphone cork unanswered", Held::microphoneStart, PulseMeetingRecorder::microphoneDidNotStart},
        {"system audio cork unanswered", Held::systemStart, PulseMeetingRecorder::systemAudioStreamFailed},
    };
    LibraryStore store(QDir(folder()).filePath(QStringLiteral("Library")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto microphone = std::make_shared<CaptureScript>();
        auto system = std::make_shared<CaptureScript>();
        auto gate = std::make_shared<test::Gate>();
        CaptureScript& held = c.held == Held::systemStart ? *system : *microphone;
        if (c.held == Held::microphoneOpen) {
            held.holdOpen = gate;
            held.openResult = std::unexpected(AudioCaptureError::serverUnavailable);
        } else {
            held.holdStart = gate;
            held.startResult = false;
        }
        MeetingCoordinator coordinator(store, scriptedRecorder(microphone, system));
        bool done = false;
        coordinator.start(true, {}, [&] { done = true; });
        EXPECT_TRUE(coordinator.isStarting());
        ASSERT_TRUE(test::waitUntil([&] { return held.inCall.load(); }, 30s));

        // The event loop turns while the server keeps the start waiting.
        bool turned = false;
        QTimer::singleShot(10ms, [&] { turned = true; });
        EXPECT_TRUE(test::waitUntil([&] { return turned; }, 30s));
        EXPECT_TRUE(held.inCall) << "the wait was over before the loop turned";
        EXPECT_TRUE(coordinator.isStarting());
        EXPECT_FALSE(done);

        gate->open();
        ASSERT_TRUE(test::waitUntil([&] { return done; }, 30s));
        EXPECT_FALSE(microphone->calledOnMainThread);
        EXPECT_FALSE(system->calledOnMainThread);
        EXPECT_FALSE(coordinator.isStarting());
        EXPECT_FALSE(coordinator.recordingID());
        EXPECT_EQ(coordinator.error(), c.message);
        ASSERT_FALSE(store.entries().isEmpty());
        EXPECT_EQ(store.entries().first().status, LibraryEntry::Status::failed);
        EXPECT_EQ(store.entries().first().error, c.message);
        EXPECT_TRUE(test::waitUntil([&] { return microphone->closed && (system->closed || !system->inCall); }, 30s));
        EXPECT_FALSE(microphone->started && !microphone->closed) << "the microphone kept recording";
        EXPECT_FALSE(system->started && !system->closed) << "the system audio kept recording";
        EXPECT_TRUE(store.entries().first().audioFiles.isEmpty()) << "a recording that never ran lists no audio";
    }
}

// A stop names the files the recording holds: "system.caf" is made with the first buffer of
// system audio, so a meeting stopped before one arrived (quit while its capture was still
// getting ready) has the microphone's alone, and its entry lists only that.
TEST_F(MeetingRecorderTest, StopNamesOnlyTheFilesThatWereMade)
{
    struct Case {
        const char* name;
        bool systemDelivers;
        bool asTheProgramEnds;
        QStringList files;
    };
    const QString microphoneFile = QStringLiteral("microphone.m4a");
    const QString systemFile = QStringLiteral("system.caf");
    const std::vector<Case> cases = {
        {"both tracks delivered, stopped", true, false, {microphoneFile, systemFile}},
        {"both tracks delivered, the program ends", true, true, {microphoneFile, systemFile}},
        {"no system audio yet, stopped", false, false, {microphoneFile}},
        {"no system audio yet, the program ends", false, true, {microphoneFile}},
    };
    LibraryStore store(QDir(folder()).filePath(QStringLiteral("Library")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto microphone = std::make_shared<CaptureScript>();
        auto system = std::make_shared<CaptureScript>();
        MeetingCoordinator coordinator(store, scriptedRecorder(microphone, system));
        bool started = false;
        coordinator.start(true, {}, [&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));
        ASSERT_TRUE(coordinator.recordingID()) << coordinator.error().value_or(QString()).toStdString();
        const QUuid id = *coordinator.recordingID();
        EXPECT_EQ(test::entryOf(store, id).value_or(LibraryEntry{}).audioFiles, (QStringList{microphoneFile, systemFile}))
            << "while it records, both tracks are expected";

        const std::vector<float> buffer(size_t(kRate / 50), 0.25f);
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < 10; ++i) {
            microphone->deliver(buffer.data(), buffer.size(), now);
            if (c.systemDelivers)
                system->deliver(buffer.data(), buffer.size(), now);
        }
        if (c.asTheProgramEnds) {
            coordinator.handleAppTermination();
        } else {
            bool stopped = false;
            coordinator.stop(false, [&] { stopped = true; });
            ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));
        }
        const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
        EXPECT_EQ(entry.status, LibraryEntry::Status::saved);
        EXPECT_EQ(entry.audioFiles, c.files);
        const QDir saved(store.folderPath(id));
        for (const QString& name : {microphoneFile, systemFile})
            EXPECT_EQ(QFileInfo::exists(saved.filePath(name)), c.files.contains(name)) << name.toStdString();
    }
}

// Both tracks count from one origin: a capture whose first audio arrives late, at the start
// or after a resume, gets silence for what it did not deliver, so that a phrase heard by both
// lands at the same place in both files, where it was said, and both files last as long as
// the recording did, pauses left out. The speech the transcript is made from follows.
TEST_F(MeetingRecorderTest, BothTracksPlacePhrasesByTimeHoweverLateTheirAudioArrives)
{
    struct Pause {
        double at;
        double length;
        // The microphone's first audio after the resume arrives this late.
        double microphoneLate;
    };
    struct Case {
        const char* name;
        double microphoneFrom;
        double systemFrom;
        std::optional<Pause> pause;
        double stopAt;
    };
    const std::vector<Case> cases = {
        {"both in time", 0, 0, std::nullopt, 2.6},
        {"microphone a third of a second late", 0.34, 0, std::nullopt, 2.6},
        {"microphone most of a second late", 0.9, 0, std::nullopt, 2.6},
        {"system audio late", 0, 0.5, std::nullopt, 2.6},
        {"microphone late after a resume", 0, 0, Pause{1.8, 1.0, 0.4}, 4.4},
        {"late at the start and after a resume", 0.3, 0.2, Pause{2.0, 0.6, 0.7}, 4.6},
    };
    constexpr double step = 0.02;
    constexpr double phraseLength = 0.4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString recording = QDir(folder()).filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        ASSERT_TRUE(QDir().mkpath(recording));
        const Clock::time_point t0 = Clock::now();
        auto elapsed = std::make_shared<std::atomic<double>>(0.0);
        auto at = [t0](double seconds) {
            return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        auto microphone = std::make_shared<CaptureScript>();
        auto system = std::make_shared<CaptureScript>();
        auto recorder = scriptedRecorder(microphone, system, [elapsed, at] { return at(elapsed->load()); });
        bool started = false;
        recorder->start(recording, true, [&](const auto& result) {
            EXPECT_TRUE(result);
            started = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));

        // Said where both hear it: once before any pause, once after the resume, when the
        // late microphone delivers again. In the files' time, the second is earlier by the pause.
        std::vector<std::pair<double, double>> phrases{{1.2, 1.2}};
        if (c.pause) {
            const double said = c.pause->at + c.pause->length + c.pause->microphoneLate + 0.3;
            phrases.emplace_back(said, said - c.pause->length);
        }
        auto sound = [&](double time) {
            for (const auto& [said, _] : phrases) {
                if (time >= said && time < said + phraseLength)
                    return float(0.5 * std::sin(2 * std::numbers::pi * 440 * (time - said)));
            }
            return 0.0f;
        };
        const auto frames = size_t(std::lround(step * kRate));
        std::vector<float> buffer(frames);
        for (int k = 1; k * step <= c.stopAt + 1e-9; ++k) {
            const double now = k * step;
            const double from = now - step;
            elapsed->store(now);
            for (size_t i = 0; i < frames; ++i)
                buffer[i] = sound(from + double(i) / kRate);
            const bool resumedLate = c.pause && from >= c.pause->at + c.pause->length
                && from < c.pause->at + c.pause->length + c.pause->microphoneLate;
            // Each buffer arrives at its end, stamped with its first frame's time.
            if (from >= c.microphoneFrom - 1e-9 && !resumedLate)
                microphone->deliver(buffer.data(), frames, at(from));
            if (from >= c.systemFrom - 1e-9)
                system->deliver(buffer.data(), frames, at(from));
            if (c.pause && std::abs(now - c.pause->at) < 1e-9)
                recorder->pause();
            if (c.pause && std::abs(now - (c.pause->at + c.pause->length)) < 1e-9)
                ASSERT_TRUE(recorder->resume());
        }
        std::optional<QStringList> stopped;
        recorder->stop([&](const QStringList& files) { stopped = files; });
        ASSERT_TRUE(test::waitUntil([&] { return stopped.has_value(); }, 30s));
        EXPECT_EQ(*stopped, (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}));

        const QDir files(recording);
        const auto mic = AudioFileReader::decodeAll(files.filePath(QStringLiteral("microphone.m4a")), 16000, 1);
        const auto sys = AudioFileReader::decodeAll(files.filePath(QStringLiteral("system.caf")), 16000, 1);
        ASSERT_TRUE(mic && sys);
        const double recorded = c.stopAt - (c.pause ? c.pause->length : 0);
        EXPECT_NEAR(double(mic->size()) / 16000, recorded, 0.05);
        EXPECT_NEAR(double(sys->size()) / 16000, recorded, 0.05);
        EXPECT_NEAR(double(mic->size()) / 16000, double(sys->size()) / 16000, 0.05);

        const QString speech = files.filePath(platform::SpeechAudio::fileName);
        ASSERT_TRUE(platform::prepareSpeechAudio({files.filePath(QStringLiteral("microphone.m4a")),
                                                  files.filePath(QStringLiteral("system.caf"))},
                                                 speech));
        const auto mixed = AudioFileReader::decodeAll(speech, 16000, 1);
        ASSERT_TRUE(mixed);
        double searchFrom = 0;
        for (const auto& [said, placed] : phrases) {
            SCOPED_TRACE(said);
            const auto inMicrophone = onset(*mic, 16000, searchFrom);
            const auto inSystem = onset(*sys, 16000, searchFrom);
            const auto inSpeech = onset(*mixed, 16000, searchFrom);
            ASSERT_TRUE(inMicrophone && inSystem && inSpeech);
            std::printf("%s: said at %.3f s, placed at %.3f s: microphone %.3f s, system %.3f s, speech %.3f s\n",
                        c.name, said, placed, *inMicrophone, *inSystem, *inSpeech);
            EXPECT_NEAR(*inMicrophone, *inSystem, 0.05);
            EXPECT_NEAR(*inMicrophone, placed, 0.05);
            EXPECT_NEAR(*inSystem, placed, 0.05);
            EXPECT_NEAR(*inSpeech, placed, 0.05);
            searchFrom = placed + phraseLength + 0.1;
        }
    }
}

// Each stream is placed by the sound server's own account of how old its audio is, at the
// start and again after a resume: a phrase both hear lands at the same place in both files
// and in the speech mixed from them, where it was said, whichever stream the server hands
// over 100 ms later, and also when both streams lost what was captured during the pause, so
// that counting their frames no longer places them. What was captured up to the pause stays
// in both files however late it arrives, and both files last as long as the recording did,
// the pause left out.
TEST_F(MeetingRecorderTest, EachTrackIsPlacedByItsStreamsLatencyAtTheStartAndAfterAResume)
{
    struct Latencies {
        double microphone;
        double system;
    };
    struct Case {
        const char* name;
        Latencies start;
        Latencies resumed;
        bool pauseLosesAudio;
    };
    const std::vector<Case> cases = {
        {"microphone 100 ms behind", {0.1, 0}, {0.1, 0}, false},
        {"system audio 100 ms behind", {0, 0.1}, {0, 0.1}, false},
        {"latencies swap across a pause that loses audio", {0.1, 0}, {0, 0.1}, true},
        {"both behind at the start, neither after a pause that loses audio", {0.1, 0.1}, {0, 0}, true},
    };
    constexpr double step = 0.02;
    constexpr double pauseAt = 2.0;
    constexpr double resumeAt = 3.0;
    constexpr double stopAt = 4.4;
    constexpr double recorded = stopAt - (resumeAt - pauseAt);
    struct Phrase {
        double said;
        double length;
    };
    // Within the first half second of the recording and of the resume, before the server is
    // asked again as the streams run; and one that ends as the pause begins.
    const std::vector<Phrase> phrases = {{0.25, 0.3}, {1.2, 0.3}, {pauseAt - 0.2, 0.2}, {resumeAt + 0.3, 0.3}};
    const auto placedAt = [](double said) { return said < pauseAt ? said : said - (resumeAt - pauseAt); };
    const auto sound = [&](double time) {
        for (const Phrase& phrase : phrases) {
            if (time >= phrase.said - 1e-9 && time < phrase.said + phrase.length - 1e-9)
                return float(0.5 * std::sin(2 * std::numbers::pi * 440 * (time - phrase.said)));
        }
        return 0.0f;
    };
    // On a step of the server's schedule of accounts, so that where they fall is the same
    // in every run.
    const Clock::time_point t0 = Clock::time_point(std::chrono::hours(5));
    const auto at = [t0](double seconds) {
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const auto frames = size_t(std::lround(step * kRate));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString recording = QDir(folder()).filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        ASSERT_TRUE(QDir().mkpath(recording));
        auto elapsed = std::make_shared<std::atomic<double>>(0.0);
        auto microphone = std::make_shared<CaptureScript>();
        auto system = std::make_shared<CaptureScript>();
        auto recorder = scriptedRecorder(microphone, system, [elapsed, at] { return at(elapsed->load()); });
        bool started = false;
        recorder->start(recording, true, [&](const auto& result) {
            EXPECT_TRUE(result);
            started = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));

        struct Stream {
            std::shared_ptr<CaptureScript> script;
            double before;
            double after;
            // Buffers captured and not yet handed over: when each was captured, and its audio.
            std::deque<std::pair<double, std::vector<float>>> pending;
        };
        std::vector<Stream> streams = {{microphone, c.start.microphone, c.resumed.microphone, {}},
                                       {system, c.start.system, c.resumed.system, {}}};
        for (int k = 1; k * step <= stopAt + 1e-9; ++k) {
            const double now = k * step;
            const double from = now - step;
            elapsed->store(now);
            std::vector<float> buffer(frames);
            for (size_t i = 0; i < frames; ++i)
                buffer[i] = sound(from + double(i) / kRate);
            for (Stream& stream : streams) {
                if (!(c.pauseLosesAudio && from >= pauseAt - 1e-9 && from < resumeAt - 1e-9))
                    stream.pending.emplace_back(from, buffer);
                // A buffer is handed over once it is whole and the stream's latency has passed.
                while (!stream.pending.empty()) {
                    const double captured = stream.pending.front().first;
                    const double latency = captured < resumeAt - 1e-9 ? stream.before : stream.after;
                    if (captured + step + latency > now + 1e-9)
                        break;
                    stream.script->deliverRead(stream.pending.front().second.data(), frames, at(now),
                                               at(now) - at(captured));
                    stream.pending.pop_front();
                }
            }
            if (std::abs(now - pauseAt) < 1e-9)
                recorder->pause();
            if (std::abs(now - resumeAt) < 1e-9)
                ASSERT_TRUE(recorder->resume());
        }
        bool stopped = false;
        recorder->stop([&](const QStringList&) { stopped = true; });
        ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));
        // The resume asked both streams for a fresh account.
        EXPECT_EQ(microphone->retimes, 1);
        EXPECT_EQ(system->retimes, 1);

        const QDir files(recording);
        const auto mic = AudioFileReader::decodeAll(files.filePath(QStringLiteral("microphone.m4a")), 16000, 1);
        const auto sys = AudioFileReader::decodeAll(files.filePath(QStringLiteral("system.caf")), 16000, 1);
        ASSERT_TRUE(mic && sys);
        EXPECT_NEAR(double(mic->size()) / 16000, recorded, 0.05);
        EXPECT_NEAR(double(sys->size()) / 16000, recorded, 0.05);
        const QString speech = files.filePath(platform::SpeechAudio::fileName);
        ASSERT_TRUE(platform::prepareSpeechAudio({files.filePath(QStringLiteral("microphone.m4a")),
                                                  files.filePath(QStringLiteral("system.caf"))},
                                                 speech));
        const auto mixed = AudioFileReader::decodeAll(speech, 16000, 1);
        ASSERT_TRUE(mixed);

        double searchFrom = 0;
        for (const Phrase& phrase : phrases) {
            SCOPED_TRACE(phrase.said);
            const double placed = placedAt(phrase.said);
            const auto inMicrophone = onset(*mic, 16000, searchFrom);
            const auto inSystem = onset(*sys, 16000, searchFrom);
            const auto inSpeech = onset(*mixed, 16000, searchFrom);
            ASSERT_TRUE(inMicrophone && inSystem && inSpeech);
            std::printf("%s: said at %.3f s, placed at %.3f s: microphone %.3f s, system %.3f s, speech %.3f s\n",
                        c.name, phrase.said, placed, *inMicrophone, *inSystem, *inSpeech);
            EXPECT_NEAR(*inMicrophone, *inSystem, 0.02);
            EXPECT_NEAR(*inMicrophone, placed, 0.02);
            EXPECT_NEAR(*inSystem, placed, 0.02);
            EXPECT_NEAR(*inSpeech, placed, 0.02);
            searchFrom = placed + phrase.length + 0.05;
        }
        // The phrase that ended as the pause began is there to its end in both.
        const auto loudness = [](const std::vector<int16_t>& samples, double from, double to) {
            double sum = 0;
            const auto first = size_t(from * 16000);
            const auto last = std::min(samples.size(), size_t(to * 16000));
            for (size_t i = first; i < last; ++i)
                sum += double(samples[i]) * samples[i];
            return last > first ? std::sqrt(sum / double(last - first)) : 0.0;
        };
        EXPECT_GT(loudness(*mic, pauseAt - 0.08, pauseAt - 0.02), 5000) << "the microphone lost what came before the pause";
        EXPECT_GT(loudness(*sys, pauseAt - 0.08, pauseAt - 0.02), 5000) << "the system audio lost what came before the pause";
    }
}

} // namespace

namespace {

// How far `other` lags `reference` around `at` seconds of tracks decoded at `rate`: the lag
// within 60 ms that lines up a tenth of a second there best.
double lagAround(const std::vector<int16_t>& reference, const std::vector<int16_t>& other, int rate, double at)
{
    const auto from = size_t(at * rate);
    const size_t to = std::min(reference.size(), from + size_t(rate / 10));
    const auto reach = int64_t(0.06 * rate);
    double best = -1;
    int64_t bestLag = 0;
    for (int64_t lag = -reach; lag <= reach; ++lag) {
        double product = 0;
        for (size_t i = from; i < to; ++i) {
            const int64_t j = int64_t(i) + lag;
            if (j >= 0 && j < int64_t(other.size()))
                product += double(reference[i]) * other[size_t(j)];
        }
        if (product > best) {
            best = product;
            bestLag = lag;
        }
    }
    return double(bestLag) / rate;
}

// The longest run of near-silent samples from `from` to `to` seconds: a sweep at half scale
// passes zero within a sample.
double longestSilence(const std::vector<int16_t>& samples, int rate, double from, double to)
{
    size_t longest = 0;
    size_t run = 0;
    for (auto i = size_t(from * rate); i < std::min(samples.size(), size_t(to * rate)); ++i) {
        run = std::abs(int(samples[i])) < 600 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / rate;
}

} // namespace

// A continuous sweep heard by both streams, one of which loses 40 ms of it on its way two
// seconds in: its accounts bear the loss out and the track is brought back in step with the
// other by playing its audio a little faster, without a hole in either file, as long as the
// sound goes on.
TEST_F(MeetingRecorderTest, AStreamThatLostAudioComesBackInStepWithoutAHole)
{
    constexpr double step = 0.02;
    constexpr double lostAt = 2.0;
    constexpr double lost = 0.04;
    // Borne out three seconds after the loss, made up over four more.
    constexpr double stopAt = 11.0;
    const auto sound = [](double time) {
        const double within = std::fmod(time, 0.5);
        // The phase of a sweep from 300 to 3300 Hz over each half second, whole periods apart.
        const double cycles = std::floor(time / 0.5) * 900 + 300 * within + 3000 * within * within;
        return float(0.5 * std::sin(2 * std::numbers::pi * cycles));
    };
    const Clock::time_point t0 = Clock::time_point(std::chrono::hours(5));
    const auto at = [t0](double seconds) {
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    auto elapsed = std::make_shared<std::atomic<double>>(0.0);
    auto microphone = std::make_shared<CaptureScript>();
    auto system = std::make_shared<CaptureScript>();
    auto recorder = scriptedRecorder(microphone, system, [elapsed, at] { return at(elapsed->load()); });
    bool started = false;
    recorder->start(folder(), true, [&](const auto& result) {
        EXPECT_TRUE(result);
        started = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return started; }, 30s));

    struct Stream {
        std::shared_ptr<CaptureScript> script;
        double lost;
        // Seconds of audio delivered so far, by their count.
        double counted = 0;
    };
    std::vector<Stream> streams = {{microphone, 0}, {system, lost}};
    const auto frames = size_t(std::lround(step * kRate));
    std::vector<float> buffer(frames);
    for (int k = 1; k * step <= stopAt + 1e-9; ++k) {
        const double now = k * step;
        elapsed->store(now);
        for (Stream& stream : streams) {
            for (;;) {
                // When the next buffer's first frame was really captured: its count, and
                // later by what the stream lost from then on.
                const double captured = stream.counted + (stream.counted >= lostAt - 1e-9 ? stream.lost : 0);
                if (captured + step > now + 1e-9)
                    break;
                for (size_t i = 0; i < frames; ++i)
                    buffer[i] = sound(captured + double(i) / kRate);
                stream.script->deliverRead(buffer.data(), frames, at(now), at(now) - at(captured));
                stream.counted += step;
            }
        }
    }
    bool stopped = false;
    recorder->stop([&](const QStringList&) { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, 30s));

    const QDir files(folder());
    const auto mic = AudioFileReader::decodeAll(files.filePath(QStringLiteral("microphone.m4a")), 16000, 1);
    const auto sys = AudioFileReader::decodeAll(files.filePath(QStringLiteral("system.caf")), 16000, 1);
    ASSERT_TRUE(mic && sys);
    // The audio lost is missing from the sound, not replaced by silence.
    EXPECT_LT(longestSilence(*mic, 16000, 0.1, stopAt - 0.1), 0.001);
    EXPECT_LT(longestSilence(*sys, 16000, 0.1, stopAt - 0.1), 0.001);
    const double before = lagAround(*mic, *sys, 16000, 1.0);
    const double after = lagAround(*mic, *sys, 16000, 2.5);
    const double atTheEnd = lagAround(*mic, *sys, 16000, stopAt - 0.5);
    std::printf("system minus microphone: %.1f ms before the loss, %.1f ms after it, %.1f ms at the end\n",
                before * 1000, after * 1000, atTheEnd * 1000);
    EXPECT_LE(std::abs(before), 0.001);
    EXPECT_NEAR(after, -lost, 0.002);
    EXPECT_LE(std::abs(atTheEnd), 0.001);
}
