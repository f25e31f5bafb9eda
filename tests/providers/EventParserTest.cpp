/*
 * Feeds single event payloads to the stream parsers of three AI services and compares the
 * StreamDelta each one gives back. The parsers are called as plain functions without a service
 * object, so each case stands alone and no state carries over from one event to the next. The
 * tables fix which events carry text, which end the stream, which fail it and which are skipped.
 * Further tests cover error bodies that arrive outside the event stream, and the reasoning
 * settings chosen from the model name and call profile.
 */
#include "core/ai/providers/ClaudeService.h"
#include "core/ai/providers/GeminiService.h"
#include "core/ai/providers/OpenAIService.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

struct EventCase {
    const char* name;
    const char* data;
    StreamDelta expected;
};

// Takes the parser as a function pointer, so one loop serves all three services. Kind and payload
// are both compared, which means an ignored event must also come back without leftover text.
void expectParsed(StreamDelta (*parse)(const QString&), std::initializer_list<EventCase> cases)
{
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamDelta delta = parse(QString::fromUtf8(c.data));
        // Compared as int so that a failed check prints readable numbers.
        EXPECT_EQ(int(delta.kind), int(c.expected.kind));
        EXPECT_EQ(delta.payload, c.expected.payload);
    }
}

// These sentences are expected from more than one parser, so a change of wording in one service
// shows up as a failed case here.
const QString lengthLimit = QStringLiteral("The response was cut off because it hit the length limit.");
const QString contentFilter = QStringLiteral("The response was blocked by the content filter.");
const QString safetyFilter = QStringLiteral("The response was blocked by the safety filter.");

} // namespace

// The outer type selects the branch, and its match is exact: another case or a leading byte order
// mark makes the event unknown, and it is ignored. Inside text the same mark is content and is
// kept. A stop_reason of end_turn yields nothing because message_stop is what completes the
// stream, while max_tokens and refusal fail it. An error event without an error object, or with a
// blank message, gets a general text; an error object that lacks its message is ignored.
TEST(ClaudeEventParser, ReadsTheMessagesStream)
{
    // The literal with the raw mark before "error" is split in two because a hex escape takes in
    // as many hex digits as follow: without the break, the e of error would become part of \xBF.
    // The later literal needs no break, since H is not a hex digit.
    expectParsed(&ClaudeService::parseEvent, {
        {"text delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi \"there\""}})",
         StreamDelta::text(QStringLiteral("Hi \"there\""))},
        {"empty text delta still text", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})",
         StreamDelta::text(QString())},
        {"thinking delta", R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}})",
         StreamDelta::ignored()},
        {"tool input delta", R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})",
         StreamDelta::ignored()},
        {"delta without a type", R"({"type":"content_block_delta","delta":{"text":"x"}})", StreamDelta::ignored()},
        {"max_tokens", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", StreamDelta::failure(lengthLimit)},
        {"refusal", R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})", StreamDelta::failure(contentFilter)},
        {"end_turn", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", StreamDelta::ignored()},
        {"message_delta without delta", R"({"type":"message_delta"})", StreamDelta::ignored()},
        {"message_stop", R"({"type":"message_stop"})", StreamDelta::completed()},
        {"error event", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         StreamDelta::failure(QStringLiteral("Overloaded"))},
        {"error event without an error", R"({"type":"error"})", StreamDelta::failure(QStringLiteral("Unknown API error"))},
        {"error event with a blank message", R"({"type":"error","error":{"type":"x","message":" "}})",
         StreamDelta::failure(QStringLiteral("Unknown API error"))},
        {"error object without message", R"({"type":"error","error":{"type":"overloaded_error"}})", StreamDelta::ignored()},
        {"ping", R"({"type":"ping"})", StreamDelta::ignored()},
        {"message_start", R"({"type":"message_start","message":{"id":"m"}})", StreamDelta::ignored()},
        {"type in another case", R"({"type":"MESSAGE_STOP"})", StreamDelta::ignored()},
        {"not JSON", "event: ping", StreamDelta::ignored()},
        {"JSON without type", R"({"delta":{"type":"text_delta","text":"x"}})", StreamDelta::ignored()},
        {"type of the wrong kind", R"({"type":5})", StreamDelta::ignored()},
        // A byte order mark reads the same whether it stands as is or escaped.
        {"escaped mark before the type", R"({"type":"\ufefferror","error":{"type":"x","message":"m"}})", StreamDelta::ignored()},
        {"mark as is before the type", "{\"type\":\"\xEF\xBB\xBF" R"(error","error":{"type":"x","message":"m"}})",
         StreamDelta::ignored()},
        {"text keeps its leading mark", "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\xEF\xBB\xBFHi\"}}",
         StreamDelta::text(QStringLiteral("\uFEFFHi"))},
    });
}

