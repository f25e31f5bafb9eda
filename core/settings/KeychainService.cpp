/*
 * Reads, saves and deletes API keys in a password store, with a cache in memory in front of it.
 * The cache is touched only by jobs on one serial queue, which is why it has no lock. When a key
 * lookup, a save or a delete meets a locked item, the unlock moves to a second queue whose end
 * puts a retry back on the serial one; the retry does not prompt again. Results travel through
 * promises that these jobs finish, and the synchronous methods wait on the same futures.
 */
#include "core/settings/KeychainService.h"

#include "core/common/Logging.h"

#include <QMutex>
#include <QPromise>

namespace kestrelink {

namespace {

// This mutex and the factory below are created on first use, so a backend can be installed while
// other files' statics are still being set up.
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
    // Answering unavailable instead of itemNotFound matters: with itemNotFound a delete would
    // count as done and isKeyringAvailable would say yes.
    ReadResult read(const QString&, const QString&, bool) override { return {Status::unavailable, {}}; }
    Status exists(const QString&, const QString&) override { return Status::unavailable; }
    Status update(const QString&, const QString&, const QString&) override { return Status::unavailable; }
    Status add(const QString&, const QString&, const QString&) override { return Status::unavailable; }
    Status remove(const QString&, const QString&) override { return Status::unavailable; }
};

const QString kServiceName = QString::fromLatin1(KeychainService::kService);
const QString kLegacyServiceName = QString::fromLatin1(KeychainService::kLegacyService);

} // namespace

// Takes effect only before the first call of shared(), which asks the factory once and keeps the
// store it gets.
void KeychainService::setSharedBackendFactory(std::function<std::unique_ptr<SecretStore>()> factory)
{
    QMutexLocker lock(&factoryMutex());
    sharedFactory() = std::move(factory);
}

