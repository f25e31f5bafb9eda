/*
 * Streams answers from Claude's messages endpoint. stream() packs its arguments into an
 * EventStreamSource, and the transport then looks up the key, has buildRequest() make the POST and
 * passes the data of each event to parseEvent(). An answer with an error status goes to mapError()
 * instead. These functions work without a service object, so they can run on the network thread
 * after the service is gone.
 */
#include "core/ai/providers/ClaudeService.h"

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

struct ClaudeError {
    QString type;
    QString message;
};

std::optional<ClaudeError> readClaudeError(const QJsonObject& object)
{
    JsonObjectReader reader(object, QStringLiteral("error"));
    ClaudeError error{reader.string(QLatin1StringView("type")), reader.string(QLatin1StringView("message"))};
    // Asked once, after both reads, so a bad field drops the whole error rather than leaving it
    // half filled.
    if (!reader.ok())
        return std::nullopt;
    return error;
}

// The message of a `{"error": {"type": …, "message": …}}` body.
std::optional<QString> claudeErrorMessage(const QByteArray& body)
{
    // A body that is not JSON, such as a proxy's HTML page, gives no message; mapError() then has
    // only the status and the delay to go by.
    const auto object = parseJsonObject(body);
    if (!object)
        return std::nullopt;
    const QJsonValue errorValue = object->value(QLatin1StringView("error"));
    if (!errorValue.isObject())
        return std::nullopt;
    const auto error = readClaudeError(errorValue.toObject());
    if (!error)
        return std::nullopt;
    return error->message;
}

// Without an image the content is a plain string; with one it is an array of two blocks, the image
// before the prompt. Base64 turns every 3 bytes into 4 characters, so the image takes about a
// third more room in the body.
QJsonValue messageContent(const QString& prompt, const std::optional<AIImageAttachment>& image)
{
    if (!image)
        return prompt;
    const QJsonObject source{{QStringLiteral("type"), QStringLiteral("base64")},
                             {QStringLiteral("media_type"), image->mediaType},
                             {QStringLiteral("data"), QString::fromLatin1(image->data.toBase64())}};
    return QJsonArray{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("image")}, {QStringLiteral("source"), source}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}},
    };
}

} // namespace

QUrl ClaudeService::defaultBaseURL()
{
    // Taken from the same constant that buildRequest() uses, so a changed endpoint reaches both.
    return baseOf(APIConstants::Claude::messagesURL());
}

// The keychain is kept by reference and the client goes to the transport, which does the same;
// both must outlive the service.
ClaudeService::ClaudeService(KeychainService& keychain, HttpClient& client, QUrl baseURL, StreamTiming timing)
    : m_keychain(keychain)
    , m_transport(client, timing)
    , m_baseURL(std::move(baseURL))
{
}

std::expected<HttpRequest, AIServiceError> ClaudeService::buildRequest(
    const QUrl& baseURL, const QString& apiKey, const QString& prompt,
    const std::optional<AIImageAttachment>& image, AICallProfile profile, const QString& model)
{
    // The quick profile may use 4,096 tokens, any other 8,192. An answer that reaches the limit is
    // not passed off as complete: it stops with "max_tokens", which parseEvent() reports as a
    // failure.
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), profile == AICallProfile::quick ? 4096 : 8192},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), messageContent(prompt, image)}}}},
        {QStringLiteral("stream"), true},
    };
    // Only the quick profile on the newest Sonnet family turns thinking off; everywhere else
    // the model's own default applies.
    if (profile == AICallProfile::quick && model.toLower().startsWith(QLatin1StringView("claude-sonnet-5")))
        body.insert(QStringLiteral("thinking"), QJsonObject{{QStringLiteral("type"), QStringLiteral("disabled")}});

    HttpRequest request;
    request.url = endpointOnBase(APIConstants::Claude::messagesURL(), baseURL);
    request.method = "POST";
    // The key travels in a header of its own, outside the URL and the body.
    request.headers = {{"Content-Type", "application/json"},
                       {"x-api-key", apiKey.toUtf8()},
                       {"anthropic-version", APIConstants::Claude::apiVersion}};
    request.body = compactJson(body);
    // Limits the wait for the response head only; a long answer is bounded by the deadline and
    // idle timeout in StreamTiming.
    request.timeout = std::chrono::seconds(60);
    return request;
}

