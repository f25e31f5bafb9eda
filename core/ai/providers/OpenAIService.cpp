/*
 * Sends a prompt to OpenAI's chat completions endpoint and turns the streamed chunks and error
 * bodies into text, completion or errors. The stream method hands the transport callbacks for
 * looking up the key, building the request, reading an event and mapping an HTTP failure. One
 * reader of the "error" object serves both the chunks and the failed responses. The parsers are
 * static and hold nothing between calls, so a chunk is judged without knowledge of earlier ones.
 */
#include "core/ai/providers/OpenAIService.h"

#include "core/ai/RetryAfter.h"
#include "core/ai/providers/ProviderEndpoint.h"
#include "core/ai/providers/ProviderErrors.h"
#include "core/ai/providers/ProviderJson.h"
#include "core/common/Constants.h"
#include "core/common/JsonObjectReader.h"
#include "core/common/Logging.h"

#include <QJsonArray>

namespace kestrelink {

namespace {

// The code may be missing; only mapStatus looks at it, to tell a spent quota from a rate limit.
struct ErrorResponse {
    QString message;
    std::optional<QString> code;
};

// An `OpenAIErrorResponse`: "error" with a string "message" and, when present, string
// "type" and "code". A numeric code spoils the record.
std::optional<ErrorResponse> readErrorResponse(const QJsonObject& object)
{
    JsonObjectReader reader(object, QStringLiteral("error response"));
    const auto error = reader.optionalObject(QLatin1StringView("error"));
    // An object without "error" is the normal case for parseEvent, which tries this reader on each
    // JSON chunk before looking for choices.
    if (!reader.ok() || !error)
        return std::nullopt;
    JsonObjectReader errorReader(*error, QStringLiteral("error"));
    ErrorResponse response;
    response.message = errorReader.string(QLatin1StringView("message"));
    // Read only so that a wrong type fails the check below; the value is not used.
    errorReader.optionalString(QLatin1StringView("type"));
    response.code = errorReader.optionalString(QLatin1StringView("code"));
    if (!errorReader.ok())
        return std::nullopt;
    return response;
}

std::optional<ErrorResponse> readErrorBody(const QByteArray& body)
{
    const auto object = parseJsonObject(body);
    if (!object)
        return std::nullopt;
    return readErrorResponse(*object);
}

// Without an image the content is a plain string; with one it is an array, the text first and then
// the image as a data URL. A PNG whose bytes were "abc" would give "data:image/png;base64,YWJj".
QJsonValue messageContent(const QString& prompt, const std::optional<AIImageAttachment>& image)
{
    if (!image)
        return prompt;
    const QString dataURL = QStringLiteral("data:") + image->mediaType + QStringLiteral(";base64,")
        + QString::fromLatin1(image->data.toBase64());
    return QJsonArray{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                    {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), dataURL}}}},
    };
}

} // namespace

// Only the base is kept; buildRequest combines it with the endpoint constant again.
QUrl OpenAIService::defaultBaseURL()
{
    return baseOf(APIConstants::OpenAI::chatCompletionsURL());
}

// The keychain is held by reference and its address goes into each stream's callbacks, so it must
// outlive the service and those streams.
OpenAIService::OpenAIService(KeychainService& keychain, HttpClient& client, QUrl baseURL, StreamTiming timing)
    : m_keychain(keychain)
    , m_transport(client, timing)
    , m_baseURL(std::move(baseURL))
{
}

// The dot is part of the prefix: "gpt-5.1" and "GPT-5.1-mini" match, while "gpt-5" and
// "gpt-5-mini" do not and get no effort setting. The id must start with it, so a prefixed id does
// not match either.
std::optional<QString> OpenAIService::reasoningEffort(const QString& model, AICallProfile profile)
{
    if (!model.toLower().startsWith(QLatin1StringView("gpt-5.")))
        return std::nullopt;
    // There is no default label, so a compiler can warn when a profile is added without a choice
    // here; the return after the switch covers values outside the enum.
    switch (profile) {
    case AICallProfile::quick: return QStringLiteral("none");
    case AICallProfile::assistant: return QStringLiteral("medium");
    case AICallProfile::thorough: return std::nullopt;
    }
    return std::nullopt;
}

std::expected<HttpRequest, AIServiceError> OpenAIService::buildRequest(
    const QUrl& baseURL, const QString& apiKey, const QString& prompt,
    const std::optional<AIImageAttachment>& image, AICallProfile profile, const QString& model)
{
    // Quick calls get half the room of the others. Running out comes back as finish reason
    // "length", which parseEvent turns into a failure.
    const int maxTokens = profile == AICallProfile::quick ? 4096 : 8192;
    const std::optional<QString> effort = reasoningEffort(model, profile);
    // Logs the settings of the call only; the prompt, the image and the key stay out of the log.
    qCInfo(Logger::ai,
           "OpenAI stream request model=%s max_completion_tokens=%d temperatureSent=false reasoningEffort=%s stream=true",
           qUtf8Printable(model), maxTokens, qUtf8Printable(effort.value_or(QStringLiteral("omitted"))));

    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), messageContent(prompt, image)}}}},
        {QStringLiteral("max_completion_tokens"), maxTokens},
        {QStringLiteral("stream"), true},
    };
    // When no effort applies the key is left out altogether, not sent as null.
    if (effort)
        body.insert(QStringLiteral("reasoning_effort"), *effort);

    HttpRequest request;
    request.url = endpointOnBase(APIConstants::OpenAI::chatCompletionsURL(), baseURL);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey.toUtf8()}};
    request.body = compactJson(body);
    request.timeout = std::chrono::seconds(60);
    return request;
}

