/*
 * Checks what the manager sends to the cloud services and what it makes of their answers. Tests
 * that expect traffic queue a scripted answer, call run(), and then compare the newest recorded
 * request, or the consumer's fragments and error, with the expected values. The others make a call
 * that must be settled locally and check that the request count is still zero. The fake server
 * lives for a whole test and keeps its requests across loop passes, so the loops that send compare
 * counts taken before and after the call.
 */
#include "tests/providers/ProviderFixture.h"

#include <QJsonArray>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The shortest answers that let a stream finish successfully, one for each way of ending: a typed
// stop event, a literal marker, and a finish reason inside an ordinary chunk. The blank line at
// the end matters, since it is what closes a server-sent event. They carry no text, so tests of
// the request alone can use them.
const QByteArray claudeDone = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
const QByteArray openAIDone = "data: [DONE]\n\n";
const QByteArray geminiDone = "data: {\"candidates\":[{\"finishReason\":\"STOP\"}]}\n\n";

// The length counts 8 bytes up to the last \n plus 11 for "image-bytes", which makes 19 and leaves
// out the closing zero. It must change along with the literal. The request tests compare just the
// base64 form of these bytes, so they need not be a picture that can be decoded.
const AIImageAttachment png{QByteArray("\x89PNG\r\n\x1a\nimage-bytes", 19), QStringLiteral("image/png")};

const char* profileName(AICallProfile profile)
{
    switch (profile) {
    case AICallProfile::quick: return "quick";
    case AICallProfile::thorough: return "thorough";
    case AICallProfile::assistant: return "assistant";
    }
    // Reached only by a value outside the three enumerators. With no default label in the switch,
    // a compiler can warn when an enumerator is added and not handled.
    return "";
}

} // namespace

TEST_F(ProviderTest, ClaudeRequests)
{
    // The token limit follows the profile: 4096 for quick, 8192 for the other two. Disabled
    // thinking is expected for claude-sonnet-5 under quick and nowhere else in the table. The
    // second row has capitals and a date suffix yet expects the same treatment, so the model check
    // has to ignore letter case and accept a longer id. The last row shows that quick alone is not
    // enough.
    const struct {
        const char* model;
        AICallProfile profile;
        bool image;
        int maxTokens;
        bool thinkingDisabled;
    } cases[] = {
        {"claude-sonnet-5", AICallProfile::quick, false, 4096, true},
        {"Claude-Sonnet-5-20260101", AICallProfile::quick, true, 4096, true},
        {"claude-sonnet-5", AICallProfile::thorough, false, 8192, false},
        {"claude-sonnet-5", AICallProfile::assistant, false, 8192, false},
        {"claude-sonnet-4-6", AICallProfile::quick, false, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + profileName(c.profile));
        // Queued before the call, because run() does not return until the stream has ended.
        server.enqueue(ScriptedResponse::eventStream({claudeDone}));
        const size_t before = server.requestCount();
        // The quotes and the line break in the prompt must come back unchanged after the body is
        // parsed, which fails if the text is put into the JSON without escaping.
        auto consumer = run(AIProvider::claude, QString::fromLatin1(c.model), c.profile,
                            c.image ? std::optional(png) : std::nullopt, QStringLiteral("Say \"hi\"\nplease"));
        EXPECT_TRUE(consumer->finished);
        // Exactly one new request also means that nothing was retried. It stops the test on a
        // mismatch, since back() would otherwise read an older request or an empty list.
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/messages");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("x-api-key"), "key-claude");
        EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        const QJsonObject body = bodyOf(request);
        EXPECT_EQ(body.value("model").toString(), QString::fromLatin1(c.model)) << "sent in the caller's letter case";
        EXPECT_EQ(body.value("max_tokens"), c.maxTokens);
        EXPECT_EQ(body.value("stream"), true);
        EXPECT_FALSE(body.contains("temperature"));
        EXPECT_FALSE(body.contains("system"));
        // Absence is checked as well as presence: a row without disabled thinking must leave the
        // field out altogether, not send it with another value.
        if (c.thinkingDisabled) {
            EXPECT_EQ(body.value("thinking").toObject(), (QJsonObject{{"type", "disabled"}}));
        } else {
            EXPECT_FALSE(body.contains("thinking"));
        }
        const QJsonArray messages = body.value("messages").toArray();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].toObject().value("role"), "user");
        const QJsonValue content = messages[0].toObject().value("content");
        // The shape of content depends on the image. Without one it is a plain string; with one it
        // is an array holding the image block first and the text block second.
        if (!c.image) {
            EXPECT_EQ(content, QStringLiteral("Say \"hi\"\nplease"));
        } else {
            const QJsonArray blocks = content.toArray();
            ASSERT_EQ(blocks.size(), 2);
            EXPECT_EQ(blocks[0].toObject(), (QJsonObject{{"type", "image"},
                                                         {"source", QJsonObject{{"type", "base64"},
                                                                                {"media_type", "image/png"},
                                                                                {"data", QString::fromLatin1(png.data.toBase64())}}}}));
            EXPECT_EQ(blocks[1].toObject(), (QJsonObject{{"type", "text"}, {"text", "Say \"hi\"\nplease"}}));
        }
    }
}

