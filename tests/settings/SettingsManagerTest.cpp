/*
 * Checks what SettingsManager reads, corrects, saves and announces, using stored data that
 * outlives the single settings object. A test puts values in the store or calls setters, then
 * calls start() to build a new SettingsManager over the same data, as a restart would. Signal
 * spies on the notification centre and on the settings object count the announcements. The last
 * test puts a SettingsShortcutStore on top and checks that changes travel both ways between it and
 * the settings.
 */
#include "core/catalog/ModelCatalog.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QSignalSpy>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

class SettingsManagerTest : public XdgTest {
protected:
    // Opens the store on first use and keeps it until start() or reopen() drops it. A reference
    // from here ends at that point, so the tests call defaults() again instead of keeping one.
    UserDefaults& defaults()
    {
        if (!m_defaults)
            m_defaults = std::make_unique<UserDefaults>(QStringLiteral("com.kestrelink.app"));
        return *m_defaults;
    }
    // A settings object over what is stored now, as at a new start of the application.
    std::unique_ptr<SettingsManager> start()
    {
        // Dropping the cached store makes defaults() open it again, so the new settings object
        // sees only what was really saved. The tests are done with an earlier settings object by
        // the time they call this again.
        m_defaults.reset();
        return std::make_unique<SettingsManager>(defaults(), notifications);
    }
    // The first argument of each posted signal is the notification's name; the list keeps the
    // order of posting, so tests can compare order as well as number.
    QStringList postedNames(const QSignalSpy& spy) const
    {
        QStringList names;
        for (const auto& call : spy)
            names.append(call.at(0).toString());
        return names;
    }

    // Lets the next defaults() open the store in whatever directories are current then, which
    // matters after a TempXdg has changed them.
    void reopen() { m_defaults.reset(); }

    // Shared by every start(), so a spy attached before a start also hears what is posted during
    // it.
    NotificationCenter notifications;

private:
    std::unique_ptr<UserDefaults> m_defaults;
};

} // namespace

TEST_F(SettingsManagerTest, EmptyStoreGivesTheDefaultsAndWritesOnlyTheMigrationFlags)
{
    // Attached before start(), so that the count of 0 below covers loading and the migrations too.
    QSignalSpy posted(&notifications, &NotificationCenter::posted);
    auto settings = start();
    EXPECT_EQ(settings->recordingTheme(), RecordingTheme::notch);
    EXPECT_EQ(settings->selectedProvider(), AIProvider::claude);
    EXPECT_EQ(settings->selectedModel(), defaultModel(AIProvider::claude));
    EXPECT_EQ(settings->selectedDictationModel(), QStringLiteral("apple-on-device"));
    EXPECT_TRUE(settings->dictationCleanupEnabled());
    EXPECT_EQ(settings->dictationStyle(), DictationStyle::clean);
    EXPECT_TRUE(settings->personalDictionary().isEmpty());
    EXPECT_TRUE(settings->perAppStyles().isEmpty());
    EXPECT_EQ(settings->prompts(), RephrasePrompt::defaults());
    EXPECT_EQ(settings->quickActions(), QuickAction::defaults());
    EXPECT_EQ(settings->selectedPromptIndex(), 0);
    EXPECT_EQ(std::pair(settings->hotkeyKeyCode(), settings->hotkeyModifiers()), std::pair(39u, 256u));
    EXPECT_EQ(std::pair(settings->dictationHotkeyKeyCode(), settings->dictationHotkeyModifiers()),
              std::pair(49u, 6144u));
    EXPECT_EQ(std::pair(settings->screenshotHotkeyKeyCode(), settings->screenshotHotkeyModifiers()),
              std::pair(19u, 768u));
    EXPECT_FALSE(settings->hasCompletedOnboarding());
    EXPECT_EQ(posted.count(), 0);

    // A second store object under the same name shows what was saved, apart from what the first
    // one holds in memory.
    UserDefaults stored(QStringLiteral("com.kestrelink.app"));
    // Both flags are set although there was nothing to migrate. From now on a stored "whisper-1"
    // or key code 0 counts as the user's choice.
    EXPECT_EQ(stored.boolean(QStringLiteral("whisperToMiniDictationMigrated")), true);
    EXPECT_EQ(stored.boolean(QStringLiteral("hotkeySentinelMigrated")), true);
    // Defaults are supplied on reading and not stored, so a missing key still means that nothing
    // was chosen.
    for (const QString& key : {QStringLiteral("selectedModel"), QStringLiteral("recordingTheme"),
                               QStringLiteral("quickActions"), QStringLiteral("hotkeyKeyCode"),
                               QStringLiteral("selectedDictationModel")})
        EXPECT_FALSE(stored.contains(key)) << key.toStdString();
}

