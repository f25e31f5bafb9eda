#include "core/common/NotificationCenter.h"
#include "core/settings/KeychainService.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/support/KeyringLock.h"
#include "tests/support/TestHelpers.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// What another program reading the desktop's keyring finds under the key's name.
std::optional<QString> secretToolLookup(const QString& account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                               QStringLiteral("com.kestrelink.app"), QStringLiteral("account"), account});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

class ProviderKeyringTest : public XdgTest {
protected:
    // A page as it appears: a key store of its own over the Secret Service, keys loaded.
    std::unique_ptr<ProviderPaneModel> showPage()
    {
        keychain = std::make_unique<KeychainService>(std::make_unique<platform::LibsecretSecretStore>());
        auto page = std::make_unique<ProviderPaneModel>(
            settings, *keychain, [] { return OnDeviceModelAvailability::unsupportedOS; });
        page->refreshOnAppear();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoadingKeys(); }, 20s));
        return page;
    }
    // Save and Remove answer later, from the key store's threads.
    static void settle(ProviderPaneModel& page)
    {
        EXPECT_TRUE(waitUntil([&] { return !page.isWritingAnyKey(); }, 20s));
    }
    // What the keyring itself holds under the key's name, without any prompt.
    static SecretStore::Status stored(AIProvider provider)
    {
        return platform::LibsecretSecretStore().exists(QString::fromLatin1(KeychainService::kService),
                                                       keychainAccount(provider));
    }

    UserDefaults defaults{QStringLiteral("provider-keyring-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    std::unique_ptr<KeychainService> keychain;
};

} // namespace

TEST_F(ProviderKeyringTest, SaveStoresTheKeyInTheKeyringAndRemoveDeletesIt)
{
    const QString account = QStringLiteral("com.kestrelink.apikey.claude");
    auto page = showPage();
    page->addProvider(AIProvider::claude);
    page->setAPIKey(AIProvider::claude, QStringLiteral("  sk-ant-ring\n"));
    page->saveKey(AIProvider::claude);
    settle(*page);
    EXPECT_FALSE(page->saveFailed(AIProvider::claude));
    EXPECT_EQ(secretToolLookup(account), QStringLiteral("sk-ant-ring"));

    page = showPage();
    EXPECT_TRUE(page->hasStoredKey(AIProvider::claude));
    EXPECT_EQ(page->apiKey(AIProvider::claude), QStringLiteral("sk-ant-ring"));
    page->removeKey(AIProvider::claude);
    settle(*page);
    EXPECT_FALSE(page->saveFailed(AIProvider::claude));
    EXPECT_EQ(secretToolLookup(account), std::nullopt);
    EXPECT_FALSE(showPage()->hasStoredKey(AIProvider::claude));
}

// Last in this file: it locks the private keyring, and answers its unlock prompt on the
// display as the user would.
TEST_F(ProviderKeyringTest, ALockedKeyStaysUntilTheUnlockPromptLetsRemoveDeleteIt)
{
    auto page = showPage();
    page->addProvider(AIProvider::gemini);
    page->setAPIKey(AIProvider::gemini, QStringLiteral("sk-gemini-locked"));
    page->saveKey(AIProvider::gemini);
    settle(*page);
    ASSERT_TRUE(page->hasStoredKey(AIProvider::gemini));

    ASSERT_TRUE(lockKeyring());

    page = showPage();
    EXPECT_TRUE(page->hasStoredKey(AIProvider::gemini));
    EXPECT_EQ(page->apiKey(AIProvider::gemini), QString()) << "a locked key is never read without the user";
    EXPECT_TRUE(page->listedProviders().contains(AIProvider::gemini));
    EXPECT_EQ(page->keyFieldPlaceholder(AIProvider::gemini), QStringLiteral("Key stored · keyring locked"));

    // Saving the field that is empty only because of the lock keeps the key, and asks nothing.
    page->saveKey(AIProvider::gemini);
    settle(*page);
    EXPECT_TRUE(promptWindow().isEmpty());
    EXPECT_TRUE(page->hasStoredKey(AIProvider::gemini));
    EXPECT_EQ(stored(AIProvider::gemini), SecretStore::Status::interactionNotAllowed);

    // A first key saved into the locked keyring waits for the unlock prompt on the side.
    page->addProvider(AIProvider::qwen);
    page->setAPIKey(AIProvider::qwen, QStringLiteral("sk-qwen-first"));
    page->saveKey(AIProvider::qwen);
    ASSERT_TRUE(waitForPrompt());
    EXPECT_TRUE(page->isSaving(AIProvider::qwen));
    ASSERT_TRUE(answerPrompt(true));
    settle(*page);
    EXPECT_TRUE(page->hasStoredKey(AIProvider::qwen));
    EXPECT_EQ(secretToolLookup(keychainAccount(AIProvider::qwen)), QStringLiteral("sk-qwen-first"));
    ASSERT_TRUE(lockKeyring());

    // Remove asks for the unlock first; dismissed, the key stays and the page says why.
    page->removeKey(AIProvider::gemini);
    ASSERT_TRUE(waitForPrompt());
    EXPECT_TRUE(page->isRemoving(AIProvider::gemini));
    ASSERT_TRUE(answerPrompt(false));
    settle(*page);
    EXPECT_EQ(stored(AIProvider::gemini), SecretStore::Status::interactionNotAllowed);
    EXPECT_TRUE(page->hasStoredKey(AIProvider::gemini)) << "never done while the item exists";
    EXPECT_EQ(page->saveFailedText(AIProvider::gemini),
              QStringLiteral("Couldn't remove the key: the keyring stayed locked"));

    // Unlocked, Remove deletes it, and only then says so.
    page->removeKey(AIProvider::gemini);
    ASSERT_TRUE(waitForPrompt());
    ASSERT_TRUE(answerPrompt(true));
    settle(*page);
    EXPECT_EQ(stored(AIProvider::gemini), SecretStore::Status::itemNotFound);
    EXPECT_FALSE(page->hasStoredKey(AIProvider::gemini));
    EXPECT_FALSE(page->saveFailed(AIProvider::gemini));
    EXPECT_FALSE(showPage()->hasStoredKey(AIProvider::gemini));
}
