/*
 * Runs KeychainService against the libsecret store to check saving, fallback to legacy names,
 * caching, reference counting and a locked keyring. The tests reach one keyring by two routes:
 * through service instances, each with its own cache, and through the fixture's store, which
 * plants items and looks past those caches. A second service instance therefore sees what a newly
 * started process would see. The fixture removes the provider keys before each test, so that tests
 * do not find each other's items.
 */
#include "core/settings/KeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/support/KeyringLock.h"
#include "tests/support/TestHelpers.h"

#include <libsecret/secret.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

std::unique_ptr<KeychainService> freshService()
{
    return std::make_unique<KeychainService>(std::make_unique<platform::LibsecretSecretStore>());
}

// Waits for the future and wraps its result, with nullopt for a wait that ran out. When T is
// itself an optional, the outer level means "no answer in time" and the inner one "no key".
// Callers that expect a key flatten both with value_or, since either case should fail their
// comparison.
template <typename T>
std::optional<T> awaitFuture(QFuture<T> future)
{
    // A prompt would block the worker forever: a bounded wait turns that into a failure.
    if (!waitUntil([&] { return future.isFinished(); }, 20s))
        return std::nullopt;
    return future.result();
}

const QString kCurrent = QStringLiteral("com.kestrelink.app");
const QString kLegacy = QStringLiteral("com.frisal.app");

class KeychainServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from an empty keyring for the provider it uses.
        for (AIProvider provider : AIProviders::cloudProviders()) {
            // The results are ignored, because an account with no item is an ordinary case here.
            // Legacy accounts are cleared as well, since a key left there would be found when the
            // current one is missing.
            store.remove(kCurrent, keychainAccount(provider));
            for (const QString& legacy : legacyKeychainAccounts(provider))
                store.remove(kLegacy, legacy);
        }
    }

    // Separate from the stores inside the services, so a change made through it goes unnoticed by
    // their caches.
    platform::LibsecretSecretStore store;
};

} // namespace

TEST_F(KeychainServiceTest, SavedKeyIsReadBackByANewInstanceAndDeletedEverywhere)
{
    {
        // The inner scope destroys this instance and its cache before the next one reads.
        auto service = freshService();
        EXPECT_TRUE(service->isKeyringAvailable());
        ASSERT_TRUE(service->saveAPIKey(AIProvider::openai, QStringLiteral("sk-open ai")));
        EXPECT_EQ(service->getAPIKey(AIProvider::openai), QStringLiteral("sk-open ai"));
    }
    auto service = freshService();
    EXPECT_EQ(awaitFuture(service->getAPIKeyAsync(AIProvider::openai, false)).value_or(std::nullopt),
              QStringLiteral("sk-open ai"));
    EXPECT_EQ(awaitFuture(service->hasAPIKeyAsync(AIProvider::openai)), true);
    // Reads past the service with a literal account name, which pins the name under which keys are
    // stored.
    EXPECT_EQ(store.read(kCurrent, QStringLiteral("com.kestrelink.apikey.openai"), false).value,
              QStringLiteral("sk-open ai"));

    EXPECT_TRUE(service->deleteAPIKey(AIProvider::openai));
    EXPECT_EQ(service->getAPIKey(AIProvider::openai), std::nullopt);
    // A new instance has nothing cached, so false here shows that the item has left the keyring
    // itself.
    EXPECT_EQ(awaitFuture(freshService()->hasAPIKeyAsync(AIProvider::openai)), false);
    // Nothing stored anywhere still counts as a successful delete.
    EXPECT_TRUE(service->deleteAPIKey(AIProvider::gemini));
}

TEST_F(KeychainServiceTest, LegacyKeyIsCopiedOnlyWhenInteractionIsAllowedAndLeftInPlace)
{
    const QString legacyAccount = QStringLiteral("com.frisal.apikey.claude");
    ASSERT_EQ(store.add(kLegacy, legacyAccount, QStringLiteral("sk-legacy")),
              SecretStore::Status::success);

    auto silent = freshService();
    // The silent read finds the legacy key, and the check after it shows that nothing was written
    // under the current name.
    EXPECT_EQ(awaitFuture(silent->getAPIKeyAsync(AIProvider::claude, false)).value_or(std::nullopt),
              QStringLiteral("sk-legacy"));
    EXPECT_EQ(store.exists(kCurrent, keychainAccount(AIProvider::claude)),
              SecretStore::Status::itemNotFound);

    // Needs a new instance, because a key answered from a cache would not be copied.
    auto interactive = freshService();
    EXPECT_EQ(awaitFuture(interactive->getAPIKeyAsync(AIProvider::claude, true)).value_or(std::nullopt),
              QStringLiteral("sk-legacy"));
    EXPECT_EQ(store.read(kCurrent, keychainAccount(AIProvider::claude), false).value,
              QStringLiteral("sk-legacy"));
    EXPECT_EQ(store.exists(kLegacy, legacyAccount), SecretStore::Status::success);
}

