/*
 * Asks Gemini for a streamed answer and turns what comes back into text, completion or errors. The
 * stream method gives the transport a set of callbacks: one looks up the key, one builds the
 * request from it, and the others read events, HTTP failures and bare error objects. Each of those
 * readers goes through readResponse, which accepts or rejects a JSON answer as a whole, and then
 * ranks what it found. The readers are static and keep no state between events, so an event is
 * judged on its own content alone.
 */
#include "core/ai/providers/GeminiService.h"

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

// The "error" object of an answer: its code, message and status, and the reasons its details
// give (Google's ErrorInfo records).
struct GeminiError {
    // parseUnframed treats a code outside 100 to 599, this default included, as having no status.
    qint64 code = 0;
    QString message;
    QString status;
    QStringList reasons;
};

// One decoded answer. The error, the block reason and the candidate are read independently and may
// all be present; parseEvent decides which one wins, in that order.
struct GeminiResponse {
    std::optional<GeminiError> error;
    std::optional<QString> blockReason;
    // Set only when the candidates array has a first element, even if that element holds no text
    // and no finish reason.
    bool hasCandidate = false;
    // Every text part of the first candidate, thoughts left out, joined in order.
    std::optional<QString> text;
    // Missing while the answer is still running; once present, parseEvent either completes the
    // stream or fails it.
    std::optional<QString> finishReason;
};

// A part is read whole: a wrong type anywhere, or inline data without both of its keys,
// spoils the answer that carries it.
bool readPart(const QJsonValue& value, std::optional<QString>& text, bool& isThought)
{
    if (!value.isObject())
        return false;
    JsonObjectReader reader(value.toObject(), QStringLiteral("part"));
    text = reader.optionalString(QLatin1StringView("text"));
    // Read from the raw value because a missing or null flag counts as false, while a string or a
    // number rejects the part.
    const QJsonValue thought = value.toObject().value(QLatin1StringView("thought"));
    if (!thought.isUndefined() && !thought.isNull() && !thought.isBool())
        return false;
    isThought = thought.toBool(false);
    // The image bytes are never kept: the two string reads matter only for their effect on ok().
    if (const auto inlineData = reader.optionalObject(QLatin1StringView("inlineData"))) {
        JsonObjectReader dataReader(*inlineData, QStringLiteral("inlineData"));
        dataReader.string(QLatin1StringView("mimeType"));
        dataReader.string(QLatin1StringView("data"));
        if (!dataReader.ok())
            return false;
    }
    return reader.ok();
}

// Returns false when the content is malformed, and true with text left empty when there are no
// parts or only thoughts. Parts "Hel", a thought "hmm" and "lo" give "Hello".
bool readContent(const QJsonObject& content, std::optional<QString>& text)
{
    JsonObjectReader reader(content, QStringLiteral("content"));
    const auto parts = reader.optionalArray(QLatin1StringView("parts"));
    // The role is read only so that a wrong type shows up in the check below; its value is not
    // used.
    reader.optionalString(QLatin1StringView("role"));
    if (!reader.ok())
        return false;
    if (!parts)
        return true;
    for (const QJsonValue& value : *parts) {
        std::optional<QString> partText;
        bool isThought = false;
        if (!readPart(value, partText, isThought))
            return false;
        // The first text part starts from an empty string, so a part with empty text still leaves
        // text set, unlike a content that had no text part.
        if (partText && !isThought)
            text = text.value_or(QString()) + *partText;
    }
    return true;
}

