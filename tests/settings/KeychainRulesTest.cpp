/*
 * Runs KeychainService over an in-memory store with faults a test can switch on, to check that
 * neither its results nor its cache claim something the store does not hold. The service is given
 * the store, while the fixture keeps a raw pointer to change its behaviour or items between
 * service calls. Each test ends by lifting the fault and showing that the same operation then
 * succeeds.
 */
#include "core/settings/KeychainService.h"
#include "tests/support/MemorySecretStore.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

class KeychainRulesTest : public ::testing::Test {
protected:
    KeychainRulesTest()
    {
        auto owned = std::make_unique<MemorySecretStore>();
        // Must be taken before the move below leaves `owned` null.
        store = owned.get();
        keychain = std::make_unique<KeychainService>(std::move(owned));
    }

    MemorySecretStore* store = nullptr;
    std::unique_ptr<KeychainService> keychain;
};

const QString kCurrent = QStringLiteral("com.kestrelink.app");
const QString kLegacy = QStringLiteral("com.frisal.app");

} // namespace

TEST_F(KeychainRulesTest, ASaveIsOnlyASaveWhenTheKeyReadsBackUnchanged)
{
    // A keyring that keeps something else than it was given.
    store->storedForm = [](const QString& value) { return value.left(value.size() - 1); };
    // The store keeps "sk-ab" for "sk-abc", so the value read back differs and the save reports
    // false.
    EXPECT_FALSE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-abc")));
    EXPECT_FALSE(keychain->saveValue(QStringLiteral("cloud.session"), QStringLiteral("token")));
    // Nothing unverified was cached: what is read is what the keyring holds.
    EXPECT_EQ(keychain->getAPIKey(AIProvider::claude), QStringLiteral("sk-ab"));

    store->storedForm = nullptr;
    EXPECT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-abc")));
    EXPECT_EQ(keychain->getAPIKey(AIProvider::claude), QStringLiteral("sk-abc"));
}

TEST_F(KeychainRulesTest, AFailedDeletionLeavesTheCacheAsTheKeyringIs)
{
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::openai, QStringLiteral("sk-current")));
    // Put straight into the store, so that the deletion has two items to remove, one under each
    // service name.
    ASSERT_EQ(store->add(kLegacy, QStringLiteral("com.frisal.apikey.openai"), QStringLiteral("sk-legacy")),
              SecretStore::Status::success);

    store->removeFailure = SecretStore::Status::failed;
    EXPECT_FALSE(keychain->deleteAPIKey(AIProvider::openai));
    // Both items are still stored, and so the key still reads and counts as present.
    EXPECT_EQ(keychain->getAPIKey(AIProvider::openai), QStringLiteral("sk-current"));
    auto present = keychain->hasAPIKeyAsync(AIProvider::openai);
    present.waitForFinished();
    EXPECT_TRUE(present.result());

    // Only the legacy item resists: the cache must not claim the current key either way.
    store->removeFailure.reset();
    ASSERT_EQ(store->remove(kCurrent, keychainAccount(AIProvider::openai)), SecretStore::Status::success);
    store->removeFailure = SecretStore::Status::interactionNotAllowed;
    // This failed deletion must also drop a cached "sk-current", whose item is already gone;
    // otherwise the next read could not arrive at "sk-legacy".
    EXPECT_FALSE(keychain->deleteAPIKey(AIProvider::openai));
    EXPECT_EQ(keychain->getAPIKey(AIProvider::openai), QStringLiteral("sk-legacy"));

    // Only removals are set to fail at this point, so the save works and the deletion after it
    // does not.
    ASSERT_TRUE(keychain->saveValue(QStringLiteral("cloud.session"), QStringLiteral("token")));
    EXPECT_FALSE(keychain->deleteValue(QStringLiteral("cloud.session")));
    EXPECT_EQ(keychain->readValue(QStringLiteral("cloud.session")), QStringLiteral("token"));

    store->removeFailure.reset();
    EXPECT_TRUE(keychain->deleteAPIKey(AIProvider::openai));
    EXPECT_EQ(keychain->getAPIKey(AIProvider::openai), std::nullopt);
}
