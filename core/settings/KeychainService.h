#pragma once

#include "core/ai/AIProvider.h"
#include "core/settings/KeyringPromptSignals.h"
#include "core/settings/SecretStore.h"

#include <QFuture>
#include <QHash>
#include <QList>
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

// What a save or a removal of a key came to.
enum class KeyWriteOutcome {
    done,
    // The item, or the collection a new one goes to, stays locked: the user dismissed the
    // unlock prompt.
    keyringLocked,
    // No password store answers.
    keyringUnavailable,
    // The keyring refused the write, kept a different value, or still holds the item.
    refused,
};

// The store of the providers' API keys. Every access to the password store, and to the
// in-memory cache of keys already read, runs on one serial worker thread, never on the main
// thread. Keys of the earlier product ("com.frisal.*") are still found and copied to the
// current names. Nothing here throws: reads give no key, saves and deletes an outcome.
// The one exception to the serial worker is the desktop's unlock prompt: it waits for the
// user on a thread of its own, so that a prompt nobody answers holds no other key access.
// Reads, saves and deletions that meet a locked keyring all go through it.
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

    // Stores the key, after the desktop's unlock prompt when the keyring is locked, and reads
    // it back. Resolves on a worker thread.
    QFuture<KeyWriteOutcome> saveAPIKeyAsync(AIProvider provider, const QString& key);
    // Deletes the provider's items under the current and the earlier names, after the unlock
    // prompt when one of them is locked, and is done only once none is left.
    QFuture<KeyWriteOutcome> deleteAPIKeyAsync(AIProvider provider);

    // Block the caller until the worker answers, and through any unlock prompt; never call
    // them from the worker itself.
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
    using WritePromise = std::shared_ptr<QPromise<KeyWriteOutcome>>;

    // The lookup, with `attach` applied to its future before anything can finish it.
    template <typename Attach>
    auto lookUpAPIKey(AIProvider provider, bool allowInteraction, Attach attach);
    void lookUpOnQueue(const LookupPromise& promise, AIProvider provider, bool allowInteraction,
                       bool mayPrompt);
    // On the prompt thread: the desktop's unlock prompt for `item` unless nothing needs it any
    // more, then `then` on the serial queue with the answer. A write unlocks also where the
    // item does not exist yet: the collection it goes to is locked. `then` does not run when
    // `abandoned` answers true first.
    enum class UnlockFor { reading, writing };
    void unlockThen(const ItemName& item, UnlockFor purpose, std::function<bool()> abandoned,
                    std::function<void(SecretStore::Status)> then);
    QFuture<KeyWriteOutcome> storeAsync(const QString& account, const QString& value);
    QFuture<KeyWriteOutcome> removeAsync(QList<ItemName> items);
    void storeOnQueue(const WritePromise& promise, const QString& account, const QString& value, bool mayPrompt);
    void removeOnQueue(const WritePromise& promise, const QList<ItemName>& items, bool mayPrompt);
    QList<ItemName> providerItems(AIProvider provider) const;

    // Worker-thread only.
    StoredKey readAPIKey(AIProvider provider, bool allowInteraction);
    StoredKey readAPIKeyWithMigration(AIProvider provider, bool allowInteraction);
    std::optional<QString> readLegacy(AIProvider provider, bool allowInteraction,
                                      StoredKey* misses = nullptr);
    SecretStore::Status storeItem(const QString& account, const QString& value);
    bool itemExists(AIProvider provider);

    std::unique_ptr<SecretStore> m_store;
    QThreadPool m_queue;
    QThreadPool m_promptQueue;
    KeyringPromptSignals m_promptSignals;
    QHash<QString, QString> m_keyCache;
    bool m_hasPreloadedKeys = false;
};

} // namespace kestrelink
