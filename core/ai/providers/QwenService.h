#pragma once

#include "core/ai/AIService.h"
#include "core/ai/StreamingTransport.h"
#include "core/settings/KeychainService.h"

#include <QUrl>

namespace kestrelink {

// Qwen through Model Studio's OpenAI-compatible chat completions: OpenAI's events and status
// rules with a body of its own. Qwen reads no images; the manager refuses them beforehand.
class QwenService : public AIService {
public:
    static QUrl defaultBaseURL();

    explicit QwenService(KeychainService& keychain = KeychainService::shared(),
                         HttpClient& client = HttpClient::shared(),
                         QUrl baseURL = defaultBaseURL(), StreamTiming timing = {});

    AIProvider provider() const override { return AIProvider::qwen; }
    // The image is not sent.
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, const QString& model) const override;

    static std::expected<HttpRequest, AIServiceError> buildRequest(const QUrl& baseURL, const QString& apiKey,
                                                                   const QString& prompt, AICallProfile profile,
                                                                   const QString& model);

private:
    KeychainService& m_keychain;
    StreamingTransport m_transport;
    QUrl m_baseURL;
};

} // namespace kestrelink
