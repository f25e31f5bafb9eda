/*
 * Drives a SetupAudioSession through microphone tests, transcriptions and rewrites, with real
 * recordings but a fake HTTP server, an in-memory key store and a scheduler that the tests fire by
 * hand. A cloud transcription goes in a fixed order: queue the server's answer, record a take,
 * stop with a model, wait until idle, then check result, error and files. Deadlines are fired with
 * fireAll instead of being waited out, while recording, requests and file deletion take real time
 * and are polled with waitUntil. The fixture's clock, once set, replaces real time for the
 * recorder, so a take can last a second without waiting for one.
 */
#include "app/capture/SetupAudioSession.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

const QString cloudModel = QStringLiteral("gpt-4o-mini-transcribe");
// With this id the take stays on the computer: the speech test expects no request at the server.
const QString onDevice = QStringLiteral("apple-on-device");
const QString practiceInstruction =
    QStringLiteral("Make this clearer and fix grammar. Return only the rewritten sentence.");

class SetupAudioSessionTest : public XdgTest {
protected:
    SetupAudioSessionTest()
    {
        // Cloud transcriptions and rewrites need a stored key; the fake server later sees this one
        // as "Bearer key-openai".
        keychain.saveAPIKey(AIProvider::openai, QStringLiteral("key-openai"));
    }

    // Builds the session on the first call and returns the same one from then on, so adjust has no
    // effect once a session exists. A test with options of its own must pass them before
    // startRecording, recordTake or any other call builds the default session.
    SetupAudioSession& session(std::function<void(SetupAudioSession::Options&)> adjust = {})
    {
        if (!m_session) {
            SetupAudioSession::Options options;
            options.scheduler = &scheduler;
            options.recorder.temporaryFolder = takes();
            // The clock is looked up at each call, so a test can hold or advance it after the
            // session was built.
            options.recorder.clock = [this] { return clock ? *clock : QDateTime::currentDateTime(); };
            // Takes are timed by the steady clock: while the test holds the wall clock, the
            // steady one follows it.
            options.recorder.steadyClock = [this] {
                // Both readings count from the epoch, so moving the clock by 1000 ms makes a take
                // 1000 ms longer. Set the clock before a take starts: going over from the real
                // steady clock in mid-take would subtract times with different origins.
                return clock ? std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->toMSecsSinceEpoch()))
                             : std::chrono::steady_clock::now();
            };
            // Runs after the defaults are filled in, so a test can override any of them.
            if (adjust)
                adjust(options);
            m_session = std::make_unique<SetupAudioSession>(ai, settings, options);
        }
        return *m_session;
    }

    QString takes() const { return dir.filePath(QStringLiteral("takes")); }
    // A folder that does not exist yet gives an empty list, the same as one whose takes were all
    // deleted.
    QStringList takesOnDisk() const { return QDir(takes()).entryList(QDir::Files); }
    // Takes are deleted once the recorder has finished them, off the main thread.
    bool noTakesLeft() const
    {
        return waitUntil([&] { return takesOnDisk().isEmpty(); }, 10s);
    }

    // Starts a microphone test and waits until the recorder records.
    bool startRecording()
    {
        session().startMicrophoneTest();
        // The wait ends on an error too, so a failed start is reported at once and not after 30
        // seconds; the second check then turns that error into false.
        return waitUntil([&] { return session().recording() || session().error(); }, 30s)
            && session().recording();
    }

    // Records a take that the recorder keeps (its clock says a second went by).
    QString recordTake()
    {
        // Held before the start, so that the start and the stop are read from the same clock,
        // exactly one second apart. That is above the third of a second a take needs, however
        // short the real recording was.
        clock = QDateTime::currentDateTime();
        // An ASSERT cannot be used in a function that returns a value, so a failed start is noted
        // here and the test runs on.
        EXPECT_TRUE(startRecording());
        // Read while the take is running, so that the caller can check later that this very file
        // is gone.
        const QString take = session().recorder().recordingPath();
        *clock = clock->addSecs(1);
        return take;
    }

    // Also true when nothing was ever started, and after a failure as well as a success: call it
    // once the work has begun, and check the outcome afterwards.
    bool waitIdle(std::chrono::milliseconds timeout = 60s)
    {
        return waitUntil([&] { return !session().busy() && !session().recording(); }, timeout);
    }

    // The error is compared as an optional: std::nullopt demands that there is none, which an
    // empty text would not satisfy.
    static void expectIdleWith(SetupAudioSession& s, const QString& result, std::optional<QString> error)
    {
        EXPECT_FALSE(s.recording());
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(s.level(), 0);
        EXPECT_EQ(s.result(), result);
        EXPECT_EQ(s.error(), error);
    }

    QTemporaryDir dir;
    FakeHttpServer server;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    // All four base URLs lead to the fake server, so a request to a provider never leaves the
    // machine. The server, client and key store are declared above because this initializer uses
    // them.
    AIServiceManager ai{keychain, client, SystemLanguageModel::systemDefault(),
                        ProviderBaseURLs{server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()}};
    UserDefaults defaults{QStringLiteral("setup-session-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    ManualScheduler scheduler;
    // Empty means real time. Once set, it stands still until the test moves it.
    std::optional<QDateTime> clock;

private:
    // Declared last and so destroyed first, while the services, the scheduler and the clock that
    // it refers to still exist.
    std::unique_ptr<SetupAudioSession> m_session;
};

// The text goes into the JSON unescaped: a "\\n" in a test's literal arrives as the JSON escape \n
// and decodes to a newline, while a bare quote would break the body.
ScriptedResponse transcriptAnswer(const QByteArray& text)
{
    return ScriptedResponse::text(200, R"({"text":")" + text + R"("})");
}

} // namespace

