/*
 * Tests live captions from their rules up to a real recogniser. The first tests cover the
 * preview's static rules and the sink that holds audio until a request is attached. The next ones
 * drive a whole preview with scripted speech and a manual scheduler, so a delayed restart happens
 * when a test fires it. Captured audio goes into the current request, results come back, and the
 * preview joins finished and current words into the caption. The last tests run the streaming
 * recogniser with a scripted decoder and once with an installed model. Results may arrive later,
 * so tests pump events or wait before they look.
 */
#include "app/dictation/LiveDictationPreview.h"
#include "app/dictation/LiveSpeechAudioSink.h"
#include "core/common/PlatformTexts.h"
#include "platform/speech/OnDeviceStreamingRecognizer.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/dictation/DictationFakes.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace kestrelink;
using namespace kestrelink::test;
using platform::StreamingRecognitionError;
using platform::StreamingRecognitionResult;
using namespace std::chrono_literals;

namespace {

TEST(LiveCaptionRulesTest, LocaleCandidatesStayWithinTheUsersLanguage)
{
    const QStringList installed{QStringLiteral("en-US"), QStringLiteral("fr-CA"), QStringLiteral("fr-FR"),
                                QStringLiteral("fr-BE")};
    struct Case {
        const char* name;
        QString current;
        QStringList preferred;
        QStringList expected;
    };
    // The order is the current locale, then preferred locales of the same language, then the other
    // installed ones of that language. fr_FR@euro loses its modifier and becomes fr-FR, en-US is
    // skipped as another language, and fr-BE comes last. German gets an empty list and no fallback
    // to the preferred en-US, while the C locale is served as en-US.
    const std::vector<Case> cases{
        {"french", QStringLiteral("fr_FR@euro"), {QStringLiteral("en-US"), QStringLiteral("fr-CA")},
         {QStringLiteral("fr-FR"), QStringLiteral("fr-CA"), QStringLiteral("fr-BE")}},
        {"C locale", QStringLiteral("C"), {QStringLiteral("C")}, {QStringLiteral("en-US")}},
        {"no model", QStringLiteral("de_DE"), {QStringLiteral("en-US")}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveDictationPreview::recognizerLocaleCandidates(c.current, c.preferred, installed), c.expected)
            << c.name;
}

TEST(LiveCaptionRulesTest, FailuresBackOffRestartQuietlyOrStopForGood)
{
    using Decision = LiveDictationPreview::RetryDecision;
    struct Case {
        StreamingRecognitionError error;
        int attempt;
        Decision expected;
    };
    // The delay is 250 ms doubled for each attempt and capped at 2000 ms: attempt 2 gives 250 x 4
    // = 1000, attempt 3 reaches the cap and attempt 9 stays there. An attempt below zero counts as
    // 0. The first flag is set for failures that stop for good, the last for those that back off;
    // noSpeech has neither and waits 150 ms whatever the attempt.
    const std::vector<Case> cases{
        {StreamingRecognitionError::recognitionFailed, -1, {false, 250ms, true}},
        {StreamingRecognitionError::recognitionFailed, 0, {false, 250ms, true}},
        {StreamingRecognitionError::recognitionFailed, 1, {false, 500ms, true}},
        {StreamingRecognitionError::recognitionFailed, 2, {false, 1000ms, true}},
        {StreamingRecognitionError::recognitionFailed, 3, {false, 2000ms, true}},
        {StreamingRecognitionError::recognitionFailed, 9, {false, 2000ms, true}},
        {StreamingRecognitionError::noSpeech, 4, {false, 150ms, false}},
        {StreamingRecognitionError::modelUnusable, 0, {true, 0ms, false}},
        {StreamingRecognitionError::decoderFailed, 0, {true, 0ms, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveDictationPreview::liveCaptionRetryDelay(c.error, c.attempt), c.expected)
            << platform::errorName(c.error) << " attempt " << c.attempt;
    EXPECT_EQ(LiveDictationPreview::liveCaptionUnavailableMessage(StreamingRecognitionError::modelUnusable),
              PlatformTexts::liveCaptionsSpeechModelBroken());
    EXPECT_EQ(LiveDictationPreview::liveCaptionUnavailableMessage(StreamingRecognitionError::decoderFailed),
              PlatformTexts::liveCaptionsRecognizerFailed());
}

TEST(LiveSpeechAudioSinkTest, HoldsAboutTwoSecondsAndReplaysThemInOrder)
{
    LiveSpeechAudioSink sink;
    std::vector<float> buffer(1024);
    for (int i = 0; i < 100; ++i) {
        // Each buffer is filled with its own index, so the samples show later which buffers were
        // dropped and in what order the rest arrived.
        std::fill(buffer.begin(), buffer.end(), float(i));
        sink.append(buffer.data(), buffer.size(), 48000);
    }
    // Two seconds at 48000 Hz are 96000 samples. 93 buffers of 1024 make 95232 and fit, while 94
    // would make 96256. Of the 100 appended the oldest seven, 0 to 6, are gone, so the replay
    // starts with 7.
    EXPECT_EQ(sink.heldBufferCount(), 93u);

    auto request = std::make_shared<ScriptedSpeech::Request>();
    sink.attach(request);
    EXPECT_EQ(sink.heldBufferCount(), 0u);
    ASSERT_EQ(request->audio.size(), 93u * 1024u);
    EXPECT_EQ(request->audio.front(), 7.0f) << "the oldest went first";
    EXPECT_EQ(request->audio.back(), 99.0f);

    // With a request attached, audio goes straight on.
    sink.append(buffer.data(), 10, 48000);
    EXPECT_EQ(request->audio.size(), 93u * 1024u + 10u);
    sink.attach(nullptr);
    sink.append(buffer.data(), 10, 48000);
    // Detaching makes the sink hold audio again. The count is of buffers, whatever their size, so
    // ten samples count as one.
    EXPECT_EQ(sink.heldBufferCount(), 1u);
}

class LiveDictationPreviewTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The callbacks only record, in order of arrival, so a test can look at the last value or
        // at how many came.
        preview.onText = [this](const QString& text) { texts.append(text); };
        preview.onStatus = [this](const QString& status) { statuses.append(status); };
        preview.onUnavailable = [this](const QString& message) { unavailable.append(message); };
    }
    // Starts and waits for the first request.
    void startListening(bool resetText = true)
    {
        // Waits for one request more than there were, because a test may start listening when
        // earlier requests are already in the list.
        const size_t before = speech.requests.size();
        preview.start(resetText);
        ASSERT_TRUE(waitUntil([&] { return speech.requests.size() > before; }));
    }
    void respond(StreamingRecognitionResult result)
    {
        speech.respond(std::move(result));
        // Results pass through the event loop, so the caption and statuses are not up to date
        // until events have been processed.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void fail(StreamingRecognitionError error) { respond({{}, false, error}); }

    ScriptedSpeech speech;
    ManualScheduler scheduler;
    // Declared after the speech fakes and the scheduler because it is built from both; members are
    // destroyed in reverse order, so it also goes before them.
    LiveDictationPreview preview{speech.backends(&scheduler)};
    QStringList texts;
    QStringList statuses;
    QStringList unavailable;
};

TEST_F(LiveDictationPreviewTest, CaptionGrowsAcrossRequestsAndTheMicrophoneReachesTheRequest)
{
    startListening();
    EXPECT_EQ(statuses.last(), LiveDictationPreview::listeningText());
    std::vector<float> samples(1024, 0.5f);
    {
        std::lock_guard lock(speech.capture->mutex);
        // Calling an empty std::function throws, so the test stops here if the preview has not
        // connected to the microphone.
        ASSERT_TRUE(speech.capture->onBuffer);
        speech.capture->onBuffer({samples.data(), samples.size(), 1, {}});
    }
    EXPECT_EQ(speech.requests.back()->audio.size(), 1024u);

    respond({QStringLiteral("hello"), false, std::nullopt});
    // A final result commits its words and leads to a new request after 150 ms, the same quiet
    // delay as for noSpeech.
    respond({QStringLiteral("hello world"), true, std::nullopt});
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{150ms});
    EXPECT_TRUE(speech.requests.back()->cancelled) << "a final result ends the request";
    scheduler.fire(150ms);
    ASSERT_EQ(speech.requests.size(), 2u);
    respond({QStringLiteral("how are"), false, std::nullopt});
    // The second request starts its text afresh. The caption puts the committed "hello world" in
    // front of it, so "how are" replaces nothing.
    EXPECT_EQ(texts.last(), QStringLiteral("hello world how are"));
    EXPECT_EQ(preview.captionText(), QStringLiteral("hello world how are"));
}

TEST_F(LiveDictationPreviewTest, FailuresBackOffUntilWordsArriveAndLateResultsChangeNothing)
{
    startListening();
    // Five failures in a row are attempts 0 to 4, so the delay doubles three times and then stays
    // at the cap.
    const std::vector<std::chrono::milliseconds> expected{250ms, 500ms, 1000ms, 2000ms, 2000ms};
    for (const auto delay : expected) {
        fail(StreamingRecognitionError::recognitionFailed);
        EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{delay});
        EXPECT_EQ(statuses.last(), LiveDictationPreview::reconnectingText());
        // Firing the delay starts the next request, which the next failure needs. The check above
        // also shows that just one restart is pending at a time.
        scheduler.fire(delay);
    }
    // Words put the attempt count back to 0 and the quiet restart raises it to 1, so the next
    // failure waits 250 x 2 = 500 ms and not 250.
    respond({QStringLiteral("words"), false, std::nullopt});
    fail(StreamingRecognitionError::noSpeech);
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{150ms});
    EXPECT_NE(statuses.last(), LiveDictationPreview::reconnectingText()) << "no speech restarts quietly";
    scheduler.fire(150ms);
    fail(StreamingRecognitionError::recognitionFailed);
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{500ms})
        << "words reset the back-off; the quiet restart still counted";

    // A result of an ended request, or after a stop, is dropped.
    const auto ended = speech.requests.back();
    scheduler.fire(500ms);
    ended->onResult({QStringLiteral("stale"), false, std::nullopt});
    const auto current = speech.requests.back();
    preview.stop();
    current->onResult({QStringLiteral("after stop"), false, std::nullopt});
    // Both late results have been delivered by now, so pumping events gives either of them its
    // chance to change the caption.
    QCoreApplication::processEvents();
    // A stale result that got through would be joined to the earlier words, so that is the text
    // looked for. The next check covers the result after the stop.
    EXPECT_FALSE(texts.contains(QStringLiteral("words stale")));
    EXPECT_EQ(texts.last(), QStringLiteral("words"));
    // The microphone was closed once, by the stop; the restarts before it left it open.
    EXPECT_EQ(speech.capture->closed, 1);
}

