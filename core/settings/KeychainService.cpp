#include "core/settings/KeychainService.h"

#include "core/common/Logging.h"

#include <QMutex>
#include <QPromise>

namespace kestrelink {

namespace {

QMutex& factoryMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<std::unique_ptr<SecretStore>()>& sharedFactory()
{
    static std::function<std::unique_ptr<SecretStore>()> factory;
    return factory;
}

// A store that holds nothing, for a process that never installed a backend: keys are then
// simply absent, which is what the user would see without a password store.
class NoSecretStore final : public SecretStore {
public:
    ReadResult read(const QString&, const QString&, bool) override { return {Status::unavailable, {}}; }
    Status exists(const QString&, const QString&) override { return Status::unavailable; }
    Status update(const QString&, const QString&, const QString&) override { return Status::unavailable; }
    Status add(const QString&, const QString&, const QString&) override { return Status::unavailable; }
    Status remove(const QString&, const QString&) override { return Status::unavailable; }
};

const QString kServiceName = QString::fromLatin1(KeychainService::kService);
const QString kLegacyServiceName = QString::fromLatin1(KeychainService::kLegacyService);

} // namespace

void KeychainService::setSharedBackendFactory(std::function<std::unique_ptr<SecretStore>()> factory)
{
    QMutexLocker lock(&factoryMutex());
    sharedFactory() = std::move(factory);
}

KeychainService& KeychainService::shared()
{
    static KeychainService* instance = [] {
        QMutexLocker lock(&factoryMutex());
        auto& factory = sharedFactory();
        return new KeychainService(factory ? factory() : std::make_unique<NoSecretStore>());
    }();
    return *instance;
}

KeychainService::KeychainService(std::unique_ptr<SecretStore> store)
    : m_store(std::move(store))
{
    // One thread, first in first out: the serial queue every key access goes through.
    m_queue.setMaxThreadCount(1);
    m_queue.setExpiryTimeout(-1);
    m_queue.setObjectName(QStringLiteral("com.kestrelink.app.keychain"));
    // Unlock prompts, one at a time: a second read that needs one waits for the first.
    m_promptQueue.setMaxThreadCount(1);
    m_promptQueue.setExpiryTimeout(-1);
    m_promptQueue.setObjectName(QStringLiteral("com.kestrelink.app.keychain.prompt"));
}

KeychainService::~KeychainService()
{
    // A prompt's end queues work on the serial queue: the prompt thread ends first.
    m_promptQueue.waitForDone();
    m_queue.waitForDone();
}

template <typename T, typename Work>
QFuture<T> KeychainService::enqueue(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue.start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

template <typename T, typename Work>
T KeychainService::runSync(Work work)
{
    QFuture<T> future = enqueue<T>(std::move(work));
    future.waitForFinished();
    return future.result();
}

void KeychainService::waitForQueue()
{
    runSync<bool>([] { return true; });
}

bool KeychainService::isKeyringAvailable()
{
    return runSync<bool>([this] {
        // Any item name will do: only whether the store answers matters.
        return m_store->exists(kServiceName, keychainAccount(AIProvider::claude))
            != SecretStore::Status::unavailable;
    });
}

void KeychainService::preloadKeys()
{
    m_queue.start([this] {
        if (m_hasPreloadedKeys)
            return;
        m_hasPreloadedKeys = true;
        for (AIProvider provider : AIProviders::cloudProviders()) {
            auto current = m_store->read(kServiceName, keychainAccount(provider), false);
            std::optional<QString> key = current.value;
            if (!key)
                key = readLegacy(provider, false);
            if (!key)
                continue;
            // A legacy key is cached under the current name but not copied: copying may
            // need the interaction that a preload must never cause.
            m_keyCache.insert(keychainAccount(provider), *key);
            qCDebug(Logger::keychain()) << "Preloaded key for" << displayName(provider);
        }
    });
}

QFuture<APIKeyLookup> KeychainService::lookUpAPIKey(AIProvider provider, bool allowInteraction)
{
    auto promise = std::make_shared<QPromise<APIKeyLookup>>();
    QFuture<APIKeyLookup> future = promise->future();
    promise->start();
    m_queue.start([this, promise, provider, allowInteraction] {
        lookUpOnQueue(promise, provider, allowInteraction, allowInteraction);
    });
    return future;
}

void KeychainService::lookUpOnQueue(const LookupPromise& promise, AIProvider provider,
                                    bool allowInteraction, bool mayPrompt)
{
    if (promise->isCanceled()) {
        promise->finish();
        return;
    }
    // Every read here is silent; a locked item is unlocked on the prompt thread, never here.
    StoredKey stored = readAPIKey(provider, allowInteraction);
    if (stored.lookup.outcome == APIKeyLookup::Outcome::keyringLocked && mayPrompt && stored.lockedItem) {
        unlockThenLookUp(promise, provider, *stored.lockedItem);
        return;
    }
    promise->addResult(std::move(stored.lookup));
    promise->finish();
}

void KeychainService::unlockThenLookUp(const LookupPromise& promise, AIProvider provider,
                                       const ItemName& item)
{
    m_promptQueue.start([this, promise, provider, item] {
        if (promise->isCanceled()) {
            promise->finish();
            return;
        }
        SecretStore::Status status = m_store->exists(item.service, item.account);
        // An earlier prompt may have unlocked the keyring meanwhile.
        if (status == SecretStore::Status::interactionNotAllowed) {
            qCInfo(Logger::keychain()) << "Asking the desktop to unlock the keyring for"
                                       << displayName(provider);
            Q_EMIT m_promptSignals.promptStarted();
            status = m_store->unlock(item.service, item.account);
            Q_EMIT m_promptSignals.promptFinished();
        }
        m_queue.start([this, promise, provider, status] {
            if (status == SecretStore::Status::unavailable) {
                promise->addResult(APIKeyLookup::missing(APIKeyLookup::Outcome::keyringUnavailable));
                promise->finish();
                return;
            }
            // Read again, with no second prompt: a dismissed prompt leaves the item locked,
            // which is the answer.
            lookUpOnQueue(promise, provider, true, false);
        });
    });
}

QFuture<std::optional<QString>> KeychainService::getAPIKeyAsync(AIProvider provider,
                                                               bool allowInteraction)
{
    return lookUpAPIKey(provider, allowInteraction).then([](const APIKeyLookup& lookup) {
        return lookup.key;
    });
}

QFuture<bool> KeychainService::hasAPIKeyAsync(AIProvider provider)
{
    return enqueue<bool>([this, provider] { return itemExists(provider); });
}

bool KeychainService::saveAPIKey(AIProvider provider, const QString& key)
{
    return saveValue(keychainAccount(provider), key);
}

bool KeychainService::deleteAPIKey(AIProvider provider)
{
    return runSync<bool>([this, provider] { return deleteProviderItems(provider); });
}

std::optional<QString> KeychainService::getAPIKey(AIProvider provider)
{
    QFuture<APIKeyLookup> lookup = lookUpAPIKey(provider, true);
    lookup.waitForFinished();
    return lookup.resultCount() > 0 ? lookup.result().key : std::nullopt;
}

bool KeychainService::saveValue(const QString& account, const QString& value)
{
    return runSync<bool>([this, account, value] {
        if (!storeItem(account, value))
            return false;
        m_keyCache.insert(account, value);
        return true;
    });
}

std::optional<QString> KeychainService::readValue(const QString& account)
{
    return runSync<std::optional<QString>>([this, account]() -> std::optional<QString> {
        if (auto cached = m_keyCache.find(account); cached != m_keyCache.end())
            return cached.value();
        auto found = m_store->read(kServiceName, account, true);
        if (found.value)
            m_keyCache.insert(account, *found.value);
        return found.value;
    });
}

bool KeychainService::deleteValue(const QString& account)
{
    return runSync<bool>([this, account] {
        m_keyCache.remove(account);
        return m_store->remove(kServiceName, account) == SecretStore::Status::success;
    });
}

KeychainService::StoredKey KeychainService::readAPIKey(AIProvider provider, bool allowInteraction)
{
    const QString account = keychainAccount(provider);
    if (auto cached = m_keyCache.find(account); cached != m_keyCache.end())
        return {APIKeyLookup::found(cached.value()), std::nullopt};
    StoredKey stored = readAPIKeyWithMigration(provider, allowInteraction);
    if (stored.lookup.key)
        m_keyCache.insert(account, *stored.lookup.key);
    return stored;
}

namespace {

// Keeps the most telling reason for a miss: a locked item outranks an unavailable store,
// which outranks plain absence.
void noteMiss(APIKeyLookup::Outcome& outcome, SecretStore::Status status)
{
    if (status == SecretStore::Status::interactionNotAllowed)
        outcome = APIKeyLookup::Outcome::keyringLocked;
    else if (status == SecretStore::Status::unavailable && outcome == APIKeyLookup::Outcome::absent)
        outcome = APIKeyLookup::Outcome::keyringUnavailable;
}

} // namespace

KeychainService::StoredKey KeychainService::readAPIKeyWithMigration(AIProvider provider,
                                                                    bool allowInteraction)
{
    // Reads are silent: an unlock is the caller's separate step.
    StoredKey stored;
    stored.lookup.outcome = APIKeyLookup::Outcome::absent;
    const QString account = keychainAccount(provider);
    auto current = m_store->read(kServiceName, account, false);
    if (current.value)
        return {APIKeyLookup::found(*current.value), std::nullopt};
    noteMiss(stored.lookup.outcome, current.status);
    if (current.status == SecretStore::Status::interactionNotAllowed)
        stored.lockedItem = ItemName{kServiceName, account};
    auto legacy = readLegacy(provider, false, &stored);
    if (!legacy)
        return stored;
    // Copying needs a write, which may need the interaction the caller did not allow; a later
    // read with interaction makes the copy. The legacy item stays where it is.
    if (allowInteraction && storeItem(account, *legacy))
        qCInfo(Logger::keychain()) << "Migrated legacy keychain item for" << displayName(provider);
    return {APIKeyLookup::found(*legacy), std::nullopt};
}

std::optional<QString> KeychainService::readLegacy(AIProvider provider, bool allowInteraction,
                                                   StoredKey* misses)
{
    for (const QString& account : legacyKeychainAccounts(provider)) {
        auto found = m_store->read(kLegacyServiceName, account, allowInteraction);
        if (found.value)
            return found.value;
        if (misses) {
            noteMiss(misses->lookup.outcome, found.status);
            if (found.status == SecretStore::Status::interactionNotAllowed && !misses->lockedItem)
                misses->lockedItem = ItemName{kLegacyServiceName, account};
        }
    }
    return std::nullopt;
}

bool KeychainService::storeItem(const QString& account, const QString& value)
{
    // There are no access groups on this platform: the one save target is "no group".
    SecretStore::Status status = m_store->update(kServiceName, account, value);
    if (status == SecretStore::Status::itemNotFound)
        status = m_store->add(kServiceName, account, value);
    if (status == SecretStore::Status::success) {
        auto readBack = m_store->read(kServiceName, account, true);
        if (readBack.value == value) {
            qCDebug(Logger::keychain()) << "Saved keychain item account=" << account << "grouped=false";
            return true;
        }
        status = SecretStore::Status::failed;
    }
    qCWarning(Logger::keychain()) << "Failed to save keychain item account=" << account
                                  << "grouped=false status=" << int(status);
    return false;
}

bool KeychainService::itemExists(AIProvider provider)
{
    if (m_keyCache.contains(keychainAccount(provider)))
        return true;
    auto present = [](SecretStore::Status status) {
        return status == SecretStore::Status::success
            || status == SecretStore::Status::interactionNotAllowed;
    };
    if (present(m_store->exists(kServiceName, keychainAccount(provider))))
        return true;
    for (const QString& account : legacyKeychainAccounts(provider)) {
        if (present(m_store->exists(kLegacyServiceName, account)))
            return true;
    }
    return false;
}

bool KeychainService::deleteProviderItems(AIProvider provider)
{
    m_keyCache.remove(keychainAccount(provider));
    bool allRemoved = m_store->remove(kServiceName, keychainAccount(provider))
        == SecretStore::Status::success;
    for (const QString& account : legacyKeychainAccounts(provider)) {
        if (m_store->remove(kLegacyServiceName, account) != SecretStore::Status::success)
            allRemoved = false;
    }
    return allRemoved;
}

} // namespace kestrelink
