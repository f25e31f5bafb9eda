#pragma once

#include "core/settings/SecretStore.h"

namespace kestrelink::platform {

// The Secret Service (gnome-keyring, KWallet) through libsecret. Items carry the attributes
// "service" and "account"; matching ignores the schema name, so an item written by another
// tool under the same attributes is found too. There is never a plaintext fallback: without a
// Secret Service every call answers `unavailable`. One reference to the service is held for
// the process, and its absence is logged once.
class LibsecretSecretStore final : public SecretStore {
public:
    ReadResult read(const QString& service, const QString& account, bool allowInteraction) override;
    Status exists(const QString& service, const QString& account) override;
    Status update(const QString& service, const QString& account, const QString& value) override;
    Status add(const QString& service, const QString& account, const QString& value) override;
    Status remove(const QString& service, const QString& account) override;
    Status unlock(const QString& service, const QString& account) override;
};

} // namespace kestrelink::platform