TEST_F(LiveDictationPreviewTest, UnfixableFailuresStopUntilTheOwnerStartsAgainKeepingTheCaption)
{
    // A row brings about its failure itself through cause, working on the fixture, and names the
    // message the owner must then receive.
    struct Case {
        const char* name;
        std::function<void(LiveDictationPreviewTest&)> cause;
        QString message;
    };
    const std::vector<Case> cases{
        {"no model", [](LiveDictationPreviewTest& t) {
             // Without a model no request is made, so startListening, which waits for one, cannot
             // be used here.
             t.speech.installed.clear();
             t.preview.start(true);
         }, PlatformTexts::liveCaptionsNeedSpeechModel()},
        {"no microphone", [](LiveDictationPreviewTest& t) {
             t.speech.capture->opens = false;
             t.preview.start(true);
             // This failure is reported some time after start() returns, unlike the missing model,
             // so the row waits for the message.
             waitUntil([&] { return !t.unavailable.isEmpty(); });
         }, LiveDictationPreview::microphoneUnavailableText()},
        {"broken model", [](LiveDictationPreviewTest& t) {
             t.startListening();
             t.fail(StreamingRecognitionError::modelUnusable);
         }, PlatformTexts::liveCaptionsSpeechModelBroken()},
        {"decoder", [](LiveDictationPreviewTest& t) {
             t.startListening();
             t.fail(StreamingRecognitionError::decoderFailed);
         }, PlatformTexts::liveCaptionsRecognizerFailed()},
        // A stream that dies (device gone, server restarted) is opened again once, with the
        // caption kept; when that one dies too, the captions say to check the microphone.
        {"microphone stream lost twice", [](LiveDictationPreviewTest& t) {
             t.startListening();
             t.respond({QStringLiteral("before"), true, std::nullopt});
             // Counted after the final result, which leaves a 150 ms restart that this row does
             // not fire. A further request therefore comes from the reopened stream.
             const size_t requests = t.speech.requests.size();
             t.speech.capture->end(platform::AudioCaptureError::streamFailed);
             // The first opening counts too, so 2 means one reopening. It happens without the
             // scheduler being fired.
             ASSERT_TRUE(waitUntil([&] { return t.speech.capture->opened == 2; }));
             ASSERT_TRUE(waitUntil([&] { return t.speech.requests.size() > requests; }));
             EXPECT_TRUE(t.unavailable.isEmpty());
             EXPECT_TRUE(t.statuses.contains(LiveDictationPreview::reconnectingText()));
             t.respond({QStringLiteral("after"), false, std::nullopt});
             EXPECT_EQ(t.texts.last(), QStringLiteral("before after"));
             t.speech.capture->end(platform::AudioCaptureError::streamFailed);
             waitUntil([&] { return !t.unavailable.isEmpty(); });
             EXPECT_EQ(t.speech.capture->opened, 2) << "opened again only once";
         }, LiveDictationPreview::microphoneUnavailableText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unavailable.clear();
        // Only the fakes and the messages are renewed. The preview carries over from row to row,
        // so each row after the first also shows that an explicit start works after a stop for
        // good.
        speech = {};
        c.cause(*this);
        // The whole list is compared, so the same failure reported twice would fail.
        EXPECT_EQ(unavailable, QStringList{c.message});
        EXPECT_TRUE(preview.needsRestart());
        EXPECT_FALSE(preview.isListening());
        // Stopping for good must also drop a restart that was already scheduled, such as the one
        // left by the final result in the last row.
        EXPECT_TRUE(scheduler.pendingDelays().empty());
    }

    // Words committed before the stop survive a start that keeps the text.
    speech = {};
    startListening();
    respond({QStringLiteral("kept words"), true, std::nullopt});
    // The start before this one reset the text, which is why the last row's "before" is absent
    // from the result. This one passes false and keeps the committed words.
    startListening(false);
    respond({QStringLiteral("more"), false, std::nullopt});
    EXPECT_EQ(texts.last(), QStringLiteral("kept words more"));
}

// A decoder that hears speech in a window of samples and knows one more word per second.
struct ScriptedDecoder final : platform::SpeechDecoderEngine {
    // The window is counted in samples from the start of the utterance, at 16000 a second. The
    // defaults load and start well but hear no speech, since a window from 0 to 0 is empty.
    struct Script {
        bool loads = true;
        bool starts = true;
        size_t speechFrom = 0;
        size_t speechUntil = 0;
        QStringList words;
    };
    explicit ScriptedDecoder(Script script) : m_script(std::move(script)) {}

    bool load(const QString&, const QString&, const QString&) override { return m_script.loads; }
    bool startUtterance() override
    {
        // Counting starts again for each utterance, which keeps the speech window relative to its
        // beginning.
        m_processed = 0;
        return m_script.starts;
    }
    bool process(const int16_t*, size_t count) override
    {
        // Only the number of samples matters here; their values are ignored.
        m_processed += count;
        return true;
    }
    void endUtterance() override {}
    QString hypothesis() override
    {
        // The comparison comes first because the sizes are unsigned: before the speech starts, the
        // subtraction would wrap to a huge number and give all the words at once.
        const size_t heard = m_processed > m_script.speechFrom ? m_processed - m_script.speechFrom : 0;
        // Only whole seconds count. With speech from 8000 and 28000 samples processed, 20000 were
        // heard, which gives one word. Past the end of the list mid() returns just the words there
        // are.
        return m_script.words.mid(0, int(heard / 16000)).join(QLatin1Char(' '));
    }
    bool inSpeech() override { return m_processed > m_script.speechFrom && m_processed <= m_script.speechUntil; }

private:
    Script m_script;
    size_t m_processed = 0;
};

class Results {
public:
    platform::StreamingSpeechRecognizer::ResultHandler handler()
    {
        // The handler keeps a pointer to this object, so the object must outlive the request. The
        // tests declare it before the request, and it is therefore destroyed after it.
        return [this](const StreamingRecognitionResult& result) {
            std::lock_guard lock(m_mutex);
            m_results.push_back(result);
            m_changed.notify_all();
        };
    }
    // Waits until a final result or an error came.
    std::vector<StreamingRecognitionResult> untilEnd(std::chrono::milliseconds timeout = 60s)
    {
        std::unique_lock lock(m_mutex);
        // The condition is also checked before waiting, so an end that came early is not missed.
        // On a timeout the results so far are returned, and the caller's checks have to notice
        // that the end is absent.
        m_changed.wait_for(lock, timeout, [&] {
            return !m_results.empty() && (m_results.back().isFinal || m_results.back().error);
        });
        // The copy is made while the lock is still held, so a result that arrives now cannot
        // disturb it.
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<StreamingRecognitionResult> m_results;
};

void feed(platform::SpeechRecognitionRequest& request, size_t samples)
{
    const std::vector<float> chunk(1024, 0.1f);
    // The last chunk is cut to what is left: 80000 samples go out as 78 chunks of 1024 and one of
    // 128.
    for (size_t fed = 0; fed < samples; fed += chunk.size())
        request.append(chunk.data(), std::min(chunk.size(), samples - fed));
}

TEST(OnDeviceStreamingRecognizerTest, PartialsFollowTheWordsAndAPauseEndsTheUtterance)
{
    ScriptedDecoder::Script script;
    script.speechFrom = 8000;
    // Speech runs from 8000 to 56000, three seconds for three words, which become known at 24000,
    // 40000 and 56000 samples. The test feeds 80000, so 1.5 s without speech follow and end the
    // utterance.
    script.speechUntil = 8000 + 3 * 16000;
    script.words = {QStringLiteral("go"), QStringLiteral("forward"), QStringLiteral("now")};
    platform::OnDeviceStreamingRecognizer::Options options;
    // The lambda copies the script, so the script has to be complete before this line.
    options.makeDecoder = [script] { return std::make_unique<ScriptedDecoder>(script); };
    platform::OnDeviceStreamingRecognizer recognizer(options);

    Results results;
    auto request = recognizer.beginRequest(results.handler());
    feed(*request, 5 * 16000);
    const auto seen = results.untilEnd();
    // At least one partial and the final result are needed, or the comparisons of neighbours below
    // would check nothing.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen.back().isFinal);
    EXPECT_EQ(seen.back().text, QStringLiteral("go forward now"));
    // Partials come as the words change (never the same twice in a row), and each is the
    // beginning of what follows.
    EXPECT_EQ(seen.front().text, QStringLiteral("go"));
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].isFinal);
        EXPECT_FALSE(seen[i].error);
        EXPECT_TRUE(seen[i + 1].text.startsWith(seen[i].text));
        // The last pair is left out because the final result may repeat the last partial, once all
        // the words were already known.
        if (i + 2 < seen.size())
            EXPECT_NE(seen[i].text, seen[i + 1].text);
    }
}

