#include "app/meetings/MeetingCoordinator.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/MeetingRecordingRules.h"
#include "core/meetings/SpeechFrames.h"
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/SpeechAudio.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/meetings/MeetingFakes.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace std::chrono_literals;

namespace {

// A recognizer that answers when the test says, and notes whether it was cancelled.
class ScriptedRecognizer final : public LocalSpeechRecognizer {
public:
    struct State {
        std::function<void(const Result&)> done;
        bool cancelled = false;
    };
    explicit ScriptedRecognizer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void recognize(const QString&, std::function<void(const Result&)> done) override { m_state->done = std::move(done); }
    void cancel() override { m_state->cancelled = true; }

private:
    std::shared_ptr<State> m_state;
};

class LocalMeetingRecognitionTest : public test::XdgTest {
protected:
    std::optional<LocalSpeechRecognizer::Result> recognize(const QString& audioFile)
    {
        MeetingCoordinator::Options options;
        options.makeRecognizer = [] { return makeOnDeviceSpeechRecognizer(QLocale(QLocale::English, QLocale::UnitedStates)); };
        MeetingCoordinator coordinator(store, std::make_unique<test::ScriptedMeetingRecorder>(), options);
        std::optional<LocalSpeechRecognizer::Result> result;
        coordinator.localTranscript(audioFile, [&](const LocalSpeechRecognizer::Result& r) { result = r; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, std::chrono::minutes(3)));
        return result;
    }
    QString file(const QString& name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
    LibraryStore store{QDir(dir.path()).filePath(QStringLiteral("Library"))};
};

// A part cut from a meeting's speech file is recognised on this computer; silence gives an
// empty text, not an error.
TEST_F(LocalMeetingRecognitionTest, RecognisesAPartOfTheSpeechFile)
{
    const auto phrase = test::readRawPcm(test::pocketsphinxTestData(QStringLiteral("goforward.raw")));
    ASSERT_FALSE(phrase.empty());
    // Two seconds of silence, the phrase, two seconds of silence.
    std::vector<int16_t> speech(size_t(2 * SpeechFrames::rate));
    speech.insert(speech.end(), phrase.begin(), phrase.end());
    speech.resize(speech.size() + size_t(2 * SpeechFrames::rate));
    const QString speechFile = file(QStringLiteral("speech-v1.wav"));
    ASSERT_TRUE(test::writeWav(speechFile, speech, SpeechFrames::rate));

    const QString part = file(QStringLiteral("speech-part-1.wav"));
    const double phraseSeconds = SpeechFrames::toSeconds(int64_t(phrase.size()));
    ASSERT_TRUE(platform::extractSpeechRange(speechFile, part, 1.5, phraseSeconds + 1.0));
    const auto text = recognize(part);
    ASSERT_TRUE(text && *text) << (text && !*text ? text->error().message.toStdString() : "");
    EXPECT_EQ(text->value().toStdString(), "go forward ten meters");

    const QString silence = file(QStringLiteral("speech-part-2.wav"));
    ASSERT_TRUE(platform::extractSpeechRange(speechFile, silence, 0, 1.5));
    const auto quiet = recognize(silence);
    ASSERT_TRUE(quiet && *quiet);
    EXPECT_EQ(quiet->value(), QString());
}

// A recognizer that never answers is given up after the watchdog with a message that the
// audio can be retried, and is cancelled; a later answer changes nothing.
TEST_F(LocalMeetingRecognitionTest, SilentRecognizerTimesOutAndIsCancelled)
{
    test::ManualScheduler scheduler;
    auto state = std::make_shared<ScriptedRecognizer::State>();
    std::vector<LocalSpeechRecognizer::Result> outcomes;
    LocalMeetingRecognition::start(std::make_unique<ScriptedRecognizer>(state), QStringLiteral("part.wav"), 1500ms,
                                   scheduler, [&](const LocalSpeechRecognizer::Result& r) { outcomes.push_back(r); });
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{1500ms});
    EXPECT_TRUE(outcomes.empty());
    scheduler.fireAll();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_FALSE(outcomes.front());
    EXPECT_EQ(outcomes.front().error().message,
              QStringLiteral("Speech recognition timed out. The saved audio can be retried."));
    EXPECT_TRUE(state->cancelled);
    state->done(QStringLiteral("too late"));
    EXPECT_EQ(outcomes.size(), 1u);

    // The first answer wins over the watchdog, which then does nothing.
    auto answered = std::make_shared<ScriptedRecognizer::State>();
    outcomes.clear();
    LocalMeetingRecognition::start(std::make_unique<ScriptedRecognizer>(answered), QStringLiteral("part.wav"), 1500ms,
                                   scheduler, [&](const LocalSpeechRecognizer::Result& r) { outcomes.push_back(r); });
    answered->done(QStringLiteral("hello"));
    answered->done(std::unexpected(MeetingFailure{QStringLiteral("late error")}));
    scheduler.fireAll();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.front(), LocalSpeechRecognizer::Result(QStringLiteral("hello")));
}

// The recognition of a long file is given twice the file's length, whether its container
// states the length (a WAV part) or not (a recording written as it was made).
TEST_F(LocalMeetingRecognitionTest, WatchdogCoversTwiceTheFilesLength)
{
    const QString wav = file(QStringLiteral("long.wav"));
    ASSERT_TRUE(test::writeWav(wav, std::vector<int16_t>(size_t(40 * SpeechFrames::rate)), SpeechFrames::rate));
    const QString m4a = file(QStringLiteral("long.m4a"));
    platform::AacFileWriter writer;
    ASSERT_TRUE(writer.open(m4a, {}));
    const std::vector<float> second(44100, 0.1f);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writer.write(second.data(), second.size()));
    ASSERT_TRUE(writer.finish());

    for (const QString& path : {wav, m4a}) {
        SCOPED_TRACE(path.toStdString());
        test::ManualScheduler scheduler;
        MeetingCoordinator::Options options;
        options.scheduler = &scheduler;
        options.recognitionWatchdog = 1000ms;
        auto state = std::make_shared<ScriptedRecognizer::State>();
        options.makeRecognizer = [state] { return std::make_unique<ScriptedRecognizer>(state); };
        MeetingCoordinator coordinator(store, std::make_unique<test::ScriptedMeetingRecorder>(), options);
        coordinator.localTranscript(path, [](const LocalSpeechRecognizer::Result&) {});
        ASSERT_TRUE(test::waitUntil([&] { return scheduler.pendingCount() == 1; }));
        ASSERT_EQ(scheduler.pendingDelays().size(), 1u);
        EXPECT_NEAR(double(scheduler.pendingDelays().front().count()), 80'000.0, 100.0);
    }
}

// The watchdog waits the longer of its minimum and twice the audio's length, as a long
// dictation needs.
TEST(RecognitionWatchdogTest, WaitsTwiceTheAudioAtLeast)
{
    struct Case {
        double seconds;
        std::chrono::milliseconds watchdog;
    };
    for (const Case& c : {Case{0, 65s}, Case{30, 65s}, Case{32.5, 65s}, Case{40, 80s}, Case{300, 600s},
                          Case{std::nan(""), 65s}, Case{-5, 65s}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(MeetingRecordingRules::recognitionWatchdog(c.seconds, 65s), c.watchdog);
    }
}

} // namespace