TEST_F(SettingsManagerTest, StoredValuesAreNormalisedAndOnlyRealChangesWrittenBack)
{
    // One value placed in the store, a check on the settings built over it, and what the store
    // must hold afterwards.
    struct Case {
        const char* key;
        QVariant stored;
        std::function<bool(const SettingsManager&)> check;
        std::optional<QVariant> writtenBack; // nullopt: the stored value stays as it was
    };
    const QString claudeDefault = defaultModel(AIProvider::claude);
    // Only replaced model ids are written back; other unusable values give the default in memory
    // and stay stored as they were. "gpt-4o" is replaced because the provider is Claude.
    // 4294967296 is 2^32, one more than 32 bits can hold, so the modifiers become the default 256
    // and not a truncated 0. One bad entry discards a whole collection: the number 3 under "b"
    // also loses the valid "a". The text "false" does not count as a boolean, so cleanup stays on,
    // while the number 1 does count as true.
    const std::vector<Case> cases = {
        {"selectedProvider", QStringLiteral("anthropic"),
         [](const auto& s) { return s.selectedProvider() == AIProvider::claude; }, std::nullopt},
        {"recordingTheme", QStringLiteral("neon"),
         [](const auto& s) { return s.recordingTheme() == RecordingTheme::notch; }, std::nullopt},
        {"recordingTheme", QStringLiteral("glow"),
         [](const auto& s) { return s.recordingTheme() == RecordingTheme::glow; }, std::nullopt},
        {"selectedModel", QStringLiteral("whisper-1"),
         [=](const auto& s) { return s.selectedModel() == claudeDefault; }, QVariant(claudeDefault)},
        {"selectedModel", QStringLiteral("gpt-4o"),
         [=](const auto& s) { return s.selectedModel() == claudeDefault; }, QVariant(claudeDefault)},
        {"selectedDictationModel", QStringLiteral("whisper-1"),
         [](const auto& s) { return s.selectedDictationModel() == QStringLiteral("gpt-4o-mini-transcribe"); },
         QVariant(QStringLiteral("gpt-4o-mini-transcribe"))},
        {"selectedDictationModel", QStringLiteral("no-such-model"),
         [](const auto& s) { return s.selectedDictationModel() == QStringLiteral("apple-on-device"); },
         QVariant(QStringLiteral("apple-on-device"))},
        {"hotkeyKeyCode", QStringLiteral("39"),
         [](const auto& s) { return s.hotkeyKeyCode() == 39u; }, std::nullopt},
        {"hotkeyKeyCode", -1, [](const auto& s) { return s.hotkeyKeyCode() == 39u; }, std::nullopt},
        {"hotkeyModifiers", 4294967296LL,
         [](const auto& s) { return s.hotkeyModifiers() == 256u; }, std::nullopt},
        {"screenshotHotkeyKeyCode", 0,
         [](const auto& s) { return s.screenshotHotkeyKeyCode() == 0u; }, std::nullopt},
        {"dictationHotkeyModifiers", 2048.0,
         [](const auto& s) { return s.dictationHotkeyModifiers() == 2048u; }, std::nullopt},
        {"perAppStyles", QVariantMap{{QStringLiteral("a"), QStringLiteral("email")}, {QStringLiteral("b"), 3}},
         [](const auto& s) { return s.perAppStyles().isEmpty(); }, std::nullopt},
        {"personalDictionary", QVariantList{QStringLiteral("Kestrel"), 1},
         [](const auto& s) { return s.personalDictionary().isEmpty(); }, std::nullopt},
        {"dictationCleanupEnabled", QStringLiteral("false"),
         [](const auto& s) { return s.dictationCleanupEnabled(); }, std::nullopt},
        {"quickActions", QByteArray("[{\"broken\":true}]"),
         [](const auto& s) { return s.quickActions() == QuickAction::defaults(); }, std::nullopt},
        {"hasCompletedOnboarding", 1, [](const auto& s) { return s.hasCompletedOnboarding(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        // Fresh directories for each case, so that no value or migration flag from the case before
        // is found and the migrations run again.
        TempXdg isolated;
        // Must come after the new directories are set up; otherwise defaults() would return the
        // store opened for the previous case.
        reopen();
        const QString key = QString::fromLatin1(c.key);
        defaults().set(key, c.stored);
        // Read back from the store, not taken from the case, because storing may change a value's
        // type.
        const QVariant before = defaults().object(key);
        auto settings = start();
        EXPECT_TRUE(c.check(*settings));
        UserDefaults after(QStringLiteral("com.kestrelink.app"));
        EXPECT_EQ(after.object(key), c.writtenBack.value_or(before));
    }
}

TEST_F(SettingsManagerTest, WhisperMigrationRunsOnlyOnce)
{
    // Written straight to the store before any settings object exists, so the first start finds it
    // as a value from before the migration.
    defaults().set(QStringLiteral("selectedDictationModel"), QStringLiteral("whisper-1"));
    auto settings = start();
    EXPECT_EQ(settings->selectedDictationModel(), QStringLiteral("gpt-4o-mini-transcribe"));
    // The same id is now set through the setter after the flag was stored, so the next start must
    // leave it alone.
    settings->setSelectedDictationModel(QStringLiteral("whisper-1"));
    EXPECT_EQ(start()->selectedDictationModel(), QStringLiteral("whisper-1"));
}

TEST_F(SettingsManagerTest, ZeroKeyCodesBecomeTheSentinelOnlyBeforeTheMigration)
{
    defaults().set(QStringLiteral("hotkeyKeyCode"), 0);
    defaults().set(QStringLiteral("dictationHotkeyKeyCode"), 0);
    defaults().set(QStringLiteral("screenshotHotkeyKeyCode"), 0);
    auto settings = start();
    // The first start turns a stored 0 into the "no shortcut" value for the assistant and
    // dictation keys. The screenshot key has no such step and keeps 0 as a real key code.
    EXPECT_EQ(settings->hotkeyKeyCode(), SettingsManager::noShortcutKeyCode);
    EXPECT_EQ(settings->dictationHotkeyKeyCode(), SettingsManager::noShortcutKeyCode);
    EXPECT_EQ(settings->screenshotHotkeyKeyCode(), 0u);
    // The sentinel is saved as well, as the positive number 2^32 - 1 and not as -1, which would be
    // read as invalid and give the default key.
    EXPECT_EQ(defaults().integerReading(QStringLiteral("hotkeyKeyCode")), 4294967295LL);

    // After the migration a stored 0 is the real key code 0.
    settings->setHotkeyKeyCode(0);
    EXPECT_EQ(start()->hotkeyKeyCode(), 0u);
}

TEST_F(SettingsManagerTest, PairSettersPostOnceSingleAssignmentsPostEachTime)
{
    auto settings = start();
    QSignalSpy posted(&notifications, &NotificationCenter::posted);
    // Changes two stored values but posts once, so a listener never acts on a new key with old
    // modifiers.
    settings->setDictationHotkey(2, 4096);
    EXPECT_EQ(postedNames(posted), QStringList{QStringLiteral("dictationHotkeyChanged")});
    posted.clear();
    // 39 and 256 are already the current values, yet each single setter posts, which makes two
    // notifications.
    settings->setHotkeyKeyCode(39);
    settings->setHotkeyModifiers(256);
    EXPECT_EQ(postedNames(posted), (QStringList{QStringLiteral("hotkeyChanged"), QStringLiteral("hotkeyChanged")}));
    posted.clear();
    settings->setScreenshotHotkey(19, 768);
    // Replaces the 39 set above, so the restart below must find 40.
    settings->setHotkey(40, 256);
    settings->setRecordingTheme(RecordingTheme::notch); // the same value still posts
    EXPECT_EQ(postedNames(posted), (QStringList{QStringLiteral("screenshotHotkeyChanged"),
                                                QStringLiteral("hotkeyChanged"),
                                                QStringLiteral("recordingThemeChanged")}));
    auto restarted = start();
    EXPECT_EQ(std::pair(restarted->dictationHotkeyKeyCode(), restarted->dictationHotkeyModifiers()),
              std::pair(2u, 4096u));
    EXPECT_EQ(restarted->hotkeyKeyCode(), 40u);
}

TEST_F(SettingsManagerTest, PerApplicationStyles)
{
    auto settings = start();
    // Differs from the default style, clean, so the fallbacks below can be told apart from a reset
    // to the default.
    settings->setDictationStyle(DictationStyle::notes);
    // "shouting" names no known style. It is accepted here, and looking it up gives the general
    // style, just as for an application without an entry or for no application at all.
    settings->setPerAppStyles({{QStringLiteral("org.mail"), QStringLiteral("email")},
                               {QStringLiteral("org.chat"), QStringLiteral("shouting")}});
    EXPECT_EQ(settings->dictationStyle(QStringLiteral("org.mail")), DictationStyle::email);
    EXPECT_EQ(settings->dictationStyle(QStringLiteral("org.chat")), DictationStyle::notes);
    EXPECT_EQ(settings->dictationStyle(QStringLiteral("org.other")), DictationStyle::notes);
    EXPECT_EQ(settings->dictationStyle(std::nullopt), DictationStyle::notes);
    EXPECT_EQ(start()->perAppStyles().value(QStringLiteral("org.mail")), QStringLiteral("email"));
}

TEST_F(SettingsManagerTest, AssistantModelIsKeptPerProviderAndForeignIdsAreIgnored)
{
    auto settings = start();
    const auto claudeModels = ModelCatalog::models(AIProvider::claude);
    ASSERT_FALSE(claudeModels.isEmpty());
    // Taken from the catalogue, so the test does not depend on a particular model id being listed.
    const QString chosen = claudeModels.last().id;
    QSignalSpy willChange(settings.get(), &SettingsManager::objectWillChange);
    settings->setAssistantModel(chosen);
    EXPECT_EQ(settings->assistantModel(), chosen);
    EXPECT_EQ(willChange.count(), 1);

    // This id belongs to another provider, so while Claude is selected the setter changes nothing
    // and emits nothing: the count stays at 1.
    settings->setAssistantModel(QStringLiteral("gpt-4o"));
    EXPECT_EQ(settings->assistantModel(), chosen);
    EXPECT_EQ(willChange.count(), 1);

    // Each provider has its own assistant model. Switching away hides the Claude choice without
    // losing it, and it is back after switching again and restarting.
    settings->setSelectedProvider(AIProvider::openai);
    EXPECT_NE(settings->assistantModel(), chosen);
    settings->setSelectedProvider(AIProvider::claude);
    EXPECT_EQ(start()->assistantModel(), chosen);
}

TEST_F(SettingsManagerTest, QuickActionUpdateAndDeleteRules)
{
    auto settings = start();
    const QuickAction added(QUuid::createUuid(), QStringLiteral("Shorten"), QStringLiteral("scissors"),
                            QStringLiteral("Make it shorter."), false);
    settings->addQuickAction(added);
    // Adding does not look for an existing id, so the list now ends with two entries that share
    // one.
    settings->addQuickAction(added);
    ASSERT_EQ(settings->quickActions().size(), QuickAction::defaults().size() + 2);

    QuickAction renamed = added;
    renamed.name = QStringLiteral("Trim");
    settings->updateQuickAction(renamed);
    const auto afterUpdate = settings->quickActions();
    // The two copies are the last two entries, so the first match sits at size - 2.
    EXPECT_EQ(afterUpdate[afterUpdate.size() - 2].name, QStringLiteral("Trim"));
    EXPECT_EQ(afterUpdate.last().name, QStringLiteral("Shorten")); // only the first match

    QSignalSpy willChange(settings.get(), &SettingsManager::objectWillChange);
    QuickAction unknown = added;
    unknown.id = QUuid::createUuid();
    // An id that is not in the list leaves it alone and emits nothing, unlike the deletion of an
    // unknown id below.
    settings->updateQuickAction(unknown);
    EXPECT_EQ(willChange.count(), 0);

    // Deleting removes every entry with this id, unlike updating: both "Trim" and "Shorten" go,
    // and only the defaults remain.
    settings->deleteQuickAction(added.id);
    EXPECT_EQ(settings->quickActions(), QuickAction::defaults());
    settings->deleteQuickAction(QUuid::createUuid()); // still assigned, and so saved
    // One signal for each of the two deletions, including the one that matched nothing.
    EXPECT_EQ(willChange.count(), 2);
    EXPECT_EQ(start()->quickActions(), QuickAction::defaults());
}

TEST_F(SettingsManagerTest, ShortcutStoreMapsEachKindToItsKeysAndNotifications)
{
    auto settings = start();
    // Takes the notification centre as well as the settings, because it learns of changes from
    // what the settings post.
    SettingsShortcutStore store(*settings, notifications);
    QSignalSpy changed(&store, &ShortcutStore::shortcutChanged);
    QSignalSpy started(&store, &ShortcutStore::recordingStarted);
    QSignalSpy ended(&store, &ShortcutStore::recordingEnded);

    // Key code and modifiers arrive together and cause one signal, not two.
    store.setShortcut(RegisteredHotkey::screenshot, {20, 4096});
    EXPECT_EQ(std::pair(settings->screenshotHotkeyKeyCode(), settings->screenshotHotkeyModifiers()),
              std::pair(20u, 4096u));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<RegisteredHotkey>(), RegisteredHotkey::screenshot);

    settings->setDictationHotkeyModifiers(2048); // a change made elsewhere reaches the store too
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<RegisteredHotkey>(), RegisteredHotkey::dictation);
    // Only the modifiers were changed, so the store pairs the new 2048 with the default key code
    // 49.
    EXPECT_EQ(store.shortcut(RegisteredHotkey::dictation), (Shortcut{49, 2048}));
    // The assistant kind maps to the plain hotkey settings, still at their defaults since neither
    // change above touched them.
    EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), (Shortcut{39, 256}));

    // Start and end of a recording each come back as their own signal, once per call.
    store.postRecordingStarted();
    store.postRecordingEnded();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(ended.count(), 1);
}
