/*
 * Checks how HTTP error answers from the AI providers turn into AIServiceError values. One table
 * of shared status rules runs against each chat provider's mapper, passed as a function pointer
 * together with a builder that wraps a message in that provider's JSON shape. Further tests cover
 * what sets the providers apart: bodies of the wrong shape, spent quotas, wrong keys reported as a
 * 400, and the transcription mapper, which gets no headers. The mappers are called directly, so no
 * server takes part.
 */
#include "core/ai/providers/ClaudeService.h"
#include "core/ai/providers/GeminiService.h"
#include "core/ai/providers/OpenAIService.h"
#include "core/ai/providers/TranscriptionUpload.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

using Mapper = AIServiceError (*)(const HttpResponseHead&, const QByteArray&);
using ErrorBody = QByteArray (*)(const char* message);

// The message is pasted in without JSON escaping, here and in the two builders below, so pass only
// text without quotes, backslashes or control characters.
QByteArray claudeBody(const char* message)
{
    return QByteArray(R"({"type":"error","error":{"type":"some_error","message":")") + message + R"("}})";
}
QByteArray openAIBody(const char* message)
{
    return QByteArray(R"({"error":{"message":")") + message + R"(","type":"invalid_request_error","code":"x"}})";
}
QByteArray geminiBody(const char* message)
{
    return QByteArray(R"({"error":{"code":400,"message":")") + message + R"(","status":"INVALID_ARGUMENT"}})";
}

// Without retryAfter the header is left out altogether, which is a different case from a header
// whose value can't be read. The shared table has a row for each.
HttpResponseHead head(int status, std::optional<QByteArray> retryAfter = std::nullopt)
{
    HttpResponseHead h;
    h.statusCode = status;
    if (retryAfter)
        h.headers.append({"Retry-After", *retryAfter});
    return h;
}

// The rules every keyed provider shares, each with its own error body.
void expectStatusRules(Mapper map, ErrorBody body)
{
    // What happens without a usable message depends on the status: 401 and 403 have a fixed text
    // of their own, while 400 and 404 keep only the number. An empty or blank message counts as
    // none. For 429 and 503 the provider's message is dropped even when there is one, so "slow
    // down" with Retry-After 3 gives rateLimited(3.0).
    const struct {
        const char* name;
        HttpResponseHead head;
        QByteArray body;
        AIServiceError expected;
    } cases[] = {
        {"401 with the provider's error", head(401), body("bad key"), AIServiceError::invalidAPIKey("bad key")},
        {"401 without JSON", head(401), "Unauthorized", AIServiceError::invalidAPIKey("Invalid API key")},
        {"401 with an empty object", head(401), "{}", AIServiceError::invalidAPIKey("Invalid API key")},
        {"401 with a blank message", head(401), body(" "), AIServiceError::invalidAPIKey("Invalid API key")},
        {"400 with an empty message", head(400), body(""), AIServiceError::serverError(400)},
        {"403 with the provider's error", head(403), body("region"), AIServiceError::apiError("region")},
        {"403 without a body", head(403), "", AIServiceError::apiError("Access to this resource is forbidden.")},
        {"400 with the provider's error", head(400), body("bad request"), AIServiceError::apiError("bad request")},
        {"404 with an empty body", head(404), "", AIServiceError::serverError(404)},
        {"429 with Retry-After", head(429, "3"), body("slow down"), AIServiceError::rateLimited(3.0)},
        {"429 without Retry-After", head(429), "", AIServiceError::rateLimited(std::nullopt)},
        {"429 with an unreadable Retry-After", head(429, "soon"), "", AIServiceError::rateLimited(std::nullopt)},
        {"503 whatever the body says", head(503), body("overloaded"), AIServiceError::serverError(503)},
        {"529", head(529), "", AIServiceError::serverError(529)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mapper is called again for the failure text, but only when the comparison has
        // failed.
        EXPECT_EQ(map(c.head, c.body), c.expected) << qPrintable(map(c.head, c.body).errorDescription());
    }
}

} // namespace

TEST(StatusMapper, Claude) { expectStatusRules(&ClaudeService::mapError, &claudeBody); }
TEST(StatusMapper, OpenAIAndQwen) { expectStatusRules(&OpenAIService::mapError, &openAIBody); }
TEST(StatusMapper, Gemini) { expectStatusRules(&GeminiService::mapError, &geminiBody); }

// These bodies are valid JSON and hold a message, yet "m" must not reach the user because the
// record around it is incomplete or of the wrong type. The result is then the same as with no
// body: the bare status for 400, the fixed key text for 401.
TEST(StatusMapper, ProviderBodiesAreNotMistakenForEachOther)
{
    // An OpenAI-style error whose code is a number is no error record.
    EXPECT_EQ(OpenAIService::mapError(head(400), R"({"error":{"message":"m","code":400}})"), AIServiceError::serverError(400));
    // A Gemini error object needs all three of its keys.
    EXPECT_EQ(GeminiService::mapError(head(400), R"({"error":{"code":400,"message":"m"}})"), AIServiceError::serverError(400));
    // A Claude error object needs its type.
    EXPECT_EQ(ClaudeService::mapError(head(401), R"({"error":{"message":"m"}})"), AIServiceError::invalidAPIKey("Invalid API key"));
}

// A 429 can mean a passing rate limit or a spent quota. Both OpenAI bodies come with Retry-After
// 20, but only the rate limit keeps the delay; the spent quota gives the provider's sentence
// instead.
TEST(StatusMapper, ProviderReadingsOfTheirOwnAnswers)
{
    const QByteArray openAIQuota = R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";
    const QByteArray openAIRate = R"({"error":{"message":"Rate limit reached for gpt-4o.","type":"requests","param":null,"code":"rate_limit_exceeded"}})";
    // The body carries a retryDelay of 35s, yet the expected result is the quota sentence and not
    // a rate limit of 35 seconds.
    const QByteArray geminiQuota = R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details.","status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaMetric":"generate_content_free_tier_requests"}]},{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"35s"}]}})";
    // Status 400 and INVALID_ARGUMENT are also what geminiBody uses for an ordinary bad request,
    // so they can't mark a key error. The last row of the table shows that the API_KEY_INVALID
    // reason is enough even without a message.
    const QByteArray geminiWrongKey = R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"}}]}})";
    const QString quotaText = QStringLiteral("You exceeded your current quota, please check your plan and billing details.");
    // For Gemini, neither RESOURCE_EXHAUSTED alone nor the word "quota" under another status makes
    // a spent quota; both rows stay rate limits. A blank sentence leaves nothing to show, so
    // OpenAI's spent quota falls back to rateLimited(20.0), while Gemini's wrong key stays a key
    // error with the fixed text.
    const struct {
        const char* name;
        Mapper map;
        HttpResponseHead head;
        QByteArray body;
        AIServiceError expected;
    } cases[] = {
        {"OpenAI's spent quota", &OpenAIService::mapError, head(429, "20"), openAIQuota, AIServiceError::apiError(quotaText)},
        {"OpenAI's rate limit", &OpenAIService::mapError, head(429, "20"), openAIRate, AIServiceError::rateLimited(20.0)},
        {"Gemini's spent quota", &GeminiService::mapError, head(429), geminiQuota, AIServiceError::apiError(quotaText)},
        {"Gemini's 429 that says nothing of a quota", &GeminiService::mapError, head(429, "3"),
         R"({"error":{"code":429,"message":"Too many requests.","status":"RESOURCE_EXHAUSTED"}})", AIServiceError::rateLimited(3.0)},
        {"Gemini's quota words under another status", &GeminiService::mapError, head(429),
         R"({"error":{"code":429,"message":"quota","status":"UNAVAILABLE"}})", AIServiceError::rateLimited(std::nullopt)},
        {"Gemini's wrong key", &GeminiService::mapError, head(400), geminiWrongKey,
         AIServiceError::invalidAPIKey(QStringLiteral("API key not valid. Please pass a valid API key."))},
        {"OpenAI's spent quota without a sentence", &OpenAIService::mapError, head(429, "20"),
         R"({"error":{"message":" ","code":"insufficient_quota"}})", AIServiceError::rateLimited(20.0)},
        {"Gemini's wrong key without a sentence", &GeminiService::mapError, head(400),
         R"({"error":{"code":400,"message":"","status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})",
         AIServiceError::invalidAPIKey(QStringLiteral("Invalid API key"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.map(c.head, c.body), c.expected) << qPrintable(c.map(c.head, c.body).errorDescription());
    }
    // The predicate has to hold for a key error that arrived as a 400, not just for a 401.
    EXPECT_TRUE(GeminiService::mapError(head(400), geminiWrongKey).isAPIKeyError());
    // The transcriptions read OpenAI-style bodies, spent quota included.
    EXPECT_EQ(TranscriptionUpload::mapStatus(429, openAIQuota), AIServiceError::apiError(quotaText));
}

// mapStatus takes only a status and a body, so a 429 can't carry a delay and gives nullopt. The
// other statuses follow the shared rules: 404 shows the provider's message if there is one and the
// bare status if not, and 500 ignores its body.
TEST(StatusMapper, TranscriptionIgnoresRetryAfter)
{
    EXPECT_EQ(TranscriptionUpload::mapStatus(429, ""), AIServiceError::rateLimited(std::nullopt));
    EXPECT_EQ(TranscriptionUpload::mapStatus(401, "nope"), AIServiceError::invalidAPIKey("Invalid API key"));
    EXPECT_EQ(TranscriptionUpload::mapStatus(404, openAIBody("no model")), AIServiceError::apiError("no model"));
    EXPECT_EQ(TranscriptionUpload::mapStatus(404, ""), AIServiceError::serverError(404));
    EXPECT_EQ(TranscriptionUpload::mapStatus(403, ""), AIServiceError::apiError("Access to this resource is forbidden."));
    EXPECT_EQ(TranscriptionUpload::mapStatus(500, openAIBody("x")), AIServiceError::serverError(500));
}