TEST(OnDeviceStreamingRecognizerTest, EachFailureHasItsOwnCode)
{
    using Make = std::function<std::unique_ptr<platform::SpeechDecoderEngine>()>;
    auto scripted = [](ScriptedDecoder::Script script) -> Make {
        // The script is copied into the factory, since the parameter is gone by the time the
        // recogniser calls it.
        return [script] { return std::make_unique<ScriptedDecoder>(script); };
    };
    // Voice is heard for the first of the two seconds fed, but there are no words to report. The
    // utterance thus ends with an empty text, which must come out as noSpeech and not as a final
    // result.
    ScriptedDecoder::Script silent;
    silent.speechFrom = 0;
    silent.speechUntil = 16000;
    ScriptedDecoder::Script broken;
    broken.loads = false;
    ScriptedDecoder::Script stuck;
    stuck.starts = false;
    struct Case {
        const char* name;
        Make make;
        StreamingRecognitionError error;
    };
    // A factory that returns null is reported like a decoder that cannot start, while a failed
    // load has its own code that points to the model.
    const std::vector<Case> cases{
        {"noise without words", scripted(silent), StreamingRecognitionError::noSpeech},
        {"model", scripted(broken), StreamingRecognitionError::modelUnusable},
        {"decoder", scripted(stuck), StreamingRecognitionError::decoderFailed},
        {"no engine", [] { return nullptr; }, StreamingRecognitionError::decoderFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::OnDeviceStreamingRecognizer::Options options;
        options.makeDecoder = c.make;
        platform::OnDeviceStreamingRecognizer recognizer(options);
        Results results;
        auto request = recognizer.beginRequest(results.handler());
        feed(*request, 2 * 16000);
        const auto seen = results.untilEnd();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().error, c.error);
    }
}

