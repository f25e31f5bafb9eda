#pragma once

#include "core/ai/AIService.h"
#include "core/ai/StreamingTransport.h"
#include "core/settings/KeychainService.h"

#include <QUrl>

namespace kestrelink {

// Claude's Messages API with server-sent events. The whole prompt travels as one user
// message; no system prompt or sampling setting is ever sent.
class ClaudeService : public AIService {
public:
    static QUrl defaultBaseURL();

    explicit ClaudeService(KeychainService& keychain = KeychainService::shared(),
                           HttpClient& client = HttpClient::shared(),
                           QUrl baseURL = defaultBaseURL(), StreamTiming timing = {});

    AIProvider provider() const override { return AIProvider::claude; }
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, const QString& model) const override;

    // The request for one answer, given the key.
    static std::expected<HttpRequest, AIServiceError> buildRequest(
        const QUrl& baseURL, const QString& apiKey, const QString& prompt,
        const std::optional<AIImageAttachment>& image, AICallProfile profile, const QString& model);
    static StreamDelta parseEvent(const QString& data);
    static AIServiceError mapError(const HttpResponseHead& response, const QByteArray& body);

private:
    KeychainService& m_keychain;
    StreamingTransport m_transport;
    QUrl m_baseURL;
};

} // namespace kestrelink
