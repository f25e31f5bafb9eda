#include "app/shell/PlatformBackends.h"

#include "core/settings/KeychainService.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeySymbols.h"
#include "platform/keychain/LibsecretSecretStore.h"

namespace kestrelink {

void installPlatformBackends()
{
    KeychainService::setSharedBackendFactory(
        [] { return std::make_unique<platform::LibsecretSecretStore>(); });
    // Keys outside the shortcut table read as the keyboard layout names them.
    setLayoutKeyNames([](quint32 xKeycode) { return platform::layoutKeyName(xKeycode); });
}

} // namespace kestrelink