// Empty when the body is not JSON or its error record does not decode, for example because of a
// numeric code.
std::optional<QString> OpenAIService::errorMessage(const QByteArray& body)
{
    const auto error = readErrorBody(body);
    if (!error)
        return std::nullopt;
    return error->message;
}

AIServiceError OpenAIService::mapStatus(int statusCode, std::optional<double> retryAfter, const QByteArray& body)
{
    // Stays empty for a body that does not decode, which loses the message as well as the code;
    // the shared rules then have only the status and the wait.
    const auto error = readErrorBody(body);
    // A spent quota also comes as 429, but no wait ends it: the provider's sentence says
    // what to do (add credit, change the plan). Without one, the shared rules speak.
    if (statusCode == 429 && error && error->code == QLatin1StringView("insufficient_quota")
        && !error->message.trimmed().isEmpty())
        return AIServiceError::apiError(error->message);
    return mapProviderStatus(statusCode, retryAfter,
                             error ? std::optional<QString>(error->message) : std::nullopt);
}

// Returns one delta for each event. Anything that does not decode as a chunk is ignored, so it
// neither adds text nor ends the answer.
StreamDelta OpenAIService::parseEvent(const QString& data)
{
    // This marker is not JSON, so it has to be recognised before parsing. It is also the one event
    // that completes the answer here.
    if (data == QLatin1StringView("[DONE]"))
        return StreamDelta::completed();
    const auto object = parseJsonObject(data.toUtf8());
    if (!object)
        return StreamDelta::ignored();
    // Tested before the choices, because an error object without them would otherwise be dropped
    // as an unreadable chunk.
    if (const auto error = readErrorResponse(*object))
        return StreamDelta::failure(error->message);

    JsonObjectReader reader(*object, QStringLiteral("chunk"));
    const QJsonArray choices = reader.array(QLatin1StringView("choices"));
    if (!reader.ok())
        return StreamDelta::ignored();
    // Every choice must decode for the chunk to count, as the whole record is read at once.
    std::optional<QString> content, refusal, finishReason;
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (!choices.at(i).isObject())
            return StreamDelta::ignored();
        JsonObjectReader choiceReader(choices.at(i).toObject(), QStringLiteral("choice"));
        const auto delta = choiceReader.optionalObject(QLatin1StringView("delta"));
        const auto reason = choiceReader.optionalString(QLatin1StringView("finish_reason"));
        // A choice without a delta makes the whole chunk ignored, even when it gives a finish
        // reason.
        if (!choiceReader.ok() || !delta)
            return StreamDelta::ignored();
        JsonObjectReader deltaReader(*delta, QStringLiteral("delta"));
        const auto text = deltaReader.optionalString(QLatin1StringView("content"));
        const auto refused = deltaReader.optionalString(QLatin1StringView("refusal"));
        if (!deltaReader.ok())
            return StreamDelta::ignored();
        // Later choices are checked but not kept; the answer is built from the first one.
        if (i == 0) {
            content = text;
            refusal = refused;
            finishReason = reason;
        }
    }
    if (choices.isEmpty())
        return StreamDelta::ignored();
    // An opening chunk that carries only a role and an empty content falls through to the end and
    // is ignored.
    if (content && !content->isEmpty())
        return StreamDelta::text(*content);
    // A refusal arrives in pieces beside a null content; it fails the answer once complete.
    if (refusal && !refusal->isEmpty())
        return StreamDelta::refusal(*refusal);
    // A missing finish reason equals none of these strings. "stop" is not handled either: it ends
    // up ignored, and completion waits for the closing marker.
    if (finishReason == QStringLiteral("length"))
        return StreamDelta::failure(QStringLiteral("The response was cut off because it hit the length limit."));
    if (finishReason == QStringLiteral("content_filter"))
        return StreamDelta::failure(QStringLiteral("The response was blocked by the content filter."));
    return StreamDelta::ignored();
}

// Supplies mapStatus with the wait taken from the response headers, if there is one.
AIServiceError OpenAIService::mapError(const HttpResponseHead& response, const QByteArray& body)
{
    return mapStatus(response.statusCode, parseRetryAfter(response), body);
}

// The callbacks hold copies of the arguments and the base URL, plus a pointer to the keychain, and
// do not refer to the service. The key is looked up through its own callback and reaches
// buildRequest as the lambda's argument. The empty entry means no reader is given for text outside
// the events.
std::unique_ptr<TextStream> OpenAIService::stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                                  AICallProfile profile, const QString& model) const
{
    KeychainService* keychain = &m_keychain;
    const QUrl baseURL = m_baseURL;
    return m_transport.runEventStream(EventStreamSource{
        [baseURL, prompt, image, profile, model](const QString& key) -> std::expected<HttpRequest, AIServiceError> {
            return buildRequest(baseURL, key, prompt, image, profile, model);
        },
        &OpenAIService::parseEvent,
        &OpenAIService::mapError,
        [keychain] { return keychain->lookUpAPIKey(AIProvider::openai, true); },
        {},
        QStringLiteral("OpenAI"),
    });
}

} // namespace kestrelink