// An empty result means the bytes could not be read as an answer. A readable object with none of
// the three keys gives a GeminiResponse with nothing set, so callers that want an error test both
// levels.
std::optional<GeminiResponse> readResponse(const QByteArray& bytes)
{
    const auto object = parseJsonObject(bytes);
    if (!object)
        return std::nullopt;
    GeminiResponse response;
    JsonObjectReader reader(*object, QStringLiteral("response"));
    const auto candidates = reader.optionalArray(QLatin1StringView("candidates"));
    const auto feedback = reader.optionalObject(QLatin1StringView("promptFeedback"));
    const auto error = reader.optionalObject(QLatin1StringView("error"));
    if (!reader.ok())
        return std::nullopt;
    if (error) {
        JsonObjectReader errorReader(*error, QStringLiteral("error"));
        GeminiError read;
        // If any of these three reads fails, the whole answer counts as unreadable: mapStatus then
        // has only the HTTP status to go by, and parseUnframed reports nothing.
        read.code = errorReader.integer(QLatin1StringView("code"));
        read.message = errorReader.string(QLatin1StringView("message"));
        read.status = errorReader.string(QLatin1StringView("status"));
        if (!errorReader.ok())
            return std::nullopt;
        // Details vary by kind; only a string "reason" is of use, anything else is skipped.
        for (const QJsonValue& detail : error->value(QLatin1StringView("details")).toArray()) {
            // A detail that is not an object converts to an empty one, so its reason is undefined
            // and the string test skips it.
            const QJsonValue reason = detail.toObject().value(QLatin1StringView("reason"));
            if (reason.isString())
                read.reasons.append(reason.toString());
        }
        response.error = std::move(read);
    }
    if (feedback) {
        JsonObjectReader feedbackReader(*feedback, QStringLiteral("promptFeedback"));
        response.blockReason = feedbackReader.optionalString(QLatin1StringView("blockReason"));
        if (!feedbackReader.ok())
            return std::nullopt;
    }
    if (candidates) {
        // All candidates are checked although only the first is kept, so a malformed second
        // candidate makes the whole answer unreadable.
        for (qsizetype i = 0; i < candidates->size(); ++i) {
            if (!candidates->at(i).isObject())
                return std::nullopt;
            JsonObjectReader candidateReader(candidates->at(i).toObject(), QStringLiteral("candidate"));
            const auto content = candidateReader.optionalObject(QLatin1StringView("content"));
            const auto finishReason = candidateReader.optionalString(QLatin1StringView("finishReason"));
            if (!candidateReader.ok())
                return std::nullopt;
            std::optional<QString> text;
            if (content && !readContent(*content, text))
                return std::nullopt;
            if (i == 0) {
                response.hasCandidate = true;
                response.text = text;
                response.finishReason = finishReason;
            }
        }
    }
    return response;
}

// Reasons for which the answer was stopped by a content policy rather than by the model.
bool isSafetyReason(const QString& reason)
{
    // Built once, on the first call. The match is exact and case-sensitive; a reason not listed
    // here is reported by parseEvent as an incomplete answer with the reason's name.
    static const QStringList reasons{
        QStringLiteral("SAFETY"),       QStringLiteral("RECITATION"),
        QStringLiteral("PROHIBITED_CONTENT"), QStringLiteral("BLOCKLIST"),
        QStringLiteral("SPII"),         QStringLiteral("IMAGE_SAFETY"),
        QStringLiteral("IMAGE_PROHIBITED_CONTENT"), QStringLiteral("IMAGE_RECITATION"),
    };
    return reasons.contains(reason);
}

} // namespace

// The models path need not survive here, because buildRequest takes it again from the same
// constant.
QUrl GeminiService::defaultBaseURL()
{
    return baseOf(QUrl(APIConstants::Gemini::modelsBaseURL()));
}

// The keychain is held by reference, and streams carry a pointer to it, so it must outlive both
// the service and the streams it starts.
GeminiService::GeminiService(KeychainService& keychain, HttpClient& client, QUrl baseURL, StreamTiming timing)
    : m_keychain(keychain)
    , m_transport(client, timing)
    , m_baseURL(std::move(baseURL))
{
}

// Matches on a substring of the lower-cased id, so a prefix or suffix around the family name does
// not matter. For other profiles and families the request carries no thinking setting at all,
// leaving the model's own default in force.
std::optional<QJsonObject> GeminiService::thinkingConfig(const QString& model, AICallProfile profile)
{
    if (profile != AICallProfile::quick)
        return std::nullopt;
    const QString id = model.toLower();
    if (id.contains(QLatin1StringView("gemini-3")))
        return QJsonObject{{QStringLiteral("thinkingLevel"), QStringLiteral("minimal")}};
    // Must come before the shorter test below, which a Pro id also passes: "gemini-2.5-pro" gets a
    // budget of 128, while "gemini-2.5-flash" falls through and gets 0.
    if (id.contains(QLatin1StringView("gemini-2.5-pro")))
        return QJsonObject{{QStringLiteral("thinkingBudget"), 128}};
    if (id.contains(QLatin1StringView("gemini-2.5")))
        return QJsonObject{{QStringLiteral("thinkingBudget"), 0}};
    return std::nullopt;
}

