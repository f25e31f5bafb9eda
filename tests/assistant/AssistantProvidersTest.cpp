/*
 * Checks how assistant requests become calls to a streaming model, a screenshot text recognizer or
 * a transcriber, with in-memory doubles in their place. A test presets the double's answer, runs
 * the request, then inspects both the result and the recorded arguments. The helpers collect and
 * await turn streams and futures into plain values by pumping the event loop, so the tests read as
 * straight-line code.
 */
#include "core/assistant/AssistantProviders.h"
#include "core/assistant/RephraseService.h"
#include "tests/assistant/AssistantTestDoubles.h"
#include "tests/support/TestHelpers.h"

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

struct Collected {
    QString text;
    std::optional<AIServiceError> error;
    bool ended = false;
};

// Takes ownership so that the stream stays alive during the wait; dropping it earlier would cancel
// it. Both finished and failed set ended, so a failing stream returns as well, with any text
// received before the failure kept beside the error. The check is an EXPECT because the fatal
// ASSERT macros need a function that returns void.
Collected collect(std::unique_ptr<TextStream> stream)
{
    Collected result;
    QObject::connect(stream.get(), &TextStream::fragmentReceived,
                     [&](const QString& fragment) { result.text += fragment; });
    QObject::connect(stream.get(), &TextStream::finished, [&] { result.ended = true; });
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError& error) {
        result.error = error;
        result.ended = true;
    });
    EXPECT_TRUE(waitUntil([&] { return result.ended; }));
    return result;
}

// Pumps the event loop before asking for the result, because result() blocks the calling thread
// and work queued to that thread could then never complete. If the wait gives up, the failure is
// recorded but result() still blocks until the future finishes.
template <typename T>
T await(QFuture<T> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    return future.result();
}

// Answers each request with the preset value in an already finished future, so answer must be set
// before the provider runs. Assigning std::unexpected turns the reply into a recognition failure.
class FixedTextSource final : public ScreenshotTextSource {
public:
    std::expected<QString, QString> answer;
    std::vector<AIImageAttachment> seen;

    QFuture<std::expected<QString, QString>> recognizeText(const AIImageAttachment& image) override
    {
        seen.push_back(image);
        return QtFuture::makeReadyFuture(answer);
    }
};

// One object plays both transcribers. The overloads differ in their parameters, so the list that
// grows, and the text that comes back, show which route a request took.
class RecordingTranscriber final : public CloudTranscriber, public OnDeviceFileTranscriber {
public:
    // Holds file, model and language in that order; the test below reads the language with
    // std::get<2>.
    std::vector<std::tuple<QString, QString, std::optional<QString>>> cloudCalls;
    std::vector<QString> deviceCalls;

    QFuture<TranscriptResult> transcribe(const QString& file, const QString& model,
                                         const std::optional<QString>& language) override
    {
        cloudCalls.emplace_back(file, model, language);
        return QtFuture::makeReadyFuture(TranscriptResult(QStringLiteral("cloud")));
    }
    QFuture<TranscriptResult> transcribe(const QString& file) override
    {
        deviceCalls.push_back(file);
        return QtFuture::makeReadyFuture(TranscriptResult(QStringLiteral("device")));
    }
};

// The explicit length counts two escaped bytes and four letters, 6 in all. The second escape ends
// before the j, which is not a hex digit.
const AIImageAttachment kShot{QByteArray("\xff\xd8jpeg", 6), QStringLiteral("image/jpeg")};

} // namespace

