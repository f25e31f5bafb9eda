/*
 * Answers fixed questions about an AI provider: its names, abilities, default model, key accounts
 * and key page. The functions share no state and can be called in any order. The switches have no
 * default case, so a compiler that warns about unhandled enumerators points at each one to extend
 * when a provider is added.
 */
#include "core/ai/AIProvider.h"

#include "core/catalog/ModelCatalog.h"
#include "core/common/PlatformTexts.h"

namespace kestrelink {

// Kept by hand and separate from `requiresAPIKey`, so a new provider with a key has to be added
// here too.
QList<AIProvider> AIProviders::cloudProviders()
{
    return {AIProvider::claude, AIProvider::openai, AIProvider::gemini, AIProvider::qwen};
}

QString displayName(AIProvider provider)
{
    switch (provider) {
    case AIProvider::appleOnDevice: return PlatformTexts::onDeviceProviderName();
    case AIProvider::claude: return QStringLiteral("Claude");
    case AIProvider::openai: return QStringLiteral("OpenAI");
    case AIProvider::gemini: return QStringLiteral("Gemini");
    case AIProvider::qwen: return QStringLiteral("Qwen");
    }
    return {};
}

QString iconName(AIProvider provider)
{
    switch (provider) {
    case AIProvider::appleOnDevice: return QStringLiteral("apple.logo");
    case AIProvider::claude: return QStringLiteral("brain");
    case AIProvider::openai: return QStringLiteral("sparkle");
    case AIProvider::gemini: return QStringLiteral("diamond");
    case AIProvider::qwen: return QStringLiteral("cloud");
    }
    return {};
}

bool supportsImageInput(AIProvider provider)
{
    switch (provider) {
    case AIProvider::claude:
    case AIProvider::openai:
    case AIProvider::gemini:
        return true;
    case AIProvider::appleOnDevice:
    case AIProvider::qwen:
        return false;
    }
    // Reached only by a value outside the enum, which counts as unable to read images.
    return false;
}

bool requiresAPIKey(AIProvider provider)
{
    return provider != AIProvider::appleOnDevice;
}

QString defaultModel(AIProvider provider)
{
    return ModelCatalog::defaultModel(provider);
}

// The raw value ends the account name, as in "com.kestrelink.apikey.claude". Changing the prefix
// or a raw value would leave keys that are already stored under a name nobody looks up.
QString keychainAccount(AIProvider provider)
{
    return QStringLiteral("com.kestrelink.apikey.") + rawValue(provider);
}

QStringList legacyKeychainAccounts(AIProvider provider)
{
    return {QStringLiteral("com.frisal.apikey.") + rawValue(provider)};
}

QUrl apiKeyURL(AIProvider provider)
{
    switch (provider) {
    case AIProvider::appleOnDevice: return QUrl(QStringLiteral("https://support.apple.com/121115"));
    case AIProvider::claude: return QUrl(QStringLiteral("https://console.anthropic.com/"));
    case AIProvider::openai: return QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
    case AIProvider::gemini: return QUrl(QStringLiteral("https://aistudio.google.com/apikey"));
    case AIProvider::qwen: return QUrl(QStringLiteral("https://bailian.console.alibabacloud.com/"));
    }
    return {};
}

} // namespace kestrelink