// Reads the fields first and then decides by the event's type. Data that is not a JSON object, or
// that a reader rejects, is ignored instead of failing the stream, and so are types not handled
// here.
StreamDelta ClaudeService::parseEvent(const QString& data)
{
    const auto object = parseJsonObject(data.toUtf8());
    if (!object)
        return StreamDelta::ignored();
    JsonObjectReader reader(*object, QStringLiteral("event"));
    const QString type = reader.string(QLatin1StringView("type"));
    const auto delta = reader.optionalObject(QLatin1StringView("delta"));
    const auto errorObject = reader.optionalObject(QLatin1StringView("error"));
    // Which delta fields are present depends on the event type, so an absent one is normal and
    // stays empty.
    std::optional<QString> deltaType, deltaText, stopReason;
    if (delta) {
        JsonObjectReader deltaReader(*delta, QStringLiteral("delta"));
        deltaType = deltaReader.optionalString(QLatin1StringView("type"));
        deltaText = deltaReader.optionalString(QLatin1StringView("text"));
        stopReason = deltaReader.optionalString(QLatin1StringView("stop_reason"));
        if (!deltaReader.ok())
            return StreamDelta::ignored();
    }
    std::optional<ClaudeError> error;
    if (errorObject) {
        error = readClaudeError(*errorObject);
        if (!error)
            return StreamDelta::ignored();
    }
    if (!reader.ok())
        return StreamDelta::ignored();

    if (type == QLatin1StringView("content_block_delta")) {
        // An empty optional equals no string, so a missing type falls through to ignored, as do
        // deltas that carry something other than answer text.
        if (deltaType == QStringLiteral("text_delta") && deltaText)
            return StreamDelta::text(*deltaText);
        return StreamDelta::ignored();
    }
    // The stop reason arrives here, ahead of "message_stop", which carries none. A cut-off or
    // refused answer therefore has to fail now, or the next event would complete it. An ordinary
    // reason such as "end_turn" is ignored and the completion left to "message_stop".
    if (type == QLatin1StringView("message_delta")) {
        if (stopReason == QStringLiteral("max_tokens"))
            return StreamDelta::failure(QStringLiteral("The response was cut off because it hit the length limit."));
        if (stopReason == QStringLiteral("refusal"))
            return StreamDelta::failure(QStringLiteral("The response was blocked by the content filter."));
        return StreamDelta::ignored();
    }
    // Completes without text, because the fragments have already been delivered one by one.
    if (type == QLatin1StringView("message_stop"))
        return StreamDelta::completed();
    // An error event without an error object still ends the stream, with a general message.
    if (type == QLatin1StringView("error"))
        return StreamDelta::failure(error ? error->message : QStringLiteral("Unknown API error"));
    return StreamDelta::ignored();
}

AIServiceError ClaudeService::mapError(const HttpResponseHead& response, const QByteArray& body)
{
    // The body is at most the first 8,192 bytes; longer JSON is cut, no longer parses and so adds
    // no message. A Retry-After date is measured against the current time.
    return mapProviderStatus(response.statusCode, parseRetryAfter(response), claudeErrorMessage(body));
}

std::unique_ptr<TextStream> ClaudeService::stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                                  AICallProfile profile, const QString& model) const
{
    // The request is built later on another thread, so its inputs are captured by value. The
    // keychain is captured by address, but its lookup starts inside runEventStream(), before this
    // function returns.
    KeychainService* keychain = &m_keychain;
    const QUrl baseURL = m_baseURL;
    // The values are matched by position, so their order must follow the fields of
    // EventStreamSource. The empty braces leave parseUnframed unset.
    return m_transport.runEventStream(EventStreamSource{
        [baseURL, prompt, image, profile, model](const QString& key) -> std::expected<HttpRequest, AIServiceError> {
            return buildRequest(baseURL, key, prompt, image, profile, model);
        },
        &ClaudeService::parseEvent,
        &ClaudeService::mapError,
        [keychain] { return keychain->lookUpAPIKey(AIProvider::claude, true); },
        {},
        QStringLiteral("Claude"),
    });
}

} // namespace kestrelink