// One chunk gives one delta, and non-empty content comes before finish_reason: "tail" with length
// is text, while length with an empty delta is a failure. Empty content does not count as text, so
// the finish reason decides there. A stop is ignored because [DONE] completes the stream, and that
// marker must match exactly; with a trailing space it is neither the marker nor JSON.
TEST(OpenAIEventParser, ReadsChatCompletionChunks)
{
    // Fields of an unexpected type make the chunk unreadable rather than partly read: a numeric
    // error code or a numeric content leads to an ignored event. A choice without a delta is
    // ignored too, even though its finish_reason says length. A refusal has its own kind, and its
    // empty opening piece is dropped.
    expectParsed(&OpenAIService::parseEvent, {
        {"[DONE]", "[DONE]", StreamDelta::completed()},
        {"content", R"({"choices":[{"delta":{"content":"Hello"},"finish_reason":null}]})", StreamDelta::text(QStringLiteral("Hello"))},
        {"content with length in one chunk", R"({"choices":[{"delta":{"content":"tail"},"finish_reason":"length"}]})",
         StreamDelta::text(QStringLiteral("tail"))},
        {"length alone", R"({"choices":[{"delta":{},"finish_reason":"length"}]})", StreamDelta::failure(lengthLimit)},
        {"content filter", R"({"choices":[{"delta":{"content":""},"finish_reason":"content_filter"}]})", StreamDelta::failure(contentFilter)},
        {"stop with empty content", R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})", StreamDelta::ignored()},
        {"usage-only chunk", R"({"choices":[],"usage":{"total_tokens":3}})", StreamDelta::ignored()},
        {"only the first choice counts", R"({"choices":[{"delta":{}},{"delta":{"content":"second"}}]})", StreamDelta::ignored()},
        {"error object", R"({"error":{"message":"Quota exceeded","type":"insufficient_quota","code":"quota"}})",
         StreamDelta::failure(QStringLiteral("Quota exceeded"))},
        {"a piece of a refusal beside a null content",
         R"({"choices":[{"index":0,"delta":{"content":null,"refusal":"I'm sorry, "},"finish_reason":null}]})",
         StreamDelta::refusal(QStringLiteral("I'm sorry, "))},
        {"the refusal's empty opening", R"({"choices":[{"delta":{"role":"assistant","content":null,"refusal":""}}]})",
         StreamDelta::ignored()},
        {"error with a numeric code is no error record", R"({"error":{"message":"x","code":42}})", StreamDelta::ignored()},
        {"message keeps its escaped leading mark", R"({"error":{"message":"\ufeffQuota","code":"q"}})",
         StreamDelta::failure(QStringLiteral("\uFEFFQuota"))},
        {"message keeps its leading mark as is", "{\"error\":{\"message\":\"\xEF\xBB\xBFQuota\",\"code\":\"q\"}}",
         StreamDelta::failure(QStringLiteral("\uFEFFQuota"))},
        {"choice without delta", R"({"choices":[{"finish_reason":"length"}]})", StreamDelta::ignored()},
        {"content of the wrong type", R"({"choices":[{"delta":{"content":7}}]})", StreamDelta::ignored()},
        {"not JSON", "[DONE] ", StreamDelta::ignored()},
    });
}

