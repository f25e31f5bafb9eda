#pragma once

#include "core/ai/AITextStreamer.h"
#include "core/ai/OnDeviceModelService.h"
#include "core/ai/providers/ClaudeService.h"
#include "core/ai/providers/GeminiService.h"
#include "core/ai/providers/OpenAIService.h"
#include "core/ai/providers/OpenAITranscriptionService.h"
#include "core/ai/providers/QwenService.h"
#include "core/ai/providers/QwenTranscriptionService.h"

namespace kestrelink {

// Where each cloud provider is reached; the real hosts unless a test says otherwise.
struct ProviderBaseURLs {
    QUrl claude = ClaudeService::defaultBaseURL();
    QUrl openAI = OpenAIService::defaultBaseURL();
    QUrl gemini = GeminiService::defaultBaseURL();
    QUrl qwen = QwenService::defaultBaseURL();
};

// The one entry point for AI text and cloud transcription: it holds one service per chat
// provider and per transcription provider and nothing else, so any feature may own one.
class AIServiceManager : public AITextStreamer, public CloudTranscriber {
public:
    explicit AIServiceManager(KeychainService& keychain = KeychainService::shared(),
                              HttpClient& client = HttpClient::shared(),
                              std::shared_ptr<SystemLanguageModel> systemModel = SystemLanguageModel::systemDefault(),
                              const ProviderBaseURLs& baseURLs = {}, StreamTiming timing = {});

    // Returns at once; a refused image and every provider failure arrive through the stream.
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, AIProvider provider, const QString& model) override;
    // The transcript by the model's provider; a model no cloud provider serves is refused.
    QFuture<TranscriptResult> transcribe(const QString& audioFile, const QString& model,
                                         const std::optional<QString>& language) override;
    // Readies a provider shortly before a request is expected: the on-device model loads, a
    // cloud provider's key reaches the key store's cache. Never fails.
    QFuture<void> prewarm(AIProvider provider);

private:
    const AIService& service(AIProvider provider) const;

    KeychainService& m_keychain;
    ClaudeService m_claudeService;
    OpenAIService m_openAIService;
    QwenTranscriptionService m_qwenTranscriptionService;
    OpenAITranscriptionService m_openAITranscriptionService;
    GeminiService m_geminiService;
    QwenService m_qwenService;
    OnDeviceModelService m_onDeviceModelService;
};

} // namespace kestrelink