std::expected<HttpRequest, AIServiceError> GeminiService::buildRequest(
    const QUrl& baseURL, const QString& apiKey, const QString& prompt,
    const std::optional<AIImageAttachment>& image, AICallProfile profile, const QString& model)
{
    // The model id is one path segment: escaped, so that no id can reach another path.
    const QUrl modelsURL(APIConstants::Gemini::modelsBaseURL());
    // A model "a/b" becomes "a%2Fb". The method suffix is added after the escaping, because its
    // colon has to stay literal.
    const QByteArray path = modelsURL.path(QUrl::FullyEncoded).toUtf8() + '/' + QUrl::toPercentEncoding(model)
        + ":streamGenerateContent";
    const QUrl base = baseOf(baseURL);
    // The pieces are already percent-encoded, so they are joined as bytes and parsed as encoded
    // text. Strict parsing makes a malformed result invalid instead of repairing it, which is what
    // the check below relies on. The alt=sse query asks for server-sent events, the framing
    // parseEvent is fed from.
    const QUrl url = QUrl::fromEncoded(base.toEncoded() + path + "?alt=sse", QUrl::StrictMode);
    if (!url.isValid())
        return std::unexpected(AIServiceError::invalidURL());

    QJsonArray parts;
    if (image) {
        // The image part goes ahead of the prompt text. Base64 is plain ASCII, so the Latin-1
        // conversion loses nothing.
        parts.append(QJsonObject{{QStringLiteral("inlineData"),
                                  QJsonObject{{QStringLiteral("mimeType"), image->mediaType},
                                              {QStringLiteral("data"), QString::fromLatin1(image->data.toBase64())}}}});
    }
    parts.append(QJsonObject{{QStringLiteral("text"), prompt}});
    // Quick calls get half the output room of the others. An answer that reaches the limit ends
    // with MAX_TOKENS, which parseEvent reports as a failure.
    QJsonObject generationConfig{{QStringLiteral("maxOutputTokens"), profile == AICallProfile::quick ? 4096 : 8192}};
    if (const auto thinking = thinkingConfig(model, profile))
        generationConfig.insert(QStringLiteral("thinkingConfig"), *thinking);
    const QJsonObject body{
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("parts"), parts}, {QStringLiteral("role"), QStringLiteral("user")}}}},
        {QStringLiteral("generationConfig"), generationConfig},
    };

    HttpRequest request;
    request.url = url;
    request.method = "POST";
    // The key travels in a header and so stays out of the URL.
    request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", apiKey.toUtf8()}};
    request.body = compactJson(body);
    request.timeout = std::chrono::seconds(60);
    return request;
}

// Empty both for an unreadable body and for a readable one without an error; the message itself
// may be blank.
std::optional<QString> GeminiService::errorMessage(const QByteArray& body)
{
    const auto response = readResponse(body);
    if (!response || !response->error)
        return std::nullopt;
    return response->error->message;
}

AIServiceError GeminiService::mapStatus(int statusCode, std::optional<double> retryAfter, const QByteArray& body)
{
    const auto response = readResponse(body);
    // With an unreadable body this stays empty, so both Gemini readings below are skipped and the
    // shared rules work from the status and the wait alone.
    const std::optional<GeminiError> error = response ? response->error : std::nullopt;
    if (error) {
        // A spent quota shares 429 and RESOURCE_EXHAUSTED with the per-minute limits, but
        // only its message speaks of the quota, and no wait ends it.
        if (statusCode == 429 && error->status == QLatin1StringView("RESOURCE_EXHAUSTED")
            && error->message.contains(QLatin1StringView("quota"), Qt::CaseInsensitive))
            return AIServiceError::apiError(error->message);
        // A wrong key is a 400 INVALID_ARGUMENT that names it in its details.
        if (error->reasons.contains(QLatin1StringView("API_KEY_INVALID")))
            return AIServiceError::invalidAPIKey(
                error->message.trimmed().isEmpty() ? QStringLiteral("Invalid API key") : error->message);
    }
    return mapProviderStatus(statusCode, retryAfter,
                             error ? std::optional<QString>(error->message) : std::nullopt);
}

