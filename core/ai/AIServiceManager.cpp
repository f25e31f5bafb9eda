/*
 * Sends each AI request to the service of the chosen provider. Chat calls name their provider,
 * while transcription derives it from the model. The services are built once, over the same
 * keychain and HTTP client, and reused by later calls. Requests that no service can take are
 * answered here, through the same stream or future that a real answer would use.
 */
#include "core/ai/AIServiceManager.h"

#include "core/catalog/DictationModelCatalog.h"
#include "core/common/Logging.h"


namespace kestrelink {

namespace {

const char* profileName(AICallProfile profile)
{
    switch (profile) {
    case AICallProfile::quick: return "quick";
    case AICallProfile::thorough: return "thorough";
    case AICallProfile::assistant: return "assistant";
    }
    return "quick";
}

} // namespace

// Keeps a reference to the keychain, which must therefore outlive the manager. The timing goes to
// the cloud chat services only, not to transcription.
AIServiceManager::AIServiceManager(KeychainService& keychain, HttpClient& client,
                                   std::shared_ptr<SystemLanguageModel> systemModel,
                                   const ProviderBaseURLs& baseURLs, StreamTiming timing)
    : m_keychain(keychain)
    , m_claudeService(keychain, client, baseURLs.claude, timing)
    , m_openAIService(keychain, client, baseURLs.openAI, timing)
    , m_qwenTranscriptionService(keychain, client, baseURLs.qwen)
    , m_openAITranscriptionService(keychain, client, baseURLs.openAI)
    , m_geminiService(keychain, client, baseURLs.gemini, timing)
    , m_qwenService(keychain, client, baseURLs.qwen, timing)
    , m_onDeviceModelService(std::move(systemModel))
{
}

const AIService& AIServiceManager::service(AIProvider provider) const
{
    switch (provider) {
    case AIProvider::appleOnDevice: return m_onDeviceModelService;
    case AIProvider::claude: return m_claudeService;
    case AIProvider::openai: return m_openAIService;
    case AIProvider::gemini: return m_geminiService;
    case AIProvider::qwen: return m_qwenService;
    }
    // Reached only by a value outside the enum; a reference has to refer to something, so the
    // on-device model stands in.
    return m_onDeviceModelService;
}

std::unique_ptr<TextStream> AIServiceManager::stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                                     AICallProfile profile, AIProvider provider, const QString& model)
{
    // Logs whether an image is attached, and neither the prompt nor the image itself.
    qCInfo(Logger::ai, "Streaming with provider: %s image=%s profile=%s", privateArg(provider),
           image ? "true" : "false", profileName(profile));
    // Checked before any service is called. An image sent to Qwen yields a stream that fails with
    // "Qwen can't read images. Choose Claude, OpenAI, or Gemini.", so the caller handles it like
    // other stream failures.
    if (image && !supportsImageInput(provider)) {
        return TextStream::failing(AIServiceError::modelUnavailable(
            displayName(provider) + QStringLiteral(" can't read images. Choose Claude, OpenAI, or Gemini.")));
    }
    return service(provider).stream(prompt, image, profile, model);
}

QFuture<TranscriptResult> AIServiceManager::transcribe(const QString& audioFile, const QString& model,
                                                       const std::optional<QString>& language)
{
    // A model the catalogue does not know is treated as on-device, which leads to the error below
    // along with Claude and Gemini.
    switch (DictationModelCatalog::provider(model).value_or(AIProvider::appleOnDevice)) {
    case AIProvider::openai:
        return m_openAITranscriptionService.transcribe(audioFile, model, language);
    case AIProvider::qwen:
        return m_qwenTranscriptionService.transcribe(audioFile, model);
    case AIProvider::appleOnDevice:
    case AIProvider::claude:
    case AIProvider::gemini:
        break;
    }
    // The future is already finished, so the caller gets the failure as a result and needs no
    // separate path for it.
    return QtFuture::makeReadyFuture(TranscriptResult(std::unexpected(TranscriptionFailure{
        AIServiceError::apiError(QStringLiteral("Choose a supported cloud transcription model."))})));
}

QFuture<void> AIServiceManager::prewarm(AIProvider provider)
{
    if (provider == AIProvider::appleOnDevice)
        return m_onDeviceModelService.prewarm();
    // The answer itself is not needed: reading the key leaves it in the store's cache.
    return QFuture<void>(m_keychain.getAPIKeyAsync(provider, false));
}

} // namespace kestrelink
