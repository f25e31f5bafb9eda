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
    EXPECT_FALSE(page->saveFailed(AIProvider::claude));
    EXPECT_EQ(secretToolLookup(account), QStringLiteral("sk-ant-ring"));

    page = showPage();
    EXPECT_TRUE(page->hasStoredKey(AIProvider::claude));
    EXPECT_EQ(page->apiKey(AIProvider::claude), QStringLiteral("sk-ant-ring"));
    page->removeKey(AIProvider::claude);
    EXPECT_FALSE(page->saveFailed(AIProvider::claude));
    EXPECT_EQ(secretToolLookup(account), std::nullopt);
    EXPECT_FALSE(showPage()->hasStoredKey(AIProvider::claude));
}

// Last in this file: it locks the private keyring for the rest of the process.
TEST_F(ProviderKeyringTest, ALockedKeyringShowsTheKeyAsSavedWithAnEmptyField)
{
    auto page = showPage();
    page->addProvider(AIProvider::gemini);
    page->setAPIKey(AIProvider::gemini, QStringLiteral("sk-gemini-locked"));
    page->saveKey(AIProvider::gemini);
    ASSERT_TRUE(page->hasStoredKey(AIProvider::gemini));

    ASSERT_TRUE(lockKeyring());

    page = showPage();
    EXPECT_TRUE(page->hasStoredKey(AIProvider::gemini));
    EXPECT_EQ(page->apiKey(AIProvider::gemini), QString()) << "a locked key is never read without the user";
    EXPECT_TRUE(page->listedProviders().contains(AIProvider::gemini));
}