// The limit is exclusive: 0.06 shows as the level but does not count as heard, 0.061 does. Once
// set, the flag survives silence, a second start during the take and a cancel.
TEST_F(SetupAudioSessionTest, HeardAudioNeedsALevelAbove006AndLastsUntilTheNextStart)
{
    ASSERT_TRUE(startRecording());
    DictationRecorder& recorder = session().recorder();
    recorder.publishInputLevel(0.06);
    EXPECT_FALSE(session().heardAudio());
    EXPECT_EQ(session().level(), 0.06);
    recorder.publishInputLevel(0.061);
    EXPECT_TRUE(session().heardAudio());
    recorder.publishInputLevel(0);
    EXPECT_TRUE(session().heardAudio());

    // Another start while recording is ignored: the take goes on.
    const QString take = recorder.recordingPath();
    session().startMicrophoneTest();
    EXPECT_EQ(recorder.recordingPath(), take);
    EXPECT_TRUE(session().heardAudio());

    session().cancel();
    expectIdleWith(session(), QString(), std::nullopt);
    EXPECT_TRUE(session().heardAudio()) << "a cancel keeps what was heard";
    EXPECT_TRUE(noTakesLeft()) << "a cancelled take is discarded";

    session().startMicrophoneTest();
    // Checked without waiting: the flag is cleared when the start is asked for, not when the
    // recorder begins.
    EXPECT_FALSE(session().heardAudio());
    EXPECT_TRUE(session().busy());
    session().cancel();
}

TEST_F(SetupAudioSessionTest, ATakeShorterThanAThirdOfASecondAsksForASentence)
{
    // The clock stands still and then moves by 250 ms, less than the third of a second (about 333
    // ms) a take needs. The real length of the recording does not matter.
    clock = QDateTime::currentDateTime();
    ASSERT_TRUE(startRecording());
    *clock = clock->addMSecs(250);
    session().stopAndTranscribe(onDevice);
    // There is no wait before this check: a take that is too short is turned down within the stop
    // itself, and no transcription begins.
    expectIdleWith(session(), QString(), QStringLiteral("Record a sentence before stopping."));
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "nothing is left to time out";
    EXPECT_TRUE(noTakesLeft());

    // With nothing recording, a stop changes nothing.
    session().stopAndTranscribe(onDevice);
    EXPECT_EQ(session().error(), QStringLiteral("Record a sentence before stopping."));
    EXPECT_FALSE(session().busy());
}

TEST_F(SetupAudioSessionTest, TheOneMinuteLimitRunsFromTheRecordersStartAndDiscardsTheTake)
{
    session().startMicrophoneTest();
    EXPECT_TRUE(session().busy());
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the limit waits for the recorder";
    ASSERT_TRUE(waitUntil([&] { return session().recording(); }, 30s));
    // Comparing the whole list shows the length of the limit and also that it was set only once.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{60s});

    ASSERT_TRUE(scheduler.fireAll());
    expectIdleWith(session(), QString(),
                   QStringLiteral("The microphone test stopped after one minute. Start again when you’re ready."));
    // An idle session is not enough: the recorder itself must have let go of the microphone.
    EXPECT_FALSE(session().recorder().isRecording());
    EXPECT_TRUE(noTakesLeft());
}

