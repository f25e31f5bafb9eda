#pragma once

#include "core/ai/AIProvider.h"
#include "core/settings/KeyringPromptSignals.h"
#include "core/settings/SecretStore.h"

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

// What a key read found: the key, or why there is none.
struct APIKeyLookup {
    enum class Outcome {
        found,
        absent,
        // The item is there but stays locked: no interaction was allowed, or the user
        // dismissed the unlock prompt.
        keyringLocked,
        // No password store answers.
        keyringUnavailable,
    };

    Outcome outcome = Outcome::absent;
    std::optional<QString> key;

    static APIKeyLookup found(QString key) { return {Outcome::found, std::move(key)}; }
    static APIKeyLookup missing(Outcome why) { return {why, std::nullopt}; }
    friend bool operator==(const APIKeyLookup&, const APIKeyLookup&) = default;
};

// The store of the providers' API keys. Every access to the password store, and to the
// in-memory cache of keys already read, runs on one serial worker thread, never on the main
// thread. Keys of the earlier product ("com.frisal.*") are still found and copied to the
// current names. Nothing here throws: reads give no key, saves and deletes a Boolean.
// The one exception to the serial worker is the desktop's unlock prompt: it waits for the
// user on a thread of its own, so that a prompt nobody answers holds no other key access.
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

    // Reads a provider's key. With interaction allowed, a locked item raises the desktop's
    // unlock prompt (see `promptSignals`) and the read goes on once the user answered it.
    // Cancelling the future drops the read: one that has not started never runs, one that
    // waits for a prompt gives no answer, and the worker goes on with the next read while
    // the prompt stays for the user. Resolves on a worker thread; attach a continuation with
    // QFuture::then(context, …) to get the answer on the caller's thread.
    QFuture<APIKeyLookup> lookUpAPIKey(AIProvider provider, bool allowInteraction);
    // `lookUpAPIKey` with only the key.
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

    // Whether a password store answers at all; false means no Secret Service runs. Blocks
    // the caller like the saves do.
    bool isKeyringAvailable();

    KeyringPromptSignals* promptSignals() { return &m_promptSignals; }

private:
    template <typename T, typename Work>
    QFuture<T> enqueue(Work work);
    template <typename T, typename Work>
    T runSync(Work work);

    struct ItemName {
        QString service;
        QString account;
    };
    // What the silent reads of a provider's items found.
    struct StoredKey {
        APIKeyLookup lookup;
        // The first item that exists but is locked, when no key could be read.
        std::optional<ItemName> lockedItem;
    };
    using LookupPromise = std::shared_ptr<QPromise<APIKeyLookup>>;

    void lookUpOnQueue(const LookupPromise& promise, AIProvider provider, bool allowInteraction,
                       bool mayPrompt);
    void unlockThenLookUp(const LookupPromise& promise, AIProvider provider, const ItemName& item);

    // Worker-thread only.
    StoredKey readAPIKey(AIProvider provider, bool allowInteraction);
    StoredKey readAPIKeyWithMigration(AIProvider provider, bool allowInteraction);
    std::optional<QString> readLegacy(AIProvider provider, bool allowInteraction,
                                      StoredKey* misses = nullptr);
    bool storeItem(const QString& account, const QString& value);
    bool itemExists(AIProvider provider);
    bool deleteProviderItems(AIProvider provider);

    std::unique_ptr<SecretStore> m_store;
    QThreadPool m_queue;
    QThreadPool m_promptQueue;
    KeyringPromptSignals m_promptSignals;
    QHash<QString, QString> m_keyCache;
    bool m_hasPreloadedKeys = false;
};

} // namespace kestrelink
