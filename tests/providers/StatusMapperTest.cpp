#include "core/ai/providers/ClaudeService.h"
#include "core/ai/providers/GeminiService.h"
#include "core/ai/providers/OpenAIService.h"
#include "core/ai/providers/TranscriptionUpload.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

using Mapper = AIServiceError (*)(const HttpResponseHead&, const QByteArray&);
using ErrorBody = QByteArray (*)(const char* message);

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
        EXPECT_EQ(map(c.head, c.body), c.expected) << qPrintable(map(c.head, c.body).errorDescription());
    }
}

} // namespace

TEST(StatusMapper, Claude) { expectStatusRules(&ClaudeService::mapError, &claudeBody); }
TEST(StatusMapper, OpenAIAndQwen) { expectStatusRules(&OpenAIService::mapError, &openAIBody); }
TEST(StatusMapper, Gemini) { expectStatusRules(&GeminiService::mapError, &geminiBody); }

TEST(StatusMapper, ProviderBodiesAreNotMistakenForEachOther)
{
    // An OpenAI-style error whose code is a number is no error record.
    EXPECT_EQ(OpenAIService::mapError(head(400), R"({"error":{"message":"m","code":400}})"), AIServiceError::serverError(400));
    // A Gemini error object needs all three of its keys.
    EXPECT_EQ(GeminiService::mapError(head(400), R"({"error":{"code":400,"message":"m"}})"), AIServiceError::serverError(400));
    // A Claude error object needs its type.
    EXPECT_EQ(ClaudeService::mapError(head(401), R"({"error":{"message":"m"}})"), AIServiceError::invalidAPIKey("Invalid API key"));
}

TEST(StatusMapper, TranscriptionIgnoresRetryAfter)
{
    EXPECT_EQ(TranscriptionUpload::mapStatus(429, ""), AIServiceError::rateLimited(std::nullopt));
    EXPECT_EQ(TranscriptionUpload::mapStatus(401, "nope"), AIServiceError::invalidAPIKey("Invalid API key"));
    EXPECT_EQ(TranscriptionUpload::mapStatus(404, openAIBody("no model")), AIServiceError::apiError("no model"));
    EXPECT_EQ(TranscriptionUpload::mapStatus(404, ""), AIServiceError::serverError(404));
    EXPECT_EQ(TranscriptionUpload::mapStatus(403, ""), AIServiceError::apiError("Access to this resource is forbidden."));
    EXPECT_EQ(TranscriptionUpload::mapStatus(500, openAIBody("x")), AIServiceError::serverError(500));
}
