#pragma once

#include "core/ai/AIProvider.h"
#include "core/settings/SecretStore.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

// The store of the providers' API keys. Every access to the password store, and to the
// in-memory cache of keys already read, runs on one serial worker thread, never on the main
// thread. Keys of the earlier product ("com.frisal.*") are still found and copied to the
// current names. Nothing here throws: reads give no key, saves and deletes a Boolean.
class KeychainService {
public:
    static constexpr const char* kService = "com.kestrelink.app";
    static constexpr const char* kLegacyService = "com.frisal.app";

    // The process-wide instance, over the backend of `setSharedBackendFactory` (the
    // application installs the Secret Service backend at start-up).
    static KeychainService& shared();
    static void setSharedBackendFactory(std::function<std::unique_ptr<SecretStore>()> factory);

    explicit KeychainService(std::unique_ptr<SecretStore> store);
    ~KeychainService();
    KeychainService(const KeychainService&) = delete;
    KeychainService& operator=(const KeychainService&) = delete;

    // Reads the four keys once, without any prompt, into the cache. Returns at once.
    void preloadKeys();

    // Resolve on the worker thread; attach a continuation with QFuture::then(context, …) to
    // get the answer on the caller's thread.
    QFuture<std::optional<QString>> getAPIKeyAsync(AIProvider provider, bool allowInteraction);
    QFuture<bool> hasAPIKeyAsync(AIProvider provider);

    // Block the caller until the worker answers; never call them from the worker itself.
    bool saveAPIKey(AIProvider provider, const QString& key);
    bool deleteAPIKey(AIProvider provider);
    std::optional<QString> getAPIKey(AIProvider provider);
    bool saveValue(const QString& account, const QString& value);
    std::optional<QString> readValue(const QString& account);
    bool deleteValue(const QString& account);

    // Waits until everything queued so far has run (tests, shutdown).
    void waitForQueue();

private:
    template <typename T, typename Work>
    QFuture<T> enqueue(Work work);
    template <typename T, typename Work>
    T runSync(Work work);

    // Worker-thread only.
    std::optional<QString> readAPIKey(AIProvider provider, bool allowInteraction);
    std::optional<QString> readAPIKeyWithMigration(AIProvider provider, bool allowInteraction);
    std::optional<QString> readLegacy(AIProvider provider, bool allowInteraction);
    bool storeItem(const QString& account, const QString& value);
    bool itemExists(AIProvider provider);
    bool deleteProviderItems(AIProvider provider);

    std::unique_ptr<SecretStore> m_store;
    QThreadPool m_queue;
    QHash<QString, QString> m_keyCache;
    bool m_hasPreloadedKeys = false;
};

} // namespace kestrelink