// Text parts are joined in order and thought parts left out, so "one " and "two" give "one two".
// The finish reason then decides the kind: none gives text, STOP completes and carries the last
// text as its payload, and other reasons fail and drop the text. A consumer therefore has to read
// the payload of a completed delta as well, or it loses the end of the answer.
TEST(GeminiEventParser, ReadsGenerateContentAnswers)
{
    // Six blocking reasons share one sentence, while other unknown reasons are quoted in a general
    // one. Matching is exact, so a lower-case "stop" is such an unknown reason and fails the
    // stream. One undecodable part spoils the whole answer: inline data without a mime type
    // discards the "x" beside it. Empty text is ignored here, unlike an empty text delta from
    // ClaudeService.
    expectParsed(&GeminiService::parseEvent, {
        {"text without finish reason", R"({"candidates":[{"content":{"parts":[{"text":"Hel"}],"role":"model"}}]})",
         StreamDelta::text(QStringLiteral("Hel"))},
        {"every text part in order", R"({"candidates":[{"content":{"parts":[{"text":"one "},{"text":"two"}]}}]})",
         StreamDelta::text(QStringLiteral("one two"))},
        {"thought parts left out", R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":"answer"}]}}]})",
         StreamDelta::text(QStringLiteral("answer"))},
        {"STOP completes with its text", R"({"candidates":[{"content":{"parts":[{"text":"end"}]},"finishReason":"STOP"}]})",
         StreamDelta::completed(QStringLiteral("end"))},
        {"STOP without content", R"({"candidates":[{"finishReason":"STOP"}]})", StreamDelta::completed()},
        {"MAX_TOKENS drops its text", R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})",
         StreamDelta::failure(lengthLimit)},
        {"SAFETY", R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"SAFETY"}]})", StreamDelta::failure(safetyFilter)},
        {"RECITATION", R"({"candidates":[{"finishReason":"RECITATION"}]})", StreamDelta::failure(safetyFilter)},
        {"PROHIBITED_CONTENT", R"({"candidates":[{"finishReason":"PROHIBITED_CONTENT"}]})", StreamDelta::failure(safetyFilter)},
        {"BLOCKLIST", R"({"candidates":[{"finishReason":"BLOCKLIST"}]})", StreamDelta::failure(safetyFilter)},
        {"SPII", R"({"candidates":[{"finishReason":"SPII"}]})", StreamDelta::failure(safetyFilter)},
        {"IMAGE_SAFETY", R"({"candidates":[{"finishReason":"IMAGE_SAFETY"}]})", StreamDelta::failure(safetyFilter)},
        {"LANGUAGE", R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"LANGUAGE"}]})",
         StreamDelta::failure(QStringLiteral("The response ended before it was complete (LANGUAGE)."))},
        {"MALFORMED_FUNCTION_CALL", R"({"candidates":[{"finishReason":"MALFORMED_FUNCTION_CALL"}]})",
         StreamDelta::failure(QStringLiteral("The response ended before it was complete (MALFORMED_FUNCTION_CALL)."))},
        {"OTHER", R"({"candidates":[{"finishReason":"OTHER"}]})",
         StreamDelta::failure(QStringLiteral("The response ended before it was complete (OTHER)."))},
        {"reasons compare exactly", R"({"candidates":[{"finishReason":"stop"}]})",
         StreamDelta::failure(QStringLiteral("The response ended before it was complete (stop)."))},
        {"blocked prompt", R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})",
         StreamDelta::failure(QStringLiteral("The request was blocked by the safety filter (PROHIBITED_CONTENT)."))},
        {"error object", R"({"error":{"code":400,"message":"Bad model","status":"INVALID_ARGUMENT"}})",
         StreamDelta::failure(QStringLiteral("Bad model"))},
        {"error without status is undecodable", R"({"error":{"code":400,"message":"Bad model"}})", StreamDelta::ignored()},
        {"inline data without mime type spoils the answer",
         R"({"candidates":[{"content":{"parts":[{"text":"x"},{"inlineData":{"data":"AA=="}}]}}]})", StreamDelta::ignored()},
        {"no candidates", R"({"usageMetadata":{"totalTokenCount":3}})", StreamDelta::ignored()},
        {"empty candidates", R"({"candidates":[]})", StreamDelta::ignored()},
        {"empty text", R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})", StreamDelta::ignored()},
        {"not JSON", "}{", StreamDelta::ignored()},
    });
}

