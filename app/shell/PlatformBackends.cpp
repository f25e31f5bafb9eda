#include "app/shell/PlatformBackends.h"

#include "core/settings/KeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"

namespace kestrelink {

void installPlatformBackends()
{
    KeychainService::setSharedBackendFactory(
        [] { return std::make_unique<platform::LibsecretSecretStore>(); });
}

} // namespace kestrelink