// Empty while the text is still an incomplete object, and also for a complete object that holds no
// error.
std::optional<AIServiceError> GeminiService::parseUnframed(const QByteArray& text)
{
    // An error can follow the events as a bare JSON object, often over several lines: it
    // counts once the lines so far form the whole object.
    const auto response = readResponse(text);
    if (!response || !response->error)
        return std::nullopt;
    // The range is tested on the 64-bit value before it is narrowed, so a huge code cannot wrap
    // into a valid status: 503 stays 503, while 42 or 1000 becomes 0.
    const qint64 code = response->error->code;
    const int status = code >= 100 && code <= 599 ? int(code) : 0;
    // Without a status the message is all the user gets: a blank one reads as an unknown
    // error, as a failure inside the events does.
    if (status == 0)
        return AIServiceError::apiError(response->error->message.trimmed().isEmpty()
                                            ? QStringLiteral("Unknown API error")
                                            : response->error->message);
    // This error comes in the body, with no headers of its own, so there is no wait to pass on.
    // The same text is parsed a second time there.
    return mapStatus(status, std::nullopt, text);
}

// The order of the checks sets the priority: an error beats a block reason, and both beat any
// candidate text in the same event. Unreadable events are ignored and do not end the stream.
StreamDelta GeminiService::parseEvent(const QString& data)
{
    const auto response = readResponse(data.toUtf8());
    if (!response)
        return StreamDelta::ignored();
    if (response->error)
        return StreamDelta::failure(response->error->message);
    if (response->blockReason)
        return StreamDelta::failure(QStringLiteral("The request was blocked by the safety filter (")
                                    + *response->blockReason + QStringLiteral(")."));
    if (!response->hasCandidate)
        return StreamDelta::ignored();
    const std::optional<QString>& text = response->text;
    // No finish reason means more may follow, so only non-empty text is worth passing on.
    if (!response->finishReason) {
        if (text && !text->isEmpty())
            return StreamDelta::text(*text);
        return StreamDelta::ignored();
    }
    const QString& reason = *response->finishReason;
    // The closing event may carry the last piece of text, so it is handed over with the
    // completion; it can also be absent.
    if (reason == QLatin1StringView("STOP"))
        return StreamDelta::completed(text);
    if (reason == QLatin1StringView("MAX_TOKENS"))
        return StreamDelta::failure(QStringLiteral("The response was cut off because it hit the length limit."));
    if (isSafetyReason(reason))
        return StreamDelta::failure(QStringLiteral("The response was blocked by the safety filter."));
    // Any other reason means the answer did not end as the model meant it to; a partial
    // answer must not look finished.
    return StreamDelta::failure(QStringLiteral("The response ended before it was complete (") + reason
                                + QStringLiteral(")."));
}

// Adds to mapStatus the wait that the response headers ask for, if they give one.
AIServiceError GeminiService::mapError(const HttpResponseHead& response, const QByteArray& body)
{
    return mapStatus(response.statusCode, parseRetryAfter(response), body);
}

// The callbacks capture copies of the arguments and the base URL plus a keychain pointer, never
// the service itself. The key is not read here: its lookup is a callback too, and the transport
// passes the key to the request builder.
std::unique_ptr<TextStream> GeminiService::stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                                  AICallProfile profile, const QString& model) const
{
    KeychainService* keychain = &m_keychain;
    const QUrl baseURL = m_baseURL;
    return m_transport.runEventStream(EventStreamSource{
        [baseURL, prompt, image, profile, model](const QString& key) -> std::expected<HttpRequest, AIServiceError> {
            return buildRequest(baseURL, key, prompt, image, profile, model);
        },
        &GeminiService::parseEvent,
        &GeminiService::mapError,
        [keychain] { return keychain->lookUpAPIKey(AIProvider::gemini, true); },
        &GeminiService::parseUnframed,
        QStringLiteral("Gemini"),
    });
}

} // namespace kestrelink