TEST_F(ProviderTest, OpenAIRequests)
{
    // A null effort means that reasoning_effort must be missing from the body. For gpt-5.4 under
    // quick it is the string "none", which is a value that gets sent and not the same as leaving
    // the field out. GPT-5.5 and gpt-4o expect no effort field in the profiles tried here.
    const struct {
        const char* model;
        AICallProfile profile;
        bool image;
        int maxTokens;
        const char* effort;
    } cases[] = {
        {"gpt-5.4", AICallProfile::quick, false, 4096, "none"},
        {"gpt-5.4-mini", AICallProfile::assistant, true, 8192, "medium"},
        {"GPT-5.5", AICallProfile::thorough, false, 8192, nullptr},
        {"gpt-4o", AICallProfile::quick, true, 4096, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + profileName(c.profile));
        server.enqueue(ScriptedResponse::eventStream({openAIDone}));
        const size_t before = server.requestCount();
        auto consumer = run(AIProvider::openai, QString::fromLatin1(c.model), c.profile,
                            c.image ? std::optional(png) : std::nullopt);
        EXPECT_TRUE(consumer->finished);
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.header("authorization"), "Bearer key-openai");
        EXPECT_EQ(request.header("content-type"), "application/json");
        const QJsonObject body = bodyOf(request);
        // Comparing the complete key list catches a field that should not be there, which checks
        // of single values would miss.
        QStringList expectedKeys{"max_completion_tokens", "messages", "model", "stream"};
        if (c.effort)
            expectedKeys.append("reasoning_effort");
        // QJsonObject::keys() returns its keys in sorted order, so the expected list has to be
        // sorted too. Appending puts reasoning_effort after stream, while the body lists it
        // before.
        expectedKeys.sort();
        EXPECT_EQ(body.keys(), expectedKeys) << "no temperature, no stream options";
        EXPECT_EQ(body.value("model").toString(), QString::fromLatin1(c.model));
        EXPECT_EQ(body.value("max_completion_tokens"), c.maxTokens);
        if (c.effort) {
            EXPECT_EQ(body.value("reasoning_effort").toString(), QString::fromLatin1(c.effort));
        }
        const QJsonObject message = body.value("messages").toArray().at(0).toObject();
        EXPECT_EQ(message.value("role"), "user");
        // Here the text part comes before the image, the reverse of the order expected from Claude
        // and Gemini.
        if (!c.image) {
            EXPECT_EQ(message.value("content"), "Hi");
        } else {
            const QJsonArray parts = message.value("content").toArray();
            ASSERT_EQ(parts.size(), 2);
            EXPECT_EQ(parts[0].toObject(), (QJsonObject{{"type", "text"}, {"text", "Hi"}}));
            EXPECT_EQ(parts[1].toObject().value("type"), "image_url");
            // The picture travels as a data URL, with the media type in front of the base64 text,
            // where the other two services take the type and the data as separate fields.
            EXPECT_EQ(parts[1].toObject().value("image_url").toObject().value("url").toString(),
                      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.data.toBase64()));
        }
    }
}

