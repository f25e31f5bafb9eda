/*
 * Answers at once from a callback for a provider that needs no API key, and asks the key store for
 * the others.
 */
#include "core/meetings/NotesWriterReadiness.h"

#include "core/settings/KeychainService.h"

namespace kestrelink::NotesWriterReadiness {

QString missingProviderText() { return QStringLiteral("Add an API key in Settings to get AI notes"); }

QString openSettingsTitle() { return QStringLiteral("Open AI Provider Settings"); }

QFuture<bool> check(AIProvider provider, KeychainService& keychain,
                    const std::function<OnDeviceModelAvailability()>& onDeviceAvailability)
{
    // An empty callback counts as unavailable; it is tested first because calling an empty
    // `std::function` throws.
    if (!requiresAPIKey(provider))
        return QtFuture::makeReadyFuture(onDeviceAvailability && isAvailable(onDeviceAvailability()));
    return keychain.hasAPIKeyAsync(provider);
}

} // namespace kestrelink::NotesWriterReadiness
