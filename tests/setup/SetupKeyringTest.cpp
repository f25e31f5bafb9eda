#include "core/common/NotificationCenter.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "core/setup/OnboardingModel.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/setup/FakeSetupTester.h"
#include "tests/support/KeyringLock.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

// After an automatic login the keyring is locked: a key that exists but cannot be read
// without a prompt is still the user's key. The setup must not call it missing, block the
// user on it, or replace the user's choices with the first-run defaults.
TEST(SetupKeyringTest, AKeyInALockedKeyringCountsAndKeepsTheUsersChoices)
{
    TempXdg xdg;
    UserDefaults defaults(QStringLiteral("setup-keyring-test"));
    NotificationCenter notifications;
    SettingsManager settings(defaults, notifications);
    {
        KeychainService writer(std::make_unique<platform::LibsecretSecretStore>());
        ASSERT_TRUE(writer.saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai-locked")));
    }
    settings.setSelectedDictationModel(QStringLiteral("gpt-4o-transcribe"));
    settings.setDictationCleanupEnabled(true);
    settings.setSelectedProvider(AIProvider::openai);
    ASSERT_TRUE(lockKeyring());

    // A key store that has read nothing yet, as at the start of the program.
    KeychainService keychain(std::make_unique<platform::LibsecretSecretStore>());
    ASSERT_EQ(keychain.getAPIKeyAsync(AIProvider::openai, false).result(), std::nullopt)
        << "the key cannot be read without a prompt";

    FakeSetupTester audio;
    OnboardingModel::Dependencies dependencies{settings, defaults, keychain, audio};
    dependencies.microphoneStatus = [] { return PermissionStatus::authorized; };
    OnboardingModel model(std::move(dependencies), false, [] {});
    model.refreshPermissions();
    ASSERT_TRUE(waitUntil([&] { return !model.isRefreshingKeys(); }, 30s));

    EXPECT_TRUE(model.hasStoredKey(AIProvider::openai));
    EXPECT_FALSE(model.hasStoredKey(AIProvider::claude));
    EXPECT_EQ(settings.selectedDictationModel(), QStringLiteral("gpt-4o-transcribe")) << "no first-run defaults";
    EXPECT_TRUE(settings.dictationCleanupEnabled());
    EXPECT_EQ(model.transcriptionKeyStatus(), QStringLiteral("Key saved · connection checked in practice"));
    EXPECT_EQ(model.transcriptionKeyButtonTitle(), QStringLiteral("Manage provider key"));

    model.advance();
    model.advance();
    model.advance();
    audio.hear();
    model.advance();
    ASSERT_EQ(model.stage(), SetupStage::transcription);
    EXPECT_TRUE(model.canContinue());
    model.setGoal(SetupGoal::writing);
    EXPECT_TRUE(model.isProviderReady(AIProvider::openai));
}