TEST_F(ProviderTest, GeminiRequests)
{
    // The thinking field takes three forms. For gemini-2.5-flash under quick it is a budget of 0,
    // for gemini-3.5-flash it is the level "minimal", and an empty optional means that
    // thinkingConfig must be absent. The model id belongs to the path here and not to the body, so
    // each row spells out its full path.
    const struct {
        const char* model;
        AICallProfile profile;
        bool image;
        const char* path;
        int maxTokens;
        std::optional<QJsonObject> thinking;
    } cases[] = {
        {"gemini-2.5-flash", AICallProfile::quick, true, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse",
         4096, QJsonObject{{"thinkingBudget", 0}}},
        {"gemini-3.5-flash", AICallProfile::quick, false, "/v1beta/models/gemini-3.5-flash:streamGenerateContent?alt=sse",
         4096, QJsonObject{{"thinkingLevel", "minimal"}}},
        {"gemini-2.5-pro", AICallProfile::thorough, false, "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse",
         8192, std::nullopt},
        // The id is one escaped path segment, so no id can reach another path or query.
        {"tuned/../x?key=1#y", AICallProfile::assistant, false,
         "/v1beta/models/tuned%2F..%2Fx%3Fkey%3D1%23y:streamGenerateContent?alt=sse", 8192, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        server.enqueue(ScriptedResponse::eventStream({geminiDone}));
        const size_t before = server.requestCount();
        auto consumer = run(AIProvider::gemini, QString::fromLatin1(c.model), c.profile,
                            c.image ? std::optional(png) : std::nullopt);
        EXPECT_TRUE(consumer->finished);
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest request = server.requests().back();
        // The path is compared in its escaped form, query included. In the last row / has become
        // %2F, ? is %3F, = is %3D and # is %23, while the dots stay as they are. The one unescaped
        // question mark is the one that starts alt=sse.
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.header("x-goog-api-key"), "key-gemini");
        EXPECT_EQ(request.header("content-type"), "application/json");
        const QJsonObject body = bodyOf(request);
        // These two names are already in the sorted order that keys() returns. The model must not
        // appear among them, as it is in the path.
        EXPECT_EQ(body.keys(), (QStringList{"contents", "generationConfig"}));
        // Built up from the row and compared as a whole, so a stray setting in generationConfig
        // fails the test just as a missing one does.
        QJsonObject config{{"maxOutputTokens", c.maxTokens}};
        if (c.thinking)
            config.insert("thinkingConfig", *c.thinking);
        EXPECT_EQ(body.value("generationConfig").toObject(), config) << "never a temperature";
        const QJsonArray contents = body.value("contents").toArray();
        ASSERT_EQ(contents.size(), 1);
        EXPECT_EQ(contents[0].toObject().value("role"), "user");
        // With an image the list has two parts, picture first and then text; without one it has
        // the text alone.
        QJsonArray parts;
        if (c.image)
            parts.append(QJsonObject{{"inlineData", QJsonObject{{"mimeType", "image/png"},
                                                                {"data", QString::fromLatin1(png.data.toBase64())}}}});
        parts.append(QJsonObject{{"text", "Hi"}});
        EXPECT_EQ(contents[0].toObject().value("parts").toArray(), parts);
    }
}

// One model goes through all three profiles, because the profile is what changes the body here.
// The scripted ending is the same [DONE] marker as for OpenAI.
TEST_F(ProviderTest, QwenRequests)
{
    for (const AICallProfile profile : {AICallProfile::quick, AICallProfile::thorough, AICallProfile::assistant}) {
        SCOPED_TRACE(profileName(profile));
        server.enqueue(ScriptedResponse::eventStream({openAIDone}));
        const size_t before = server.requestCount();
        auto consumer = run(AIProvider::qwen, QStringLiteral("qwen-flash"), profile, std::nullopt,
                            QStringLiteral("He said \"go\"\nnow"));
        EXPECT_TRUE(consumer->finished);
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.path, "/compatible-mode/v1/chat/completions");
        EXPECT_EQ(request.header("authorization"), "Bearer key-qwen");
        EXPECT_EQ(request.header("content-type"), "application/json");
        const bool quick = profile == AICallProfile::quick;
        // The whole body is compared, so an extra field fails too. Unlike the OpenAI body, this
        // one uses max_tokens, and enable_thinking is sent in both states: quick gives 4096 and
        // false, the other profiles give 8192 and true.
        const QJsonObject expected{
            {"model", "qwen-flash"},
            {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "He said \"go\"\nnow"}}}},
            {"max_tokens", quick ? 4096 : 8192},
            {"enable_thinking", !quick},
            {"stream", true},
        };
        EXPECT_EQ(bodyOf(request), expected);
    }
}

