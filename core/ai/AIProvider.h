#pragma once

#include "core/common/RawValueEnum.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <utility>

namespace kestrelink {

// Which AI service answers a request. Stored and exchanged by its raw value.
enum class AIProvider { appleOnDevice, claude, openai, gemini, qwen };

template <>
struct RawValueCases<AIProvider> {
    static constexpr std::array<std::pair<AIProvider, const char*>, 5> cases{{
        {AIProvider::appleOnDevice, "apple-on-device"},
        {AIProvider::claude, "claude"},
        {AIProvider::openai, "openai"},
        {AIProvider::gemini, "gemini"},
        {AIProvider::qwen, "qwen"},
    }};
};

namespace AIProviders {
// The providers that need an API key, in display order.
QList<AIProvider> cloudProviders();
} // namespace AIProviders

QString displayName(AIProvider provider);
// A system symbol name; the views map it to an icon of their own.
QString iconName(AIProvider provider);
bool supportsImageInput(AIProvider provider);
bool requiresAPIKey(AIProvider provider);
// The provider's default text model.
QString defaultModel(AIProvider provider);
// The account name of the provider's API key in the secret store.
QString keychainAccount(AIProvider provider);
// Account names of earlier releases, read only to migrate old items.
QStringList legacyKeychainAccounts(AIProvider provider);
// Where the user obtains a key.
QUrl apiKeyURL(AIProvider provider);

} // namespace kestrelink
