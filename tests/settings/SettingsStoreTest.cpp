/*
 * Checks how SettingsStore turns stored values into settings and writes changes back. A store is
 * built over the fixture's UserDefaults and a KeychainService backed by memory, so preferences and
 * keys outlast the store object and can be read by another one. The tests set state first, through
 * the defaults or the store's own setters, then compare what the getters give, including fallbacks
 * for empty or malformed input. A last test, without the fixture, covers building the app's own
 * addresses.
 */
#include "core/catalog/ModelCatalog.h"
#include "core/settings/AppGroup.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

class SettingsStoreTest : public XdgTest {
protected:
    SettingsStoreTest()
        : keychain(std::make_unique<MemorySecretStore>())
        , defaults(QStringLiteral("group.com.kestrelink"))
    {
    }
    QuickAction action(const QString& name, const QString& prompt)
    {
        // A new id on each call keeps actions distinct, and slots are assigned by this id rather
        // than by name.
        return QuickAction(QUuid::createUuid(), name, QStringLiteral("star"), prompt, false);
    }

    KeychainService keychain;
    UserDefaults defaults;
};

} // namespace

TEST_F(SettingsStoreTest, EmptyStoreDefaults)
{
    SettingsStore store(defaults, keychain);
    EXPECT_EQ(store.selectedProvider(), AIProvider::openai);
    EXPECT_EQ(store.selectedModel(), defaultModel(AIProvider::openai));
    EXPECT_EQ(store.selectedDictationModel(), QStringLiteral("apple-on-device"));
    EXPECT_EQ(store.quickActions(), QuickAction::defaults());
    EXPECT_TRUE(defaults.data(QStringLiteral("quickActions")).has_value());
    // The migration is marked as done even though an empty store had nothing to migrate.
    EXPECT_EQ(defaults.boolean(QStringLiteral("whisperToMiniDictationMigrated")), true);
    EXPECT_EQ(store.translateLanguage(), TranslateLanguage::spanish);
    EXPECT_TRUE(store.dictationCleanupEnabled());
    EXPECT_EQ(store.dictationStyle(), DictationStyle::clean);
    EXPECT_TRUE(store.dictationActionAssignments().isEmpty());
}

TEST_F(SettingsStoreTest, SlotsFollowPositionsOfUsableActionsUntilAssigned)
{
    defaults.set(QStringLiteral("dictationActionAssignments"),
                 QVariantMap{{QStringLiteral("left"), QStringLiteral("x")}, {QStringLiteral("top"), 2}});
    SettingsStore store(defaults, keychain);
    EXPECT_TRUE(store.dictationActionAssignments().isEmpty()); // one non-string value: ignored whole

    const auto first = action(QStringLiteral("One"), QStringLiteral("p1"));
    const auto blank = action(QStringLiteral("Blank"), QStringLiteral("  \n"));
    const auto second = action(QStringLiteral("Two"), QStringLiteral("p2"));
    const auto third = action(QStringLiteral("Three"), QStringLiteral("p3"));
    // The blank action's prompt is only whitespace, so it takes no position: One goes to left, Two
    // to top and Three to bottom. Counting it would have moved Two to bottom.
    store.setQuickActions({first, blank, second, third});
    EXPECT_EQ(store.quickAction(DictationActionSlot::left), first);
    EXPECT_EQ(store.quickAction(DictationActionSlot::top), second);
    EXPECT_EQ(store.quickAction(DictationActionSlot::bottom), third);

    // Assigning nothing is stored as an empty string, which differs from a missing entry: top now
    // stays empty instead of falling back to Two by position.
    store.assignQuickAction(std::nullopt, DictationActionSlot::top);
    EXPECT_EQ(store.dictationActionAssignments().value(QStringLiteral("top")), QString());
    EXPECT_EQ(store.quickAction(DictationActionSlot::top), std::nullopt);
    store.assignQuickAction(third.id, DictationActionSlot::left);
    EXPECT_EQ(store.quickAction(DictationActionSlot::left), third);
    // An explicit assignment to an unusable action also gives nothing. The slot does not fall back
    // to Three, which held it by position.
    store.assignQuickAction(blank.id, DictationActionSlot::bottom);
    EXPECT_EQ(store.quickAction(DictationActionSlot::bottom), std::nullopt);
}

TEST_F(SettingsStoreTest, KeysAreTrimmedAndRevisionCountsSuccessfulChanges)
{
    SettingsStore store(defaults, keychain);
    ASSERT_TRUE(store.saveAPIKey(QStringLiteral("  sk-abc \n"), AIProvider::claude));
    EXPECT_EQ(store.apiKey(AIProvider::claude), QStringLiteral("sk-abc"));
    EXPECT_EQ(store.apiKeyRevision(), 1);

    store.selectProvider(AIProvider::gemini);
    EXPECT_EQ(store.selectedModel(), ModelCatalog::defaultModel(AIProvider::gemini));
    ASSERT_TRUE(store.saveAPIKey(QStringLiteral("sk-openai"), AIProvider::openai));
    // No key was saved for gemini while openai has one, so the store switches, and the model
    // changes along with the provider.
    store.switchToOpenAIIfKeyMissing();
    EXPECT_EQ(store.selectedProvider(), AIProvider::openai);
    EXPECT_EQ(store.selectedModel(), ModelCatalog::defaultModel(AIProvider::openai));

    store.selectProvider(AIProvider::appleOnDevice);
    // The on-device provider has no saved key either, yet it must stay selected.
    store.switchToOpenAIIfKeyMissing();
    EXPECT_EQ(store.selectedProvider(), AIProvider::appleOnDevice);
    ASSERT_TRUE(store.deleteAPIKey(AIProvider::claude));
    // Three counts the two saves and the one deletion; selecting or switching providers adds
    // nothing.
    EXPECT_EQ(store.apiKeyRevision(), 3);
}

TEST_F(SettingsStoreTest, PersonalDictionaryIgnoresBlanksAndDuplicates)
{
    SettingsStore store(defaults, keychain);
    store.addToPersonalDictionary(QStringLiteral(" Kestrel "));
    store.addToPersonalDictionary(QStringLiteral("Kestrel"));
    store.addToPersonalDictionary(QStringLiteral(" \n "));
    store.addToPersonalDictionary(QStringLiteral("Merlin"));
    EXPECT_EQ(store.personalDictionary(), (QStringList{QStringLiteral("Kestrel"), QStringLiteral("Merlin")}));
    // The argument is a list of positions, so 0 drops Kestrel. Reading through a new store shows
    // that the removal reached the defaults.
    store.removeFromPersonalDictionary({0});
    EXPECT_EQ(SettingsStore(defaults, keychain).personalDictionary(), QStringList{QStringLiteral("Merlin")});
}

TEST(AppGroup, UrlIsNoneForTextThatFormsNoAddress)
{
    EXPECT_EQ(AppGroup::url(QStringLiteral("dictate"))->toString(), QStringLiteral("kestrelink://dictate"));
    EXPECT_FALSE(AppGroup::url(QStringLiteral("a b%zz")).has_value());
}