KeychainService& KeychainService::shared()
{
    // The language runs this initialiser once even when several threads arrive together. The
    // factory is called with the mutex held, so it must neither install another factory nor call
    // shared() itself. The instance is not deleted here and so outlives the other statics.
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
    // A negative timeout keeps an idle thread alive, so jobs do not move to a new thread after a
    // pause.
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
    // Owned jointly by this call and the queued job. The future is taken and the promise started
    // before the job is queued, so the caller gets a running future however fast the worker is.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue.start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Blocks until the jobs queued earlier and this one have ended. It must not be called from a job
// on the serial queue: its single thread would wait for work that only it can run.
template <typename T, typename Work>
T KeychainService::runSync(Work work)
{
    QFuture<T> future = enqueue<T>(std::move(work));
    future.waitForFinished();
    return future.result();
}

void KeychainService::waitForQueue()
{
    // An empty job ends after everything queued before it, because the queue keeps its order. A
    // retry that a prompt queues later is not covered by this wait.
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
    // The flag is read and set on the queue, so two quick calls load once. It is set before the
    // reads, so a preload that met a locked keyring is not repeated; later lookups read for
    // themselves.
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

// `attach` receives the bare future and returns what the caller gets, either that future or one
// with a continuation on it.
template <typename Attach>
auto KeychainService::lookUpAPIKey(AIProvider provider, bool allowInteraction, Attach attach)
{
    auto promise = std::make_shared<QPromise<APIKeyLookup>>();
    promise->start();
    // Whatever follows the lookup is attached before the worker can finish it: Qt 6.4 may run
    // a continuation twice when it is attached while another thread finishes the future.
    auto future = attach(promise->future());
    m_queue.start([this, promise, provider, allowInteraction] {
        // The permission is passed twice for two uses: the first allows a legacy key to be copied
        // to the current name, the second allows one unlock prompt.
        lookUpOnQueue(promise, provider, allowInteraction, allowInteraction);
    });
    return future;
}

QFuture<APIKeyLookup> KeychainService::lookUpAPIKey(AIProvider provider, bool allowInteraction)
{
    return lookUpAPIKey(provider, allowInteraction, [](QFuture<APIKeyLookup> lookup) { return lookup; });
}

void KeychainService::lookUpOnQueue(const LookupPromise& promise, AIProvider provider,
                                    bool allowInteraction, bool mayPrompt)
{
    // Finishing without a result wakes whoever waits on a cancelled lookup; getAPIKey therefore
    // counts the results before it takes one.
    if (promise->isCanceled()) {
        promise->finish();
        return;
    }
    // Every read here is silent; a locked item is unlocked on the prompt thread, never here.
    StoredKey stored = readAPIKey(provider, allowInteraction);
    // A readable legacy key behind a locked current item counts as found, so it causes no prompt.
    // Otherwise a prompt needs permission and a known item to unlock.
    if (stored.lookup.outcome == APIKeyLookup::Outcome::keyringLocked && mayPrompt && stored.lockedItem) {
        unlockThen(
            *stored.lockedItem, UnlockFor::reading,
            [promise] {
                // Asked on the prompt thread when the lookup's turn comes. A lookup cancelled
                // while it stood in line is finished here, and the user is not bothered with a
                // prompt.
                if (!promise->isCanceled())
                    return false;
                promise->finish();
                return true;
            },
            [this, promise, provider](SecretStore::Status status) {
                if (status == SecretStore::Status::unavailable) {
                    promise->addResult(APIKeyLookup::missing(APIKeyLookup::Outcome::keyringUnavailable));
                    promise->finish();
                    return;
                }
                // Read again, with no second prompt: a dismissed prompt leaves the item
                // locked, which is the answer.
                lookUpOnQueue(promise, provider, true, false);
            });
        return;
    }
    promise->addResult(std::move(stored.lookup));
    promise->finish();
}

// Runs `abandoned` on the prompt thread and `then` on the serial queue, where it may touch the
// cache. If `abandoned` returns true, `then` is not called, so it must have finished the promise
// itself. Saves and deletes pass an empty function and always go on to their retry.
void KeychainService::unlockThen(const ItemName& item, UnlockFor purpose, std::function<bool()> abandoned,
                                 std::function<void(SecretStore::Status)> then)
{
    m_promptQueue.start([this, item, purpose, abandoned = std::move(abandoned), then = std::move(then)] {
        if (abandoned && abandoned())
            return;
        // This call and the unlock below run while the serial queue may be using the same store,
        // so a backend has to bear calls from two threads at once.
        SecretStore::Status status = m_store->exists(item.service, item.account);
        // An earlier prompt may have unlocked the keyring meanwhile.
        const bool locked = status == SecretStore::Status::interactionNotAllowed
            || (purpose == UnlockFor::writing && status == SecretStore::Status::itemNotFound);
        // A save comes here only after the store refused it as locked. If the item is then not
        // found, it is the keyring for the new item that needs unlocking, so the prompt is shown
        // all the same.
        if (locked) {
            qCInfo(Logger::keychain()) << "Asking the desktop to unlock the keyring for account=" << item.account;
            // Both signals leave from the prompt thread; with a default connection, a receiver
            // living in another thread gets them through its own event loop. The second follows
            // whatever the unlock answered.
            Q_EMIT m_promptSignals.promptStarted();
            status = m_store->unlock(item.service, item.account);
            Q_EMIT m_promptSignals.promptFinished();
        }
        m_queue.start([then, status] { then(status); });
    });
}

QFuture<std::optional<QString>> KeychainService::getAPIKeyAsync(AIProvider provider,
                                                               bool allowInteraction)
{
    return lookUpAPIKey(provider, allowInteraction, [](QFuture<APIKeyLookup> lookup) {
        // Only the key is passed on, so an absent key, a locked keyring and an unavailable one all
        // arrive as none; lookUpAPIKey keeps the reason.
        return lookup.then([](const APIKeyLookup& found) { return found.key; });
    });
}

QFuture<bool> KeychainService::hasAPIKeyAsync(AIProvider provider)
{
    return enqueue<bool>([this, provider] { return itemExists(provider); });
}

QFuture<KeyWriteOutcome> KeychainService::saveAPIKeyAsync(AIProvider provider, const QString& key)
{
    return storeAsync(keychainAccount(provider), key);
}

QFuture<KeyWriteOutcome> KeychainService::deleteAPIKeyAsync(AIProvider provider)
{
    return removeAsync(providerItems(provider));
}

bool KeychainService::saveAPIKey(AIProvider provider, const QString& key)
{
    return saveValue(keychainAccount(provider), key);
}

bool KeychainService::deleteAPIKey(AIProvider provider)
{
    // result() waits until the delete has ended, a prompt and the second attempt included, so the
    // calling thread may stand still as long as the user takes.
    return deleteAPIKeyAsync(provider).result() == KeyWriteOutcome::done;
}

std::optional<QString> KeychainService::getAPIKey(AIProvider provider)
{
    QFuture<APIKeyLookup> lookup = lookUpAPIKey(provider, true);
    lookup.waitForFinished();
    // A cancelled lookup ends without a result, and taking one from it would be an error.
    return lookup.resultCount() > 0 ? lookup.result().key : std::nullopt;
}

bool KeychainService::saveValue(const QString& account, const QString& value)
{
    return storeAsync(account, value).result() == KeyWriteOutcome::done;
}

std::optional<QString> KeychainService::readValue(const QString& account)
{
    // Looks under the current service name alone, with no step to the legacy names. Only a hit is
    // cached, so a miss is asked again next time.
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
    return removeAsync({ItemName{kServiceName, account}}).result() == KeyWriteOutcome::done;
}

namespace {

// An item that is not there counts as done, because a delete that leaves nothing behind has
// reached its aim. An unspecific failure becomes refused.
KeyWriteOutcome writeOutcome(SecretStore::Status status)
{
    switch (status) {
    case SecretStore::Status::success:
    case SecretStore::Status::itemNotFound: return KeyWriteOutcome::done;
    case SecretStore::Status::interactionNotAllowed: return KeyWriteOutcome::keyringLocked;
    case SecretStore::Status::unavailable: return KeyWriteOutcome::keyringUnavailable;
    case SecretStore::Status::failed: break;
    }
    return KeyWriteOutcome::refused;
}

void finishWrite(const std::shared_ptr<QPromise<KeyWriteOutcome>>& promise, KeyWriteOutcome outcome)
{
    promise->addResult(outcome);
    promise->finish();
}

} // namespace

QList<KeychainService::ItemName> KeychainService::providerItems(AIProvider provider) const
{
    // The current item has to come first: removeOnQueue takes the cache entry and the account for
    // its log line from the head of the list.
    QList<ItemName> items{{kServiceName, keychainAccount(provider)}};
    for (const QString& account : legacyKeychainAccounts(provider))
        items.append({kLegacyServiceName, account});
    return items;
}

QFuture<KeyWriteOutcome> KeychainService::storeAsync(const QString& account, const QString& value)
{
    auto promise = std::make_shared<QPromise<KeyWriteOutcome>>();
    QFuture<KeyWriteOutcome> future = promise->future();
    promise->start();
    m_queue.start([this, promise, account, value] { storeOnQueue(promise, account, value, true); });
    return future;
}

void KeychainService::storeOnQueue(const WritePromise& promise, const QString& account, const QString& value,
                                   bool mayPrompt)
{
    const SecretStore::Status status = storeItem(account, value);
    if (status == SecretStore::Status::interactionNotAllowed && mayPrompt) {
        // The status of the unlock is not looked at, because the second attempt to store gives the
        // final answer.
        unlockThen({kServiceName, account}, UnlockFor::writing, {},
                   [this, promise, account, value](SecretStore::Status) {
                       // Once more without a prompt: a dismissed one leaves the keyring locked,
                       // which is the answer.
                       storeOnQueue(promise, account, value, false);
                   });
        return;
    }
    // Cached only after storeItem has confirmed the value, so after a failed save lookups do not
    // return a key the keyring never took.
    if (status == SecretStore::Status::success)
        m_keyCache.insert(account, value);
    finishWrite(promise, writeOutcome(status));
}

QFuture<KeyWriteOutcome> KeychainService::removeAsync(QList<ItemName> items)
{
    auto promise = std::make_shared<QPromise<KeyWriteOutcome>>();
    QFuture<KeyWriteOutcome> future = promise->future();
    promise->start();
    m_queue.start([this, promise, items = std::move(items)] { removeOnQueue(promise, items, true); });
    return future;
}

// Removes the items, checks what is left, and after a prompt does the whole round once more.
// `items` must not be empty, since its first entry is used without a test.
void KeychainService::removeOnQueue(const WritePromise& promise, const QList<ItemName>& items, bool mayPrompt)
{
    // Only the current name is ever cached. Gone from the cache even when the keyring refuses:
    // the next use reads the keyring again.
    m_keyCache.remove(items.constFirst().account);
    // The status of each removal is ignored; the existence check below decides the outcome.
    for (const ItemName& item : items)
        m_store->remove(item.service, item.account);
    // Done only when nothing is left: a keyring may skip a locked item and still report success.
    std::optional<ItemName> lockedItem;
    bool stays = false;
    bool unavailable = false;
    for (const ItemName& item : items) {
        switch (m_store->exists(item.service, item.account)) {
        case SecretStore::Status::itemNotFound: break;
        case SecretStore::Status::interactionNotAllowed:
            // One prompt is all a delete gets, so the first locked item is the one it is spent on.
            if (!lockedItem)
                lockedItem = item;
            break;
        case SecretStore::Status::unavailable: unavailable = true; break;
        case SecretStore::Status::success:
        // An existence check that fails counts as still there, so a delete is not reported done
        // without proof.
        case SecretStore::Status::failed: stays = true; break;
        }
    }
    if (lockedItem && mayPrompt) {
        unlockThen(*lockedItem, UnlockFor::reading, {}, [this, promise, items](SecretStore::Status) {
            removeOnQueue(promise, items, false);
        });
        return;
    }
    // One outcome stands for all items, ranked locked, still there, unavailable, gone. If the
    // current item is gone, one legacy item is locked and another cannot be reached, the caller is
    // told keyringLocked.
    const SecretStore::Status left = lockedItem ? SecretStore::Status::interactionNotAllowed
        : stays                                 ? SecretStore::Status::failed
        : unavailable                           ? SecretStore::Status::unavailable
                                                : SecretStore::Status::itemNotFound;
    if (left != SecretStore::Status::itemNotFound) {
        qCWarning(Logger::keychain()) << "Failed to delete keychain item account=" << items.constFirst().account
                                      << "status=" << int(left);
    }
    finishWrite(promise, writeOutcome(left));
}

KeychainService::StoredKey KeychainService::readAPIKey(AIProvider provider, bool allowInteraction)
{
    const QString account = keychainAccount(provider);
    // A cached key answers without the store, and so even while the keyring is locked. Misses are
    // not cached, which lets the retry after an unlock reach the store.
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
    // The order of the items does not matter: unavailable then locked ends as keyringLocked, and
    // so does locked then unavailable, because the second branch replaces nothing but absent.
    if (status == SecretStore::Status::interactionNotAllowed)
        outcome = APIKeyLookup::Outcome::keyringLocked;
    else if (status == SecretStore::Status::unavailable && outcome == APIKeyLookup::Outcome::absent)
        outcome = APIKeyLookup::Outcome::keyringUnavailable;
}

} // namespace

// A key under the current name wins over the legacy ones. A locked current item does not end the
// search, since a legacy copy may still be readable; only when none is do the reason and the first
// locked item go back to the caller.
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
    // Passing `stored` lets legacy misses add to the reason already noted. A locked current item
    // stays the one to unlock, because readLegacy fills lockedItem only when it is empty.
    auto legacy = readLegacy(provider, false, &stored);
    if (!legacy)
        return stored;
    // Copying needs a write, which may need the interaction the caller did not allow; a later
    // read with interaction makes the copy. The legacy item stays where it is.
    if (allowInteraction && storeItem(account, *legacy) == SecretStore::Status::success)
        qCInfo(Logger::keychain()) << "Migrated legacy keychain item for" << displayName(provider);
    // The legacy key is the answer whether or not the copy succeeded.
    return {APIKeyLookup::found(*legacy), std::nullopt};
}