// parseUnframed reads a whole body instead of one event. The two 429 rows have the same code and
// status, so the wording of the message is what separates a used-up quota, where the provider's
// text is kept, from a plain rate limit.
TEST(GeminiEventParser, ReadsAnErrorObjectOutsideTheEvents)
{
    const struct {
        const char* name;
        const char* text;
        // Empty when the body holds no readable error: an object still open, an ordinary answer,
        // or something other than JSON.
        std::optional<AIServiceError> expected;
    } cases[] = {
        {"503 is a server error",
         "{\n  \"error\": {\n    \"code\": 503,\n    \"message\": \"The model is overloaded.\",\n    \"status\": \"UNAVAILABLE\"\n  }\n}\n",
         AIServiceError::serverError(503)},
        {"429 about the quota is the provider's message",
         R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan.","status":"RESOURCE_EXHAUSTED"}})",
         AIServiceError::apiError(QStringLiteral("You exceeded your current quota, please check your plan."))},
        {"429 otherwise a rate limit",
         R"({"error":{"code":429,"message":"Resource has been exhausted.","status":"RESOURCE_EXHAUSTED"}})",
         AIServiceError::rateLimited(std::nullopt)},
        {"other codes an API error", R"({"error":{"code":400,"message":"Bad input","status":"INVALID_ARGUMENT"}})",
         AIServiceError::apiError(QStringLiteral("Bad input"))},
        {"a blank message without an HTTP status is an unknown error", R"({"error":{"code":4,"message":" ","status":""}})",
         AIServiceError::apiError(QStringLiteral("Unknown API error"))},
        {"an object still open", "{\n  \"error\": {\n    \"code\": 503,\n", std::nullopt},
        {"an answer is no error", R"({"candidates":[{"finishReason":"STOP"}]})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GeminiService::parseUnframed(QByteArray(c.text)), c.expected);
    }
}

// The setting differs by family, both in key and in value: the 3.x models listed take a
// thinkingLevel, the 2.5 models a thinkingBudget of 128 for pro and 0 for flash, and 2.0 gets
// none. The name is matched without regard to case and may have a prefix or suffix, as
// "models/GEMINI-2.5-PRO-latest" shows.
TEST(GeminiThinking, FollowsTheModelFamilyForQuickCallsOnly)
{
    const struct {
        const char* model;
        std::optional<QJsonObject> quick;
    } cases[] = {
        {"gemini-3.5-flash", QJsonObject{{"thinkingLevel", "minimal"}}},
        {"gemini-3.1-flash-lite", QJsonObject{{"thinkingLevel", "minimal"}}},
        {"gemini-2.5-pro", QJsonObject{{"thinkingBudget", 128}}},
        {"models/GEMINI-2.5-PRO-latest", QJsonObject{{"thinkingBudget", 128}}},
        {"gemini-2.5-flash", QJsonObject{{"thinkingBudget", 0}}},
        {"gemini-2.5-flash-lite", QJsonObject{{"thinkingBudget", 0}}},
        {"gemini-2.0-flash", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(GeminiService::thinkingConfig(QString::fromLatin1(c.model), AICallProfile::quick), c.quick);
        // The other two profiles get no config for any model in the table, so a model's family
        // matters for quick calls alone.
        EXPECT_EQ(GeminiService::thinkingConfig(QString::fromLatin1(c.model), AICallProfile::thorough), std::nullopt);
        EXPECT_EQ(GeminiService::thinkingConfig(QString::fromLatin1(c.model), AICallProfile::assistant), std::nullopt);
    }
}

// What counts is the point after the 5: "gpt-5.4-mini" gets an effort, while "gpt-5" and
// "gpt-5-mini" get none. Case does not matter.
TEST(OpenAIReasoning, OnlyTheGpt5PointFamilyGetsAnEffort)
{
    const struct {
        const char* model;
        // There is no column for the thorough profile, because it expects no effort in any row.
        std::optional<QString> quick, assistant;
    } cases[] = {
        {"gpt-5.4", QStringLiteral("none"), QStringLiteral("medium")},
        {"gpt-5.4-mini", QStringLiteral("none"), QStringLiteral("medium")},
        {"GPT-5.5", QStringLiteral("none"), QStringLiteral("medium")},
        {"gpt-4o", std::nullopt, std::nullopt},
        {"gpt-5", std::nullopt, std::nullopt},
        {"gpt-5-mini", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const QString model = QString::fromLatin1(c.model);
        EXPECT_EQ(OpenAIService::reasoningEffort(model, AICallProfile::quick), c.quick);
        EXPECT_EQ(OpenAIService::reasoningEffort(model, AICallProfile::assistant), c.assistant);
        EXPECT_EQ(OpenAIService::reasoningEffort(model, AICallProfile::thorough), std::nullopt);
    }
}