TEST_F(ProviderTest, EachProviderStreamsAnAnswerThroughTheManager)
{
    // The rows mix text with events that must add nothing: a ping, block starts and stops, empty
    // content and an empty delta. Most of the Claude events have no event: line, so their kind has
    // to be found from the type inside the data. Gemini splits "Hello" into two parts of a single
    // event and ends with a finish reason instead of a marker.
    const struct {
        AIProvider provider;
        const char* model;
        std::vector<QByteArray> events;
    } cases[] = {
        {AIProvider::claude, "claude-haiku-4-5",
         {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}\n\n",
          "event: ping\ndata: {\"type\":\"ping\"}\n\n",
          "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
          "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello\"}}\n\n",
          "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\", world\"}}\n\n",
          "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
          "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n", claudeDone}},
        {AIProvider::openai, "gpt-5.4-mini",
         {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\", world\"},\"finish_reason\":null}]}\n\n",
          "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n", openAIDone}},
        {AIProvider::gemini, "gemini-2.5-flash",
         {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"},{\"text\":\"lo\"}],\"role\":\"model\"}}]}\n\n",
          "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\", world\"}],\"role\":\"model\"},\"finishReason\":\"STOP\"}]}\n\n"}},
        {AIProvider::qwen, "qwen-plus",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\", world\"}}]}\n\n", openAIDone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(displayName(c.provider)));
        server.enqueue(ScriptedResponse::eventStream(c.events, std::chrono::milliseconds(2)));
        auto consumer = run(c.provider, QString::fromLatin1(c.model), AICallProfile::assistant);
        EXPECT_TRUE(consumer->finished) << (consumer->error ? qPrintable(consumer->error->errorDescription()) : "");
        // The fragments are joined before comparing, because how the text is divided differs
        // between the services; "Hel" and "lo" may arrive as one piece or as two.
        EXPECT_EQ(consumer->fragments.join(QString()), QStringLiteral("Hello, world"));
    }

    // The on-device model answers through the same entry point.
    systemModel->snapshots = {"Hello", "Hello, world"};
    // No server response is queued for this run, since the scripted system model supplies the
    // answer.
    auto onDevice = run(AIProvider::appleOnDevice, QStringLiteral("apple-system-language-model"));
    EXPECT_TRUE(onDevice->finished);
    // The snapshots are cumulative, but the consumer must get just what is new: after "Hello", the
    // snapshot "Hello, world" adds ", world". Passing snapshots on unchanged would show the first
    // word twice.
    EXPECT_EQ(onDevice->fragments, (QStringList{"Hello", ", world"}));
}

TEST_F(ProviderTest, ProviderFailuresReachTheConsumerAfterTheTextSoFar)
{
    // The first three rows fail inside a stream that began normally. The Claude row still sends
    // its closing event after max_tokens, and that must not turn the cut-off answer into a
    // success. In the Gemini row " more" arrives in the same event as the block reason, so it must
    // be dropped, while the earlier text stays.
    const struct {
        AIProvider provider;
        const char* model;
        ScriptedResponse response;
        QString description;
    } cases[] = {
        {AIProvider::claude, "claude-sonnet-5",
         ScriptedResponse::eventStream({"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"So far\"}}\n\n",
                                        "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n", claudeDone}),
         "API error: The response was cut off because it hit the length limit."},
        {AIProvider::gemini, "gemini-2.5-flash",
         ScriptedResponse::eventStream({"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"So far\"}]}}]}\n\n",
                                        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" more\"}]},\"finishReason\":\"BLOCKLIST\"}]}\n\n"}),
         "API error: The response was blocked by the safety filter."},
        {AIProvider::openai, "gpt-4o",
         ScriptedResponse::eventStream({"data: {\"choices\":[{\"delta\":{\"content\":\"So far\"}}]}\n\n",
                                        "data: {\"error\":{\"message\":\"Server overloaded\",\"type\":\"server_error\"}}\n\n"}),
         "API error: Server overloaded"},
        // The provider's words about a refused key stay behind the sentence the user reads.
        {AIProvider::qwen, "qwen-plus", ScriptedResponse::text(401, R"({"error":{"message":"Invalid API-key provided.","code":"InvalidApiKey"}})"),
         AIServiceError::refusedKeyText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(displayName(c.provider)));
        server.enqueue(c.response);
        auto consumer = run(c.provider, QString::fromLatin1(c.model));
        // Stops this test before the next line reads an optional that could be empty.
        ASSERT_TRUE(consumer->error);
        EXPECT_EQ(consumer->error->errorDescription(), c.description);
        // Text is expected just from the rows that opened a stream. The 401 row is refused
        // outright and has no earlier text to keep.
        if (c.response.status == 200) {
            EXPECT_EQ(consumer->fragments, QStringList{"So far"});
        }
    }
}