TEST_F(KeychainServiceTest, PreloadCachesALegacyKeyWithoutCopyingIt)
{
    ASSERT_EQ(store.add(kLegacy, QStringLiteral("com.frisal.apikey.qwen"), QStringLiteral("sk-qwen")),
              SecretStore::Status::success);
    auto service = freshService();
    service->preloadKeys();
    // A repeated preload must lead to the same outcome as a single one.
    service->preloadKeys();
    // The interactive read is answered from the cache the preload filled, so no copy is made.
    EXPECT_EQ(awaitFuture(service->getAPIKeyAsync(AIProvider::qwen, true)).value_or(std::nullopt),
              QStringLiteral("sk-qwen"));
    EXPECT_EQ(store.exists(kCurrent, keychainAccount(AIProvider::qwen)),
              SecretStore::Status::itemNotFound);
}

TEST_F(KeychainServiceTest, CachedKeyHidesLaterChangesByOtherProcesses)
{
    auto service = freshService();
    ASSERT_TRUE(service->saveAPIKey(AIProvider::gemini, QStringLiteral("first")));
    // Written through the fixture's store, so the first service goes on answering "first" while a
    // new instance reads "second".
    ASSERT_EQ(store.update(kCurrent, keychainAccount(AIProvider::gemini), QStringLiteral("second")),
              SecretStore::Status::success);
    EXPECT_EQ(service->getAPIKey(AIProvider::gemini), QStringLiteral("first"));
    EXPECT_EQ(freshService()->getAPIKey(AIProvider::gemini), QStringLiteral("second"));
}

TEST_F(KeychainServiceTest, TheStoreHoldsOneReferenceToTheSecretServiceWhateverItDoes)
{
    auto references = [] {
        GError* error = nullptr;
        // libsecret hands out one shared service object, so its reference count reveals a
        // reference that a store call took and did not give back.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        EXPECT_NE(service, nullptr);
        // Leaves out the reference that the call above has just added.
        const guint count = service ? G_OBJECT(service)->ref_count - 1 : 0;
        if (service)
            g_object_unref(service);
        return count;
    };
    // Uses the store once before the baseline is taken, so that a reference it acquires on first
    // use and keeps is already counted.
    ASSERT_EQ(store.add(kCurrent, QStringLiteral("probe"), QStringLiteral("x")), SecretStore::Status::success);
    const guint before = references();
    // Each operation runs 20 times, so one that leaked a single reference per call would raise the
    // count by 20.
    for (int i = 0; i < 20; ++i) {
        store.read(kCurrent, QStringLiteral("probe"), false);
        store.exists(kCurrent, QStringLiteral("probe"));
        store.update(kCurrent, QStringLiteral("probe"), QStringLiteral("y"));
        store.add(kCurrent, QStringLiteral("other"), QStringLiteral("z"));
        store.remove(kCurrent, QStringLiteral("other"));
        store.unlock(kCurrent, QStringLiteral("probe"));
    }
    EXPECT_EQ(references(), before);
    store.remove(kCurrent, QStringLiteral("probe"));
}

// Last in this file: it locks the private keyring for the rest of the process.
TEST_F(KeychainServiceTest, LockedKeyringCountsAsPresentButIsNeverReadSilently)
{
    // Saved while the keyring is still unlocked, by an instance dropped at once, so the reads
    // below cannot be answered from its cache.
    ASSERT_TRUE(freshService()->saveAPIKey(AIProvider::claude, QStringLiteral("sk-locked")));

    ASSERT_TRUE(lockKeyring());

    auto keychain = freshService();
    // The store reports interactionNotAllowed for a locked item, not itemNotFound, and the service
    // must take that as present.
    EXPECT_EQ(awaitFuture(keychain->hasAPIKeyAsync(AIProvider::claude)), true);
    const auto silent = awaitFuture(keychain->getAPIKeyAsync(AIProvider::claude, false));
    // The outer optional is checked first: empty means the wait ran out, while an empty inner one
    // is the expected answer for a locked key.
    ASSERT_TRUE(silent.has_value()) << "a silent read must answer without waiting for a prompt";
    EXPECT_EQ(*silent, std::nullopt);

    // Writes never prompt either: they say the keyring is locked, and a removal does not claim
    // an item it had to skip.
    const QString account = keychainAccount(AIProvider::claude);
    EXPECT_EQ(store.update(kCurrent, account, QStringLiteral("other")), SecretStore::Status::interactionNotAllowed);
    EXPECT_EQ(store.add(kCurrent, QStringLiteral("new-account"), QStringLiteral("new")),
              SecretStore::Status::interactionNotAllowed);
    // The refused add must leave nothing behind, and even while locked a missing item is told
    // apart from one that cannot be read.
    EXPECT_EQ(store.exists(kCurrent, QStringLiteral("new-account")), SecretStore::Status::itemNotFound);
    EXPECT_EQ(store.remove(kCurrent, account), SecretStore::Status::interactionNotAllowed);
    EXPECT_EQ(store.exists(kCurrent, account), SecretStore::Status::interactionNotAllowed);
}