TEST_F(SetupAudioSessionTest, AStartRightAfterACancelledStartRecords)
{
    // Start, cancel and start follow each other without a wait, so the first start is cancelled
    // before the test has seen it answered. Its outcome must not be taken for that of the second.
    session().startMicrophoneTest();
    session().cancel();
    EXPECT_FALSE(session().busy());
    session().startMicrophoneTest();
    ASSERT_TRUE(waitUntil([&] { return session().recording() || session().error(); }, 30s));
    EXPECT_TRUE(session().recording());
    EXPECT_EQ(session().error(), std::nullopt);
    // Two starts could have made two files; the one that remains belongs to the take now
    // recording.
    EXPECT_TRUE(waitUntil([&] { return takesOnDisk().size() == 1; }, 10s)) << "the abandoned start left no take behind";
    // One limit, for the second start; the cancelled one must not leave a timer that would end the
    // new take.
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    session().cancel();
    // Comes before the look at the folder, since a start still under way could make its file after
    // the folder was found empty.
    EXPECT_TRUE(waitUntil([&] { return !session().recorder().isStarting(); }));
    EXPECT_TRUE(noTakesLeft());
}

TEST_F(SetupAudioSessionTest, ACloudModelTranscribesTheTakeWithTheFakePeer)
{
    // Decodes to two spaces, the sentence and a newline; the result below is the sentence alone.
    server.enqueue(transcriptAnswer("  Hello there.\\n"));
    const QString take = recordTake();
    session().stopAndTranscribe(cloudModel);
    EXPECT_TRUE(session().busy());
    // The 60 second limit of the recording is gone and the 45 second deadline of the transcription
    // stands in its place.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{45s});
    ASSERT_TRUE(waitIdle());
    expectIdleWith(session(), QStringLiteral("Hello there."), std::nullopt);
    // No wait here: the take must be gone by the time the session says it is idle.
    EXPECT_FALSE(QFileInfo::exists(take));

    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("authorization"), "Bearer key-openai");
    const auto model = request.formFields.find("model");
    ASSERT_NE(model, request.formFields.end());
    EXPECT_EQ(model->second, cloudModel.toLatin1());
    EXPECT_EQ(request.formFields.count("language"), 0u) << "the test names no language";

    // The deadline of a transcription that has ended does nothing.
    scheduler.fireAll();
    // Whether fireAll still found a deadline is left open; what counts is that the result stays
    // and no timeout error replaces it.
    expectIdleWith(session(), QStringLiteral("Hello there."), std::nullopt);
}

TEST_F(SetupAudioSessionTest, AnEmptyCloudTranscriptIsNoSpeech)
{
    // Only white space is left after decoding, so the trimmed text is empty and becomes an error,
    // not a success with nothing to show.
    server.enqueue(transcriptAnswer(" \\n "));
    recordTake();
    session().stopAndTranscribe(cloudModel);
    ASSERT_TRUE(waitIdle());
    expectIdleWith(session(), QString(), QStringLiteral("No speech was detected."));

    // A refused key reads as the provider layer says it.
    server.enqueue(ScriptedResponse::text(401, R"({"error":{"message":"Incorrect API key provided"}})"));
    recordTake();
    session().stopAndTranscribe(cloudModel);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(session().error().has_value());
    EXPECT_TRUE(session().error()->contains(QStringLiteral("API key"))) << session().error()->toStdString();
    EXPECT_TRUE(noTakesLeft());
}

