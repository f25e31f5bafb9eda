#pragma once

#include "core/ai/AIService.h"
#include "core/ai/StreamingTransport.h"
#include "core/settings/KeychainService.h"

#include <QUrl>

namespace kestrelink {

// OpenAI's Chat Completions API with server-sent events. Its event parser and status mapper
// also serve Qwen's compatible endpoint, and its error-body reader the transcription services.
class OpenAIService : public AIService {
public:
    static QUrl defaultBaseURL();

    explicit OpenAIService(KeychainService& keychain = KeychainService::shared(),
                           HttpClient& client = HttpClient::shared(),
                           QUrl baseURL = defaultBaseURL(), StreamTiming timing = {});

    AIProvider provider() const override { return AIProvider::openai; }
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, const QString& model) const override;

    static std::expected<HttpRequest, AIServiceError> buildRequest(
        const QUrl& baseURL, const QString& apiKey, const QString& prompt,
        const std::optional<AIImageAttachment>& image, AICallProfile profile, const QString& model);
    // "none" or "medium" for the GPT-5.x family, nothing for every other model or profile.
    static std::optional<QString> reasoningEffort(const QString& model, AICallProfile profile);
    static StreamDelta parseEvent(const QString& data);
    static AIServiceError mapError(const HttpResponseHead& response, const QByteArray& body);
    // The shared status rules over an OpenAI-style error body, with OpenAI's own reading of
    // a 429: "insufficient_quota" is no rate limit.
    static AIServiceError mapStatus(int statusCode, std::optional<double> retryAfter, const QByteArray& body);
    // The message of an `{"error": {"message": …}}` body.
    static std::optional<QString> errorMessage(const QByteArray& body);

private:
    KeychainService& m_keychain;
    StreamingTransport m_transport;
    QUrl m_baseURL;
};

} // namespace kestrelink