TEST(RephraseService, RequestTextsAndTrimmedResults)
{
    RecordingStreamer streamer;
    // The outer whitespace is split over two fragments, so the expected "Hallo Welt" needs the
    // pieces joined and the ends trimmed, while the space between the words stays.
    streamer.fragments = {QStringLiteral("\n  Hallo"), QStringLiteral(" Welt \n")};
    RephraseService service(streamer);

    const auto rephrased = await(service.rephrase(QStringLiteral("Translate to German."), QString(),
                                                  AIProvider::gemini, QStringLiteral("gemini-x")));
    ASSERT_TRUE(rephrased.has_value());
    EXPECT_EQ(*rephrased, QStringLiteral("Hallo Welt"));
    ASSERT_EQ(streamer.calls.size(), 1u);
    EXPECT_EQ(streamer.calls[0].prompt,
              QStringLiteral("Translate to German.. Only return the result, nothing else.\n\nText:\n"));
    EXPECT_EQ(streamer.calls[0].profile, AICallProfile::assistant);
    EXPECT_EQ(streamer.calls[0].provider, AIProvider::gemini);
    EXPECT_EQ(streamer.calls[0].model, QStringLiteral("gemini-x"));
    EXPECT_FALSE(streamer.calls[0].image.has_value());

    (void)await(service.composeFromSpeech(QStringLiteral("\n  write a note to Ana \n"),
                                          AIProvider::claude, QStringLiteral("c")));
    // Only the start and end of the prompt are compared, so the wording between them can change
    // freely. The spoken request must lose its surrounding whitespace before it is appended.
    EXPECT_TRUE(streamer.calls[1].prompt.endsWith(
        QStringLiteral("finished text, with no introduction or explanation.\n\nSpoken writing request:\nwrite a note to Ana")));
    EXPECT_TRUE(streamer.calls[1].prompt.startsWith(QStringLiteral("You are Kestrelink's writing assistant.")));

    // A reply of nothing but whitespace is trimmed to an empty string and still counts as a
    // success, not an error.
    streamer.fragments = {QStringLiteral(" \n ")};
    EXPECT_EQ(await(service.rephrase(QStringLiteral("x"), QStringLiteral("y"), AIProvider::openai,
                                     QStringLiteral("m"))),
              RephraseService::Result(QString()));

    // With both partial text and a failure set, the result must carry only the error; the half
    // answer is not returned.
    streamer.fragments = {QStringLiteral("half an ans")};
    streamer.failure = AIServiceError::serverError(502);
    const auto failed = await(service.rephrase(QStringLiteral("x"), QStringLiteral("y"),
                                               AIProvider::openai, QStringLiteral("m")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AIServiceError::serverError(502));
}

TEST(AssistantStreamProvider, RoutesEachProviderWithAndWithoutAScreenshot)
{
    auto textSource = std::make_shared<FixedTextSource>();
    textSource->answer = QStringLiteral("Total: 42");
    for (AIProvider provider : allCases<AIProvider>()) {
        SCOPED_TRACE(rawValue(provider).toStdString());
        // Created anew for each provider, so the expected call counts of 1 and then 2 hold in
        // every round.
        RecordingStreamer streamer;
        const auto choice = [provider] { return AssistantModelChoice{provider, QStringLiteral("model-1")}; };

        AssistantStreamProvider plain(streamer, choice);
        EXPECT_EQ(collect(plain(QStringLiteral("Ask"))).text, QStringLiteral("answer"));
        ASSERT_EQ(streamer.calls.size(), 1u);
        EXPECT_EQ(streamer.calls[0].prompt, QStringLiteral("Ask"));
        EXPECT_FALSE(streamer.calls[0].image.has_value());
        EXPECT_EQ(streamer.calls[0].profile, AICallProfile::assistant);
        EXPECT_EQ(streamer.calls[0].model, QStringLiteral("model-1"));

        AssistantStreamProvider withShot(streamer, choice, kShot, textSource);
        EXPECT_EQ(collect(withShot(QStringLiteral("Ask"))).text, QStringLiteral("answer"));
        ASSERT_EQ(streamer.calls.size(), 2u);
        // A provider that accepts images gets the attachment and the unchanged prompt. For the
        // others the image is replaced by its recognized text: "Ask", a blank line, the heading,
        // then "Total: 42".
        if (supportsImageInput(provider)) {
            EXPECT_EQ(streamer.calls[1].image, kShot);
            EXPECT_EQ(streamer.calls[1].prompt, QStringLiteral("Ask"));
        } else {
            EXPECT_FALSE(streamer.calls[1].image.has_value());
            EXPECT_EQ(streamer.calls[1].prompt,
                      QStringLiteral("Ask\n\nScreenshot text (read by OCR, layout lost):\nTotal: 42"));
        }
    }
}

TEST(AssistantStreamProvider, RecognitionFailureEndsTheStreamWithItsSentence)
{
    auto textSource = std::make_shared<FixedTextSource>();
    textSource->answer = std::unexpected(QStringLiteral("No text was found in the screenshot."));
    RecordingStreamer streamer;
    // This case needs a provider without image input, since one that accepts images would be sent
    // the screenshot directly and the recognition error would never arise.
    AssistantStreamProvider provider(
        streamer, [] { return AssistantModelChoice{AIProvider::qwen, QStringLiteral("q")}; }, kShot,
        textSource);
    const Collected result = collect(provider(QStringLiteral("Ask")));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->errorDescription(), QStringLiteral("No text was found in the screenshot."));
    // Recognition comes before the model request, so its failure must end the stream without any
    // call to the streamer.
    EXPECT_TRUE(streamer.calls.empty());
}

TEST(AssistantDictationProvider, OnDeviceModelStaysOnTheComputer)
{
    auto transcriber = std::make_shared<RecordingTranscriber>();
    AssistantDictationProvider provider(transcriber, *transcriber);
    // The model name alone picks the route: this one goes to the overload that takes only a file,
    // the next one to the overload that also takes a model and a language.
    EXPECT_EQ(await(provider(QStringLiteral("/tmp/a.m4a"), QStringLiteral("apple-on-device"))),
              TranscriptResult(QStringLiteral("device")));
    EXPECT_EQ(await(provider(QStringLiteral("/tmp/b.m4a"), QStringLiteral("gpt-4o-mini-transcribe"))),
              TranscriptResult(QStringLiteral("cloud")));
    // Together with the count below, this shows that each file went to one transcriber only, so
    // the first recording was never passed to the cloud route.
    EXPECT_EQ(transcriber->deviceCalls, std::vector<QString>{QStringLiteral("/tmp/a.m4a")});
    ASSERT_EQ(transcriber->cloudCalls.size(), 1u);
    // The provider is called with just a file and a model, so the language must be passed on as
    // absent.
    EXPECT_EQ(std::get<2>(transcriber->cloudCalls[0]), std::nullopt);
}