TEST_F(SetupAudioSessionTest, CancelOrDeadlineDuringATranscriptionDropsItsLateOutcome)
{
    // The peer's answers wait until the session has let the request go.
    server.holdAnswers();
    server.enqueue(transcriptAnswer("too late"));
    const QString take = recordTake();
    session().stopAndTranscribe(cloudModel);
    // Waits until the request has reached the server, so that the cancel meets a transcription in
    // flight and not one still being prepared.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }, 30s));
    ASSERT_TRUE(session().busy());
    session().cancel();
    expectIdleWith(session(), QString(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(take)) << "a cancelled take is deleted at once";
    // The peer answers now; the answer is dropped.
    server.releaseAnswers();
    // An answer that slipped through would need the event loop to arrive, so the loop runs for a
    // while before the state is checked again.
    spinEventLoop(1200ms);
    expectIdleWith(session(), QString(), std::nullopt);

    server.holdAnswers();
    server.enqueue(transcriptAnswer("too late"));
    const QString second = recordTake();
    session().stopAndTranscribe(cloudModel);
    // The count runs on from the cancelled round, so the second request makes it two.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }, 30s));
    ASSERT_TRUE(scheduler.fireAll());
    const QString timeout = QStringLiteral(
        "Transcription took too long. Check your connection or choose another transcription option, "
        "then try again.");
    expectIdleWith(session(), QString(), timeout);
    EXPECT_FALSE(QFileInfo::exists(second));
    server.releaseAnswers();
    spinEventLoop(1200ms);
    // The late text must neither become the result nor clear the timeout error.
    expectIdleWith(session(), QString(), timeout);
}

// The clock stays unset, so the take is timed for real, and heardAudio has to come from the
// microphone's own levels, not from publishInputLevel.
TEST_F(SetupAudioSessionTest, SpeechIntoTheMicrophoneIsHeardAndTranscribedOnThisComputer)
{
    MicFeed feed(dir.path());
    ASSERT_TRUE(feed.isValid()) << "espeak-ng could not make the speech";
    ASSERT_TRUE(feed.waitUntilHeard());
    ASSERT_TRUE(startRecording());
    ASSERT_TRUE(waitUntil([&] { return session().heardAudio(); }, 10s));
    QElapsedTimer take;
    take.start();
    // Used as a delay of three seconds that gives the take enough speech; the condition is met
    // well before the 10 second timeout.
    waitUntil([&] { return take.elapsed() > 3000; }, 10s);
    session().stopAndTranscribe(onDevice);
    EXPECT_TRUE(session().busy());
    ASSERT_TRUE(waitIdle(120s));
    EXPECT_EQ(session().error(), std::nullopt);
    EXPECT_FALSE(session().result().isEmpty());
    EXPECT_EQ(session().result(), session().result().trimmed());
    EXPECT_TRUE(session().heardAudio());
    EXPECT_EQ(server.requestCount(), 0u) << "on-device transcription goes nowhere";
    EXPECT_TRUE(noTakesLeft());
}

// No feed plays, and the take runs for over a second. It passes the length check, so the error
// comes from transcribing silence and not from the rule about short takes.
TEST_F(SetupAudioSessionTest, SilenceOnThisComputerIsNoSpeech)
{
    ASSERT_TRUE(startRecording());
    QElapsedTimer take;
    take.start();
    waitUntil([&] { return take.elapsed() > 1000; }, 10s);
    session().stopAndTranscribe(onDevice);
    ASSERT_TRUE(waitIdle(120s));
    expectIdleWith(session(), QString(), QStringLiteral("No speech was detected."));
    EXPECT_FALSE(session().heardAudio());
    EXPECT_TRUE(noTakesLeft());
}

TEST_F(SetupAudioSessionTest, ARecorderThatFailsMidTakeEndsTheTestWithItsErrorAndNoFile)
{
    ASSERT_TRUE(startRecording());
    // Without a file on disk there would be no partial take whose deletion the end of the test
    // could show.
    ASSERT_TRUE(waitUntil([&] { return !takesOnDisk().isEmpty(); }));
    ASSERT_GE(killAllRecordStreams(), 1);
    ASSERT_TRUE(waitUntil([&] { return session().error().has_value(); }, 30s));
    expectIdleWith(session(), QString(), QStringLiteral("Could not start microphone recording."));
    // The one-minute limit must end with the failed take, or it would later replace this error
    // with its own.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_TRUE(noTakesLeft()) << "the partial take is deleted";
}

TEST_F(SetupAudioSessionTest, WithoutASpeechModelOnDeviceTranscriptionIsUnavailable)
{
    QTemporaryDir noModels;
    // This has to be the first call of session(), because recordTake would otherwise build one
    // with the default models. Recording works without a model; only the transcription after the
    // stop fails.
    session([&](SetupAudioSession::Options& options) { options.recognizer.modelRoot = noModels.path(); });
    recordTake();
    session().stopAndTranscribe(onDevice);
    ASSERT_TRUE(waitIdle());
    expectIdleWith(session(), QString(),
                   QStringLiteral("On-Device transcription is unavailable for your current language. "
                                  "Choose a cloud transcription model in Settings."));
    EXPECT_TRUE(noTakesLeft());
}

TEST_F(SetupAudioSessionTest, RewriteAnswersFailuresAndDeadlines)
{
    // Each request leaves its promise here, unanswered until the test decides. The promises are
    // kept alive because destroying an unfinished QPromise cancels its future.
    std::vector<std::shared_ptr<QPromise<SetupAudioSession::RewriteResult>>> answers;
    std::vector<std::pair<QString, QString>> asked;
    session([&](SetupAudioSession::Options& options) {
        options.rewriteRequest = [&](const QString& text, const QString& instruction) {
            asked.emplace_back(text, instruction);
            auto promise = std::make_shared<QPromise<SetupAudioSession::RewriteResult>>();
            promise->start();
            answers.push_back(promise);
            return promise->future();
        };
    });
    // Answers the newest request, even one that the session has already given up.
    const auto answer = [&](SetupAudioSession::RewriteResult result) {
        answers.back()->addResult(result);
        answers.back()->finish();
    };

    struct Case {
        const char* name;
        SetupAudioSession::RewriteResult answer;
        QString result;
        std::optional<QString> error;
    };
    // The first two cases differ in what is left after trimming: "  Clearer.\n" has text and keeps
    // its spaces, while " \n\t" has none and becomes an error.
    const Case cases[] = {
        {"an answer is shown as it came", QStringLiteral("  Clearer.\n"), QStringLiteral("  Clearer.\n"), std::nullopt},
        {"an empty answer", QStringLiteral(" \n\t"), QString(),
         QStringLiteral("API error: Your provider returned an empty response. Try again or choose another model.")},
        {"a failure", std::unexpected(AIServiceError::noAPIKey()), QString(),
         AIServiceError::noAPIKey().errorDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session().testRewrite(QStringLiteral("sample"), practiceInstruction);
        EXPECT_TRUE(session().busy());
        // Exactly one deadline in each round, so none is left over from the round before.
        EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{45s});
        answer(c.answer);
        ASSERT_TRUE(waitIdle(5s));
        expectIdleWith(session(), c.result, c.error);
        EXPECT_FALSE(scheduler.fireAll()) << "the deadline ended with the answer";
    }
    EXPECT_EQ(asked.back(), std::make_pair(QStringLiteral("sample"), practiceInstruction));

    // A rewrite that outlives its deadline; its late answer never shows.
    session().testRewrite(QStringLiteral("sample"), practiceInstruction);
    ASSERT_TRUE(scheduler.fireAll());
    const QString timeout = QStringLiteral("Your provider didn’t respond in time. Check its settings, then try again.");
    expectIdleWith(session(), QString(), timeout);
    answer(QStringLiteral("late"));
    spinEventLoop(50ms);
    expectIdleWith(session(), QString(), timeout);

    // A rewrite asked for during a microphone test discards the take.
    ASSERT_TRUE(startRecording());
    // The checks that follow do not wait: when the call returns, the recording is over and the
    // rewrite has taken its place.
    session().testRewrite(QStringLiteral("sample"), practiceInstruction);
    EXPECT_FALSE(session().recording());
    EXPECT_TRUE(session().busy());
    EXPECT_EQ(session().error(), std::nullopt);
    EXPECT_TRUE(noTakesLeft());
    session().cancel();
    answer(QStringLiteral("after the cancel"));
    spinEventLoop(50ms);
    expectIdleWith(session(), QString(), std::nullopt);
}

TEST_F(SetupAudioSessionTest, RewriteGoesToTheSelectedProviderAndModel)
{
    // No rewriteRequest is injected here, so the rewrite takes the real path through the settings
    // and the AI service to the fake server.
    settings.setSelectedProvider(AIProvider::openai);
    settings.setSelectedModel(QStringLiteral("gpt-4o"));
    server.enqueue(ScriptedResponse::eventStream(
        {"data: {\"choices\":[{\"delta\":{\"content\":\"  Please send the updated\"}}]}\n\n",
         "data: {\"choices\":[{\"delta\":{\"content\":\" version today. \\n\"}}]}\n\n", "data: [DONE]\n\n"}));
    session().testRewrite(QStringLiteral("Please send the updated version this afternoon."), practiceInstruction);
    ASSERT_TRUE(waitIdle(30s));
    // The two chunks are joined and the outer spaces removed. An injected answer keeps its spaces
    // in the test above, so the trimming belongs to the provider path and not to the session.
    expectIdleWith(session(), QStringLiteral("Please send the updated version today."), std::nullopt);

    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o"));
    // The instruction already ends in a full stop and the prompt adds another, so the text sent
    // reads "sentence.. Only return".
    EXPECT_EQ(body.value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString(),
              practiceInstruction + QStringLiteral(". Only return the result, nothing else.\n\nText:\n")
                  + QStringLiteral("Please send the updated version this afternoon."));

    // A cancelled rewrite ends the provider's request too.
    ScriptedResponse slow = ScriptedResponse::eventStream(
        {"data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n", "data: [DONE]\n\n"}, 2s);
    server.enqueue(slow);
    session().testRewrite(QStringLiteral("sample"), practiceInstruction);
    // The request must be at the server before the cancel, or there would be no connection for it
    // to count as abandoned.
    ASSERT_TRUE(server.waitForRequests(2, 30s));
    session().cancel();
    expectIdleWith(session(), QString(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() == 1; }, 30s));
    EXPECT_EQ(session().result(), QString());
}