TEST_F(ProviderTest, WithoutAKeyNothingIsSent)
{
    // The fixture stores a key for each cloud provider, so they all have to be removed before the
    // first run.
    for (const AIProvider provider : AIProviders::cloudProviders())
        keychain.deleteAPIKey(provider);
    for (const AIProvider provider : AIProviders::cloudProviders()) {
        SCOPED_TRACE(qPrintable(displayName(provider)));
        auto consumer = run(provider, defaultModel(provider));
        // An empty optional compares unequal to a value, so a stream that ended without an error
        // fails here and nothing is dereferenced.
        EXPECT_EQ(consumer->error, AIServiceError::noAPIKey());
    }
    // Checked once after the loop, so it covers all the providers together.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProviderTest, TheManagerRefusesImagesForProvidersThatCannotReadThem)
{
    // Both rows expect a complete sentence that names the provider and the alternatives, so a
    // change to the wording or to a display name has to be made here as well.
    const struct {
        AIProvider provider;
        const char* message;
    } cases[] = {
        {AIProvider::qwen, "Qwen can't read images. Choose Claude, OpenAI, or Gemini."},
        {AIProvider::appleOnDevice, "On-Device can't read images. Choose Claude, OpenAI, or Gemini."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto consumer = run(c.provider, defaultModel(c.provider), AICallProfile::assistant, png);
        EXPECT_TRUE(consumer->fragments.isEmpty());
        EXPECT_EQ(consumer->error, AIServiceError::modelUnavailable(QString::fromLatin1(c.message)));
    }
    // The request count speaks for the cloud row alone. The on-device row would never reach the
    // server, so the session log below is what shows that its model was not started either.
    EXPECT_EQ(server.requestCount(), 0u);
    // The log is shared with the scripted model, so its own mutex is held while it is read.
    std::lock_guard lock(systemModel->log->mutex);
    EXPECT_TRUE(systemModel->log->sessionInstructions.isEmpty());
}

TEST_F(ProviderTest, TranscriptionGoesOnlyToCloudTranscriptionModels)
{
    // The ids stand for three kinds of refusal: an on-device name, a chat model, and a name that
    // merely resembles a transcription model. The file does not exist, yet the expected error is
    // about the model, so the model must be checked before a missing file is reported.
    for (const char* model : {"apple-on-device", "gpt-4o", "whisper-2"}) {
        SCOPED_TRACE(model);
        const TranscriptResult result = await(manager().transcribe(QStringLiteral("/nonexistent.m4a"),
                                                                   QString::fromLatin1(model), std::nullopt));
        // Stops here on success, because calling error() on a result that holds a value is
        // undefined behaviour.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description(), QStringLiteral("API error: Choose a supported cloud transcription model."));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProviderTest, PrewarmingACloudProviderReadsItsKeyQuietly)
{
    // waitForFinished() blocks without running this thread's event loop, so the prewarm has to
    // complete without it.
    manager().prewarm(AIProvider::claude).waitForFinished();
    keychain.deleteAPIKey(AIProvider::gemini);
    // With the key gone the future must still finish, and a missing key must not lead to a
    // request.
    manager().prewarm(AIProvider::gemini).waitForFinished();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProviderTest, AnswersOfTheRealServicesCutAnywhere)
{
    // The refusal arrives in two pieces that have to be joined into one error message, and it is
    // followed by a normal stop and [DONE] which must not count as success. The bytes e2 80 99 are
    // the UTF-8 form of U+2019, so a split inside them tests that text is decoded from complete
    // characters.
    const QByteArray openAIRefusal =
        "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null,\"refusal\":\"\"},\"finish_reason\":null}]}\n\n"
        "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"refusal\":\"I\xe2\x80\x99m sorry, \"},\"finish_reason\":null}]}\n\n"
        "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"refusal\":\"I can\xe2\x80\x99t help with that.\"},\"finish_reason\":null}]}\n\n"
        "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
        "data: [DONE]\n\n";
    // A bare error object, pretty-printed, after the events of a successful answer.
    const QByteArray geminiTrailingError =
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"So far\"}],\"role\":\"model\"}}]}\r\n\r\n"
        "{\n  \"error\": {\n    \"code\": 503,\n    \"message\": \"The model is overloaded. Please try again later.\",\n"
        "    \"status\": \"UNAVAILABLE\"\n  }\n}\n";
    // The refused answer expects no fragments, since its words belong to the error. In the second
    // row the text event uses CRLF line ends, and the error after it has neither a data: prefix
    // nor a closing blank line. It must still be recognised when the body ends, and 503 is taken
    // from the code inside it.
    const struct {
        AIProvider provider;
        const char* model;
        QByteArray body;
        QStringList fragments;
        AIServiceError error;
    } cases[] = {
        {AIProvider::openai, "gpt-4o", openAIRefusal, {},
         AIServiceError::modelError(QStringLiteral("I\u2019m sorry, I can\u2019t help with that."))},
        {AIProvider::gemini, "gemini-2.5-flash", geminiTrailingError, {QStringLiteral("So far")},
         AIServiceError::serverError(503)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(displayName(c.provider)));
        // Whole, and then one byte at a time: every byte boundary is a cut.
        std::vector<QByteArray> bytes;
        // Makes an array of length 1 filled with that byte, so a body of n bytes becomes n chunks.
        for (char byte : c.body)
            bytes.emplace_back(1, byte);
        for (const ScriptedResponse& response : {ScriptedResponse::eventStream({c.body}),
                                                 ScriptedResponse::eventStream(bytes, std::chrono::milliseconds(1))}) {
            server.enqueue(response);
            auto consumer = run(c.provider, QString::fromLatin1(c.model));
            ASSERT_TRUE(consumer->error);
            EXPECT_EQ(*consumer->error, c.error) << qPrintable(consumer->error->errorDescription());
            // Both ways of sending must give the same list. "So far" has to arrive as one fragment
            // even when its letters came separately, so text is passed on by complete event and
            // not by network chunk.
            EXPECT_EQ(consumer->fragments, c.fragments);
        }
    }
}

TEST_F(ProviderTest, ASpentQuotaOrAWrongKeyIsSaidAtOnce)
{
    // A 429 can also mean a passing rate limit, so the body has to decide. OpenAI marks the spent
    // quota with insufficient_quota and Gemini with RESOURCE_EXHAUSTED plus the message. The last
    // row is a 400 whose details name API_KEY_INVALID; it must count as a key error and show the
    // fixed sentence in place of the service's own words.
    const struct {
        AIProvider provider;
        const char* model;
        ScriptedResponse response;
        QString description;
        bool isKeyError;
    } cases[] = {
        {AIProvider::openai, "gpt-4o",
         ScriptedResponse::text(429, R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})"),
         "API error: You exceeded your current quota, please check your plan and billing details.", false},
        {AIProvider::gemini, "gemini-2.5-flash",
         ScriptedResponse::text(429, R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details.","status":"RESOURCE_EXHAUSTED"}})"),
         "API error: You exceeded your current quota, please check your plan and billing details.", false},
        {AIProvider::gemini, "gemini-2.5-flash",
         ScriptedResponse::text(400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com"}]}})"),
         AIServiceError::refusedKeyText(), true},
    };
    // Were any of these retried, the second attempt would succeed.
    server.setDefaultResponse(ScriptedResponse::eventStream({geminiDone}));
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.description));
        const size_t before = server.requestCount();
        // The queued answer is used for the first attempt; the default would serve a second one.
        server.enqueue(c.response);
        auto consumer = run(c.provider, QString::fromLatin1(c.model));
        ASSERT_TRUE(consumer->error);
        EXPECT_EQ(consumer->error->errorDescription(), c.description);
        EXPECT_EQ(consumer->error->isAPIKeyError(), c.isKeyError);
        // The count complements the error check: a retry would raise it by 2 or more.
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}