std::optional<QString> KeychainService::readLegacy(AIProvider provider, bool allowInteraction,
                                                   StoredKey* misses)
{
    // The first name that holds a value wins. `misses` may be null, as in a preload, which has no
    // use for the reasons.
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

SecretStore::Status KeychainService::storeItem(const QString& account, const QString& value)
{
    // There are no access groups on this platform: the one save target is "no group".
    SecretStore::Status status = m_store->update(kServiceName, account, value);
    if (status == SecretStore::Status::itemNotFound)
        status = m_store->add(kServiceName, account, value);
    if (status == SecretStore::Status::success) {
        // Silent: the write just succeeded, so nothing is locked that a prompt would open.
        auto readBack = m_store->read(kServiceName, account, false);
        // Success is reported only when the store returns the very text that was written. A
        // different value or none turns the write into failed, and the caller then leaves the
        // cache alone.
        if (readBack.value == value) {
            qCDebug(Logger::keychain()) << "Saved keychain item account=" << account << "grouped=false";
            return status;
        }
        status = SecretStore::Status::failed;
    }
    if (status == SecretStore::Status::interactionNotAllowed)
        qCInfo(Logger::keychain()) << "Keychain locked for account=" << account;
    else
        qCWarning(Logger::keychain()) << "Failed to save keychain item account=" << account
                                      << "grouped=false status=" << int(status);
    return status;
}

bool KeychainService::itemExists(AIProvider provider)
{
    if (m_keyCache.contains(keychainAccount(provider)))
        return true;
    // A locked item is known to be there even though its value cannot be read, so it counts as
    // present and no unlock is needed to answer. An unavailable store counts as no key.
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

} // namespace kestrelink