TEST(OnDeviceStreamingRecognizerTest, InstalledModelHearsThePackagedRecording)
{
    // This test uses no fakes: it needs an en-US model under the system root and the packaged
    // recording.
    const QString root = platform::OnDeviceFileRecognizer::systemModelRoot();
    EXPECT_TRUE(platform::OnDeviceStreamingRecognizer::installedLocales(root).contains(QStringLiteral("en-US")));
    const auto model = platform::OnDeviceFileRecognizer::findModel(root, QLocale(QStringLiteral("en-US")));
    ASSERT_TRUE(model);
    const std::vector<int16_t> speech = readRawPcm(pocketsphinxTestData(QStringLiteral("goforward.raw")));
    ASSERT_FALSE(speech.empty());

    platform::OnDeviceStreamingRecognizer::Options options;
    // No decoder factory is set, so the recogniser uses its own engine with this model.
    options.model = *model;
    platform::OnDeviceStreamingRecognizer recognizer(options);
    Results results;
    auto request = recognizer.beginRequest(results.handler());
    std::vector<float> samples;
    // Dividing by 32768 maps 16-bit samples to the range from -1 up to just below 1; -32768
    // becomes exactly -1.
    for (const int16_t sample : speech)
        samples.push_back(sample / 32768.0f);
    // A second of silence after the words lets the voice detector fall.
    samples.resize(samples.size() + 16000, 0.0f);
    // Audio goes in as pieces of 1024 samples, as from a microphone, so partial results can form
    // on the way. The last piece is shortened to stay inside the vector.
    for (size_t at = 0; at < samples.size(); at += 1024)
        request->append(samples.data() + at, std::min<size_t>(1024, samples.size() - at));
    const auto seen = results.untilEnd();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().isFinal);
    EXPECT_EQ(seen.back().text, QStringLiteral("go forward ten meters"));
    EXPECT_GT(seen.size(), 1u) << "words showed before the end";
}

} // namespace
