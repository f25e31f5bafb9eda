/*
 * Streams Qwen's answer to a text prompt. stream() gives the transport a set of callbacks: one
 * builds the request once a key is known, one looks the key up, and OpenAIService's functions
 * parse the events and map the errors. buildRequest() is static and takes all it needs as
 * arguments, so it depends on no service state.
 */
#include "core/ai/providers/QwenService.h"

#include "core/ai/providers/OpenAIService.h"
#include "core/ai/providers/ProviderEndpoint.h"
#include "core/ai/providers/ProviderJson.h"
#include "core/common/Constants.h"
#include "core/common/Logging.h"

#include <QJsonArray>

namespace kestrelink {

QUrl QwenService::defaultBaseURL()
{
    return baseOf(APIConstants::Qwen::chatCompletionsURL());
}

QwenService::QwenService(KeychainService& keychain, HttpClient& client, QUrl baseURL, StreamTiming timing)
    : m_keychain(keychain)
    , m_transport(client, timing)
    , m_baseURL(std::move(baseURL))
{
}

std::expected<HttpRequest, AIServiceError> QwenService::buildRequest(const QUrl& baseURL, const QString& apiKey,
                                                                     const QString& prompt, AICallProfile profile,
                                                                     const QString& model)
{
    // The quick profile gets 4096 tokens and no thinking; every other profile gets 8192 with
    // thinking on. Both tests compare with quick, so a new profile falls on the larger side unless
    // they change.
    const int maxTokens = profile == AICallProfile::quick ? 4096 : 8192;
    const bool thinking = profile != AICallProfile::quick;
    qCInfo(Logger::ai, "Qwen stream request model=%s max_tokens=%d thinking=%s stream=true",
           qUtf8Printable(model), maxTokens, thinking ? "true" : "false");

    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}}},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("enable_thinking"), thinking},
        {QStringLiteral("stream"), true},
    };
    HttpRequest request;
    // Path and query come from the constant, while scheme, host and port come from the base given
    // at construction.
    request.url = endpointOnBase(APIConstants::Qwen::chatCompletionsURL(), baseURL);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey.toUtf8()}};
    request.body = compactJson(body);
    request.timeout = std::chrono::seconds(60);
    return request;
}

std::unique_ptr<TextStream> QwenService::stream(const QString& prompt, const std::optional<AIImageAttachment>&,
                                                AICallProfile profile, const QString& model) const
{
    // The callbacks hold copies and a keychain pointer instead of this service, so the keychain
    // must still exist when the key is read.
    KeychainService* keychain = &m_keychain;
    const QUrl baseURL = m_baseURL;
    return m_transport.runEventStream(EventStreamSource{
        [baseURL, prompt, profile, model](const QString& key) -> std::expected<HttpRequest, AIServiceError> {
            return buildRequest(baseURL, key, prompt, profile, model);
        },
        &OpenAIService::parseEvent,
        &OpenAIService::mapError,
        [keychain] { return keychain->lookUpAPIKey(AIProvider::qwen, true); },
        {},
        QStringLiteral("Qwen"),
    });
}

} // namespace kestrelink
