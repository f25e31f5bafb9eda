#pragma once

#include "core/ai/AIService.h"
#include "core/ai/StreamingTransport.h"
#include "core/settings/KeychainService.h"

#include <QJsonObject>
#include <QUrl>

namespace kestrelink {

// Gemini's streamGenerateContent call with server-sent events. The whole prompt travels as
// one user turn; no system instruction, temperature or safety setting is sent.
class GeminiService : public AIService {
public:
    static QUrl defaultBaseURL();

    explicit GeminiService(KeychainService& keychain = KeychainService::shared(),
                           HttpClient& client = HttpClient::shared(),
                           QUrl baseURL = defaultBaseURL(), StreamTiming timing = {});

    AIProvider provider() const override { return AIProvider::gemini; }
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, const QString& model) const override;

    static std::expected<HttpRequest, AIServiceError> buildRequest(
        const QUrl& baseURL, const QString& apiKey, const QString& prompt,
        const std::optional<AIImageAttachment>& image, AICallProfile profile, const QString& model);
    // The "thinkingConfig" object for a quick call to a model that can think, else nothing.
    static std::optional<QJsonObject> thinkingConfig(const QString& model, AICallProfile profile);
    static StreamDelta parseEvent(const QString& data);
    static AIServiceError mapError(const HttpResponseHead& response, const QByteArray& body);
    // The shared status rules over a Gemini error body, with Gemini's own readings: a spent
    // quota is no rate limit, and a key named invalid is a rejected key whatever the status.
    static AIServiceError mapStatus(int statusCode, std::optional<double> retryAfter, const QByteArray& body);
    // A bare error object after the events of a successful answer, by its code: 5xx a
    // server error, 429 the rules above, any other the API error with its message.
    static std::optional<AIServiceError> parseUnframed(const QByteArray& text);
    // The message of the body's "error" object, when the body is a readable Gemini answer.
    static std::optional<QString> errorMessage(const QByteArray& body);

private:
    KeychainService& m_keychain;
    StreamingTransport m_transport;
    QUrl m_baseURL;
};

} // namespace kestrelink
