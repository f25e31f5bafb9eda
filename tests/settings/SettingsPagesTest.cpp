/*
 * Drives the models behind the settings pages without any user interface, over a settings object
 * with its own defaults file and a key store whose backing secret store is a controllable double.
 * A test seeds a setting or a secret, calls a page model as the page would, and then checks the
 * model, the settings and the stored secret. Key answers arrive asynchronously, so tests wait with
 * waitUntil, and spin the event loop a little longer where something must not happen. To fix the
 * order of events they arm a hold first, trigger the check, wait until the double is holding, and
 * then release it.
 */
#include "core/common/NotificationCenter.h"
#include "core/meetings/MeetingAutoSummarize.h"
#include "core/settings/DictationPaneModel.h"
#include "core/settings/GeneralPaneModel.h"
#include "core/settings/KeychainService.h"
#include "core/settings/ModelChoice.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsPane.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/UserDefaults.h"
#include "tests/settings/GatedSecretStore.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"

#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Tests seed and read the double directly under these names, past the key store, so they must
// equal the names the key store looks up. With a mismatch a seeded key would read as absent.
const QString claudeAccount = QStringLiteral("com.kestrelink.apikey.claude");
const QString openaiAccount = QStringLiteral("com.kestrelink.apikey.openai");
const QString geminiAccount = QStringLiteral("com.kestrelink.apikey.gemini");
const QString qwenAccount = QStringLiteral("com.kestrelink.apikey.qwen");

// The settings object over its own defaults file, and a key store over the gated double.
class PageModelTest : public XdgTest {
protected:
    // The raw pointer is taken before ownership moves into the key store. From then on the key
    // store owns the double, so store may be used just as long as keychain lives.
    PageModelTest()
    {
        auto owned = std::make_unique<GatedSecretStore>();
        store = owned.get();
        keychain = std::make_unique<KeychainService>(std::move(owned));
    }
    ~PageModelTest() override
    {
        // A check still held would keep the key store's worker waiting forever.
        store->release();
        // Drains the queue while the settings and notifications still exist. The members of
        // derived fixtures, including their page models, are already destroyed by now.
        keychain->waitForQueue();
    }

    // Declaration order matters: settings is built from defaults and notifications, so both must
    // come first and are destroyed after it.
    UserDefaults defaults{QStringLiteral("settings-pages-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    GatedSecretStore* store = nullptr;
    std::unique_ptr<KeychainService> keychain;
};

} // namespace

// Compares by position, so moving a pane in allCases() fails here just as a changed title or icon
// does.
TEST(SettingsPane, TitlesAndIconsInSidebarOrder)
{
    const std::pair<const char*, const char*> expected[] = {
        {"Setup & readiness", "checkmark.shield"}, {"General", "gearshape"}, {"Your progress", "chart.bar.xaxis"},
        {"AI Provider", "sparkles"},               {"Dictation", "mic"},      {"Quick Actions", "bolt"},
        {"Cloud Library", "icloud"},               {"About", "info.circle"},
    };
    const QList<SettingsPane> panes = SettingsPanes::allCases();
    // Must stop the test on a mismatch: the loop runs over panes, and a ninth pane would index
    // past the eight expected entries.
    ASSERT_EQ(panes.size(), 8);
    for (qsizetype i = 0; i < panes.size(); ++i) {
        EXPECT_EQ(SettingsPanes::title(panes[i]), QString::fromUtf8(expected[i].first));
        EXPECT_EQ(SettingsPanes::icon(panes[i]), QString::fromUtf8(expected[i].second));
    }
}

// ---- General page

class GeneralPaneModelTest : public PageModelTest {
protected:
    GeneralPaneModelTest()
    {
        // Connected in the constructor body, after the members are built, so posted holds nothing
        // from construction. It keeps order and repeats, which lets a test check that a change was
        // announced exactly once.
        QObject::connect(&notifications, &NotificationCenter::posted, [this](const QString& name) { posted << name; });
    }

    SettingsShortcutStore shortcuts{settings, notifications};
    // The empty third entry is the accessibility question. These tests never ask it; the one that
    // does builds its own model.
    GeneralPaneModel model{{shortcuts, defaults, {}, nullptr}};
    QStringList posted;
};

// The cases share one shortcut store and run in order, each starting from what the earlier ones
// left. Dictation may take {39, 256} in the last case just because the assistant's shortcut was
// cleared in the case before; the same request is refused in the first.
TEST_F(GeneralPaneModelTest, DuplicateShortcutsAreRefusedAndEverythingElseIsStoredOnce)
{
    const Shortcut assistant{39, 256};
    const Shortcut none{Shortcut::noKeyCode, 0};
    // A null notification means that none may be posted. The third case records mask 256 | 0x200 =
    // 768 on key 39, which differs from the assistant's 256, so the masks must take part in the
    // comparison. Recording a row's own combination is no conflict, and two rows without a
    // shortcut do not clash with each other.
    const struct {
        const char* what;
        RegisteredHotkey row;
        Shortcut recorded;
        bool accepted;
        const char* notification;
    } cases[] = {
        {"the assistant's combination for dictation", RegisteredHotkey::dictation, assistant, false, nullptr},
        {"the dictation combination for ask-about-screen", RegisteredHotkey::screenshot, {49, 6144}, false, nullptr},
        {"the same key with another mask", RegisteredHotkey::dictation, {39, 256 | 0x200}, true, "dictationHotkeyChanged"},
        {"a row's own combination again", RegisteredHotkey::assistant, assistant, true, "hotkeyChanged"},
        {"clearing a shortcut", RegisteredHotkey::screenshot, none, true, "screenshotHotkeyChanged"},
        {"clearing a second one while another has none", RegisteredHotkey::assistant, none, true, "hotkeyChanged"},
        {"a chord that only a shortcut-less row had", RegisteredHotkey::dictation, {39, 256}, true, "dictationHotkeyChanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the attempt, because a refused shortcut has to leave the row at whatever the
        // previous cases gave it.
        const Shortcut before = shortcuts.shortcut(c.row);
        posted.clear();
        model.applyShortcut(c.row, c.recorded);
        EXPECT_EQ(model.hasConflict(c.row), !c.accepted);
        EXPECT_EQ(shortcuts.shortcut(c.row), c.accepted ? c.recorded : before);
        EXPECT_EQ(posted, c.notification ? QStringList{QString::fromUtf8(c.notification)} : QStringList{});
    }
    // Stored as the settings keep it: no key code, no modifiers.
    EXPECT_EQ(defaults.object(QStringLiteral("screenshotHotkeyKeyCode")).toLongLong(), qint64(Shortcut::noKeyCode));
    EXPECT_EQ(defaults.object(QStringLiteral("screenshotHotkeyModifiers")).toLongLong(), 0);
}

// Two messages compete for one row: a refused duplicate and a failed registration. The duplicate
// wins while it lasts, and the registration warning returns afterwards because accepting a
// shortcut does not clear the reported failures.
TEST_F(GeneralPaneModelTest, OneAcceptedChangeClearsEveryConflictAndAConflictHidesTheRegistrationWarning)
{
    const QString duplicate = QStringLiteral("This shortcut is already used by another action.");
    const QString heldElsewhere = QStringLiteral("This shortcut may be in use by another app.");
    model.setRegistrationFailures({RegisteredHotkey::dictation, RegisteredHotkey::screenshot});
    EXPECT_EQ(model.shortcutMessage(RegisteredHotkey::assistant), std::nullopt);
    EXPECT_EQ(model.shortcutMessage(RegisteredHotkey::dictation), heldElsewhere);

    // Both attempts are refused, so two rows carry a conflict at once. Screenshot was not touched
    // and still shows its registration warning.
    model.applyShortcut(RegisteredHotkey::dictation, {39, 256});
    model.applyShortcut(RegisteredHotkey::assistant, {19, 768});
    EXPECT_EQ(model.shortcutMessage(RegisteredHotkey::dictation), duplicate);
    EXPECT_EQ(model.shortcutMessage(RegisteredHotkey::assistant), duplicate);
    EXPECT_EQ(model.shortcutMessage(RegisteredHotkey::screenshot), heldElsewhere);

    // Accepted for a third row, yet it must clear the conflicts of the other two as well.
    model.applyShortcut(RegisteredHotkey::screenshot, {1, 0x1000});
    for (const RegisteredHotkey row : allRegisteredHotkeys)
        EXPECT_FALSE(model.hasConflict(row));
    // Dictation was in the failure set from the start, so its earlier warning shows again once the
    // conflict is gone.
    EXPECT_EQ(model.shortcutMessage(RegisteredHotkey::dictation), heldElsewhere);
}

// The setting defaults to on, and its type counts as well as its value. An absent entry, the
// string "false" and the integer 0 all read as on; a stored boolean false is the one case here
// that turns it off.
TEST_F(GeneralPaneModelTest, AutomaticSummariesReadOnUnlessABooleanFalseIsStored)
{
    const QString key = QStringLiteral("meeting.autoSummarize");
    const struct {
        QVariant stored;
        bool reads;
    } cases[] = {
        {QVariant(), true},          {QVariant(false), false},     {QVariant(true), true},
        {QVariant(QStringLiteral("false")), true}, {QVariant(qint64(0)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        if (c.stored.isValid())
            defaults.set(key, c.stored);
        else
            defaults.remove(key);
        // The page and the meeting code read the same key and must agree, or the switch would show
        // something other than what happens.
        EXPECT_EQ(MeetingAutoSummarize::isEnabled(defaults), c.reads);
        EXPECT_EQ(model.autoSummarize(), c.reads);
    }
    // Starts from the string, which reads as on, so the setter has to replace it with a real
    // boolean. Checking the type matters, because a "false" written back as text would leave
    // summaries enabled.
    defaults.set(key, QStringLiteral("false"));
    model.setAutoSummarize(false);
    EXPECT_EQ(defaults.object(key).typeId(), QMetaType::Bool);
    EXPECT_EQ(defaults.boolean(key), false);
}

// Two refreshes put two questions in flight, and they are answered in reverse order: the second
// with true, then the first with false. The model must tie an answer to its question rather than
// keep whichever arrives last.
TEST_F(GeneralPaneModelTest, OnlyTheNewestAccessibilityAnswerCounts)
{
    std::vector<std::shared_ptr<QPromise<bool>>> questions;
    // QPromise can be moved but not copied, so a shared pointer lets the test keep the promise for
    // answering later while the model holds the future.
    GeneralPaneModel asking{{shortcuts, defaults, [&questions] {
                                 auto promise = std::make_shared<QPromise<bool>>();
                                 promise->start();
                                 questions.push_back(promise);
                                 return promise->future();
                             },
                             nullptr}};
    EXPECT_EQ(asking.hasAccessibility(), std::nullopt);
    asking.refreshStatus();
    asking.refreshStatus();
    ASSERT_EQ(questions.size(), 2u);
    questions[1]->addResult(true);
    questions[1]->finish();
    questions[0]->addResult(false);
    questions[0]->finish();
    EXPECT_TRUE(waitUntil([&] { return asking.hasAccessibility().has_value(); }));
    // The wait above ends at the first answer. Spinning on gives the older one time to be
    // delivered, so that a model which accepted it would be caught.
    spinEventLoop(20ms);
    EXPECT_EQ(asking.hasAccessibility(), true) << "the older answer came last and must not win";
}

// ---- Dictation page

TEST(DictationPaneTexts, FootersHeadersAndExamples)
{
    // The prefix ends in a space because both endings below are joined straight onto it.
    const QString email = QStringLiteral("Speak naturally — your transcript is cleaned up (fillers removed, grammar "
                                         "fixed, email style) ");
    EXPECT_EQ(DictationPaneModel::cleanupFooter(true, DictationStyle::email, AIProvider::claude),
              email + QStringLiteral("before it's inserted. Uses your Claude key."));
    EXPECT_EQ(DictationPaneModel::cleanupFooter(true, DictationStyle::email, AIProvider::appleOnDevice),
              email + QStringLiteral("on this computer before it's inserted."));
    // With cleanup off neither the style nor the provider may affect the text, although both are
    // passed.
    EXPECT_EQ(DictationPaneModel::cleanupFooter(false, DictationStyle::notes, AIProvider::gemini),
              QStringLiteral("Dictation inserts the raw transcript exactly as transcribed."));
    EXPECT_EQ(DictationPaneModel::cleanupFooter(true, DictationStyle::clean, AIProvider::openai),
              QStringLiteral("Speak naturally — your transcript is cleaned up (fillers removed, grammar fixed, clean "
                             "up style) before it's inserted. Uses your OpenAI key."));
    EXPECT_EQ(DictationPaneModel::styleExample(DictationStyle::notes).split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("• Send the draft today."), QStringLiteral("• Review it tomorrow.")}));

    EXPECT_EQ(DictationPaneModel::keyProviderName(QStringLiteral("gpt-4o-mini-transcribe")), QStringLiteral("OpenAI"));
    EXPECT_EQ(DictationPaneModel::keyProviderName(QStringLiteral("qwen3-asr-flash")), QStringLiteral("Qwen"));
    // An id that matches no known model falls back to the on-device name, so a retired model left
    // in the settings does not ask for a key.
    EXPECT_EQ(DictationPaneModel::keyProviderName(QStringLiteral("retired-model")), QStringLiteral("On-Device"));
}

class DictationPaneModelTest : public PageModelTest {
protected:
    DictationPaneModel model{settings, *keychain};
};

TEST_F(DictationPaneModelTest, TheOnDeviceModelNeedsNoKeyAndAsksNothing)
{
    // Set through the settings rather than selectModel, so the explicit refresh below is the call
    // under test.
    settings.setSelectedDictationModel(QStringLiteral("apple-on-device"));
    model.refreshTranscriptionKeyStatus();
    // Both waits come before the checks, so a question that was wrongly sent would already be
    // counted and its answer delivered.
    keychain->waitForQueue();
    spinEventLoop(20ms);
    EXPECT_FALSE(model.showsKeySection());
    EXPECT_EQ(model.hasTranscriptionKey(), std::nullopt);
    EXPECT_EQ(store->totalQuestions(), 0);

    // Selecting a model stores it and also starts the key check; no separate refresh follows. No
    // Qwen key was seeded, so the result goes from unknown (nullopt) to a definite false.
    model.selectModel(QStringLiteral("qwen3-asr-flash"));
    EXPECT_EQ(settings.selectedDictationModel(), QStringLiteral("qwen3-asr-flash"));
    EXPECT_TRUE(model.showsKeySection());
    EXPECT_EQ(model.keySectionHeader(), QStringLiteral("Qwen Key"));
    EXPECT_EQ(model.keySectionFooter(), QStringLiteral("Cloud transcription sends each stopped recording directly to "
                                                       "Qwen using your API key. Configure it on the AI Provider page."));
    ASSERT_TRUE(waitUntil([&] { return model.hasTranscriptionKey().has_value(); }));
    EXPECT_EQ(model.hasTranscriptionKey(), false);
}

TEST_F(DictationPaneModelTest, AStaleAnswerIsDroppedAcrossProvidersAndKeptBetweenModelsOfOneProvider)
{
    // Makes the two providers' answers differ: true for OpenAI, false for Qwen. A stale answer
    // shown for the wrong provider is therefore visible.
    store->put(openaiAccount, QStringLiteral("sk-openai"));

    // Asked for OpenAI, then the user moves to Qwen before the answer came.
    store->holdNextCheck(openaiAccount);
    model.selectModel(QStringLiteral("gpt-4o-mini-transcribe"));
    ASSERT_TRUE(waitUntil([&] { return store->isHolding(); }));
    // Armed while OpenAI's check is still held. Otherwise Qwen's own answer could arrive after the
    // release and fill the value before the nullopt check below.
    store->holdNextCheck(qwenAccount);
    model.selectModel(QStringLiteral("qwen3-asr-flash"));
    store->release();
    // Holding again means the worker has finished OpenAI's check and reached Qwen's. The spin that
    // follows lets OpenAI's answer reach the model, which must drop it.
    ASSERT_TRUE(waitUntil([&] { return store->isHolding(); }));
    spinEventLoop(20ms);
    EXPECT_EQ(model.hasTranscriptionKey(), std::nullopt) << "OpenAI's answer says nothing about Qwen";
    store->release();
    ASSERT_TRUE(waitUntil([&] { return model.hasTranscriptionKey().has_value(); }));
    EXPECT_EQ(model.hasTranscriptionKey(), false);

    // Two OpenAI models: the first answer holds for the second too.
    store->holdNextCheck(openaiAccount);
    model.selectModel(QStringLiteral("gpt-4o-mini-transcribe"));
    ASSERT_TRUE(waitUntil([&] { return store->isHolding(); }));
    // The same account is held a second time, so releasing the first check leaves the second one
    // waiting. The true below can then come just from the question asked for the first model,
    // which is still valid because both models use the same key.
    store->holdNextCheck(openaiAccount);
    model.selectModel(QStringLiteral("whisper-1"));
    EXPECT_EQ(model.keySectionHeader(), QStringLiteral("OpenAI Key"));
    store->release();
    ASSERT_TRUE(waitUntil([&] { return model.hasTranscriptionKey().has_value(); }));
    EXPECT_EQ(model.hasTranscriptionKey(), true);
    EXPECT_TRUE(store->isHolding()) << "the second question is still open";
}

// ---- Model choice

TEST(ModelChoice, RowsCarryTheirBadgePriceAndTooltip)
{
    const QList<ModelChoice::Row> claude = ModelChoice::rows(AIProvider::claude, QStringLiteral("claude-sonnet-5"));
    ASSERT_EQ(claude.size(), 4);
    // Rows are checked by their index in the list; index 2 is left out. For these paid models the
    // tooltip repeats the price.
    const struct {
        qsizetype index;
        const char* badge;
        SystemColor color;
        const char* price;
        bool selected;
    } claudeRows[] = {
        {0, "Fast", SystemColor::green, "$1 / $5 per 1M", false}, // a fast model shows no tier
        {1, "Balanced", SystemColor::blue, "$3 / $15 per 1M", true},
        {3, "Expensive", SystemColor::orange, "$5 / $25 per 1M", false},
    };
    for (const auto& expected : claudeRows) {
        const ModelChoice::Row& row = claude[expected.index];
        EXPECT_EQ(row.badge, (ModelChoice::Badge{QString::fromUtf8(expected.badge), expected.color}));
        EXPECT_EQ(row.price, QString::fromUtf8(expected.price));
        EXPECT_EQ(row.priceTooltip, row.price);
        EXPECT_FALSE(row.priceIsFreeTier);
        EXPECT_EQ(row.isSelected, expected.selected);
    }
    EXPECT_EQ(ModelChoice::freeTierNote(AIProvider::claude), std::nullopt);

    // The id is deliberately one that Gemini does not offer, for the selection check further down.
    const QList<ModelChoice::Row> gemini = ModelChoice::rows(AIProvider::gemini, QStringLiteral("gemini-9"));
    const auto flash = std::find_if(gemini.begin(), gemini.end(), [](const ModelChoice::Row& row) {
        return row.option.id == QLatin1String("gemini-2.5-flash");
    });
    // Has to stop the test, since flash is dereferenced next and must not be the end iterator.
    ASSERT_NE(flash, gemini.end());
    EXPECT_EQ(flash->badge.text, QStringLiteral("Cheap"));
    EXPECT_EQ(flash->price, QStringLiteral("Free tier available"));
    EXPECT_TRUE(flash->priceIsFreeTier);
    // When the price column shows the free tier, the paid price moves into the tooltip, so it
    // differs from the price here.
    EXPECT_EQ(flash->priceTooltip, QStringLiteral("Paid projects: $0.30 / $2.50 per 1M. Free-tier eligibility and "
                                                  "limits are set by Google."));
    EXPECT_TRUE(std::none_of(gemini.begin(), gemini.end(), [](const auto& row) { return row.isSelected; }))
        << "a stored model the provider does not offer selects no row";
    EXPECT_TRUE(ModelChoice::freeTierNote(AIProvider::gemini).has_value());

    // Copied by value because the list is a temporary that ends with this statement; a reference
    // to its first row would dangle.
    const ModelChoice::Row local = ModelChoice::rows(AIProvider::appleOnDevice, {}).constFirst();
    EXPECT_EQ(local.badge, (ModelChoice::Badge{QStringLiteral("On-device"), SystemColor::purple}));
    EXPECT_EQ(local.price, QStringLiteral("Included"));
    EXPECT_EQ(local.priceTooltip, QStringLiteral("Included"));
}

// ---- AI Provider page

class ProviderPaneModelTest : public PageModelTest {
protected:
    // Builds the page on first use, so a test can seed secrets and availability beforehand, and
    // can reset m_model to open a fresh page. The availability callback reads the member when
    // called, so it sees later changes too. The manual scheduler lets a test end the "saved" mark
    // itself instead of waiting in real time.
    ProviderPaneModel& page()
    {
        if (!m_model) {
            ProviderPaneModel::Options options;
            options.scheduler = &scheduler;
            m_model = std::make_unique<ProviderPaneModel>(settings, *keychain, [this] { return availability; },
                                                          options);
        }
        return *m_model;
    }
    // Shows the page and waits until it has loaded the keys.
    ProviderPaneModel& loadedPage()
    {
        page().refreshOnAppear();
        EXPECT_TRUE(waitUntil([&] { return !page().isLoadingKeys(); }));
        return page();
    }
    ~ProviderPaneModelTest() override
    {
        store->release();
        // The page refers to the scheduler, the settings and the key store, so it goes while all
        // of them are still alive.
        m_model.reset();
    }
    // Save and Remove answer from the key store's threads: each waits for the page's answer.
    void saveKey(AIProvider provider)
    {
        page().saveKey(provider);
        settle();
    }
    void removeKey(AIProvider provider)
    {
        page().removeKey(provider);
        settle();
    }
    // Waits for writes to all keys. A test that keeps a prompt open on purpose has to call the
    // page directly and wait for a single key, or this would not finish.
    void settle() { EXPECT_TRUE(waitUntil([&] { return !page().isWritingAnyKey(); })); }

    ManualScheduler scheduler;
    // On-device starts out unusable, so a fallback has to pick a provider with a stored key unless
    // a test changes this.
    OnDeviceModelAvailability availability = OnDeviceModelAvailability::unsupportedOS;
    std::unique_ptr<ProviderPaneModel> m_model;
};

// A listed provider is on-device, one with a stored key, or the single pending one; the rest can
// be added. Adding does not store or select anything.
TEST_F(ProviderPaneModelTest, ListedAddableAndPendingProviders)
{
    ProviderPaneModel& model = loadedPage();
    using P = AIProvider;
    EXPECT_EQ(model.listedProviders(), QList<P>{P::appleOnDevice});
    EXPECT_EQ(model.addableProviders(), (QList<P>{P::claude, P::openai, P::gemini, P::qwen}));
    EXPECT_TRUE(model.configuredProviders().isEmpty());
    EXPECT_FALSE(model.showsModelChoice(P::claude)) << "the selected provider has no key";
    EXPECT_EQ(ProviderPaneModel::addMenuCaption(P::gemini), QStringLiteral("Gemini · Free tier available"));

    model.addProvider(P::gemini);
    EXPECT_EQ(model.listedProviders(), (QList<P>{P::appleOnDevice, P::gemini}));
    EXPECT_EQ(model.addableProviders(), (QList<P>{P::claude, P::openai, P::qwen}));
    model.selectProvider(P::gemini);
    EXPECT_EQ(settings.selectedProvider(), P::claude) << "a provider without a key cannot be selected";

    // There is one pending slot, so Claude replaces Gemini, which becomes addable again.
    model.addProvider(P::claude);
    EXPECT_EQ(model.pendingProvider(), P::claude);
    EXPECT_EQ(model.listedProviders(), (QList<P>{P::appleOnDevice, P::claude}));

    // Written behind the page's back, so the page learns of it just through the refresh. The
    // pending Claude entry must survive that refresh.
    store->put(qwenAccount, QStringLiteral("sk-qwen"));
    model.refreshOnActivation();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoadingKeys(); }));
    EXPECT_EQ(model.listedProviders(), (QList<P>{P::appleOnDevice, P::claude, P::qwen}));
    EXPECT_EQ(model.addableProviders(), (QList<P>{P::openai, P::gemini}));
}

TEST_F(ProviderPaneModelTest, SaveTrimsSelectsAndMarksThenABlankSaveDeletes)
{
    ProviderPaneModel& model = loadedPage();
    model.addProvider(AIProvider::openai);
    // Trimming affects the ends alone: the space inside the key is kept, giving "sk-open ai" in
    // both the store and the field.
    model.setAPIKey(AIProvider::openai, QStringLiteral("  sk-open ai\t\n"));
    saveKey(AIProvider::openai);

    EXPECT_EQ(store->stored(openaiAccount), QStringLiteral("sk-open ai"));
    EXPECT_EQ(model.apiKey(AIProvider::openai), QStringLiteral("sk-open ai"));
    EXPECT_TRUE(model.hasStoredKey(AIProvider::openai));
    EXPECT_TRUE(model.isSaved(AIProvider::openai));
    EXPECT_EQ(model.pendingProvider(), std::nullopt);
    EXPECT_TRUE(model.listedProviders().contains(AIProvider::openai));
    // The selected provider had no key: the new one takes over with its default model.
    EXPECT_EQ(settings.selectedProvider(), AIProvider::openai);
    EXPECT_EQ(settings.selectedModel(), QStringLiteral("gpt-5.4-mini"));
    EXPECT_TRUE(model.showsModelChoice(AIProvider::openai));
    // Exactly one timer is pending, the one that takes the saved mark away after two seconds.
    // Firing it by hand shows that the mark ends while the key stays.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<std::chrono::milliseconds>{2000ms});
    scheduler.fireAll();
    EXPECT_FALSE(model.isSaved(AIProvider::openai));

    // A second key does not take the selection from a usable provider.
    model.addProvider(AIProvider::gemini);
    model.setAPIKey(AIProvider::gemini, QStringLiteral("sk-gem"));
    saveKey(AIProvider::gemini);
    EXPECT_EQ(settings.selectedProvider(), AIProvider::openai);

    // Moves off the default model first, so that selecting the provider already in use has
    // something visible to reset.
    settings.setSelectedModel(QStringLiteral("gpt-5.5"));
    model.selectProvider(AIProvider::openai);
    EXPECT_EQ(settings.selectedModel(), QStringLiteral("gpt-5.4-mini")) << "the selected provider's radio resets its model";

    // Trims to nothing, which counts as deleting the key. OpenAI was selected, so the selection
    // moves on: on-device is unusable here, and Gemini is the one provider left with a key.
    model.setAPIKey(AIProvider::openai, QStringLiteral(" \n "));
    saveKey(AIProvider::openai);
    EXPECT_EQ(store->stored(openaiAccount), std::nullopt);
    EXPECT_FALSE(model.hasStoredKey(AIProvider::openai));
    EXPECT_FALSE(model.isSaved(AIProvider::openai));
    EXPECT_FALSE(model.listedProviders().contains(AIProvider::openai));
    EXPECT_EQ(settings.selectedProvider(), AIProvider::gemini) << "the next configured provider";
    EXPECT_EQ(settings.selectedModel(), QStringLiteral("gemini-3.5-flash-lite"));
}

TEST_F(ProviderPaneModelTest, ARefusedSaveOrRemoveShowsTheMessageAndChangesNothingElse)
{
    store->put(claudeAccount, QStringLiteral("sk-claude"));
    ProviderPaneModel& model = loadedPage();
    model.addProvider(AIProvider::qwen);
    // Switched on after the key is seeded and the page loaded, so the refusal meets a page in a
    // normal state.
    store->setRefuseWrites(true);

    // All cases run on one page and Qwen stays pending throughout. Since none may change the
    // store, Claude still counts as stored in each case and Qwen does not.
    const struct {
        const char* what;
        AIProvider provider;
        QString typed;
        bool remove;
    } cases[] = {
        {"a new key", AIProvider::claude, QStringLiteral("sk-new"), false},
        {"a blank field, which deletes", AIProvider::claude, QStringLiteral("  "), false},
        {"Remove", AIProvider::claude, QStringLiteral("sk-typed"), true},
        {"a pending provider's key", AIProvider::qwen, QStringLiteral("sk-qwen"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool stored = model.hasStoredKey(c.provider);
        model.setAPIKey(c.provider, c.typed);
        if (c.remove)
            removeKey(c.provider);
        else
            saveKey(c.provider);
        EXPECT_TRUE(model.saveFailed(c.provider));
        EXPECT_EQ(model.saveFailedText(c.provider), QStringLiteral("Couldn't save to the keyring"));
        EXPECT_EQ(model.apiKey(c.provider), c.typed) << "the field keeps what the user typed";
        EXPECT_EQ(model.hasStoredKey(c.provider), stored);
        EXPECT_FALSE(model.isSaved(c.provider));
        EXPECT_EQ(model.pendingProvider(), AIProvider::qwen);
        EXPECT_EQ(settings.selectedProvider(), AIProvider::claude);
    }
    EXPECT_EQ(store->stored(claudeAccount), QStringLiteral("sk-claude"));

    // Without any keyring the message says what to install.
    store->setUnavailable(true);
    // Qwen's field still holds "sk-qwen" from the last case, so this is a real save and not a
    // blank one.
    saveKey(AIProvider::qwen);
    EXPECT_EQ(model.saveFailedText(AIProvider::qwen),
              QStringLiteral("No keyring service is running. Install and start a Secret Service provider such as "
                             "GNOME Keyring or KWallet."));
    store->setUnavailable(false);

    store->setRefuseWrites(false);
    // A removal that succeeds also clears the earlier failure message and the text the user had
    // typed.
    removeKey(AIProvider::claude);
    EXPECT_FALSE(model.saveFailed(AIProvider::claude));
    EXPECT_FALSE(model.hasStoredKey(AIProvider::claude));
    EXPECT_EQ(model.apiKey(AIProvider::claude), QString());
    EXPECT_EQ(store->stored(claudeAccount), std::nullopt);
}

// Fallback order is on-device if available, then the stored keys. With Claude and Gemini stored
// and Claude removed, an available on-device model wins; with modelNotReady Gemini is chosen. If
// nothing is usable, or the removed key was not the selected one, both provider and model stay as
// they were.
TEST_F(ProviderPaneModelTest, LosingTheSelectedKeyFallsBackToTheFirstUsableProvider)
{
    using P = AIProvider;
    const struct {
        const char* what;
        OnDeviceModelAvailability onDevice;
        QList<P> keys;
        P selected;
        P removed;
        P then;
        QString model;
    } cases[] = {
        {"on-device first", OnDeviceModelAvailability::available, {P::claude, P::gemini}, P::claude, P::claude,
         P::appleOnDevice, QStringLiteral("apple-system-language-model")},
        {"the next stored key", OnDeviceModelAvailability::modelNotReady, {P::claude, P::gemini}, P::claude, P::claude,
         P::gemini, QStringLiteral("gemini-3.5-flash-lite")},
        {"nothing left: the selection stays", OnDeviceModelAvailability::unsupportedOS, {P::claude}, P::claude,
         P::claude, P::claude, QStringLiteral("claude-opus-4-8")},
        {"another provider's key", OnDeviceModelAvailability::unsupportedOS, {P::claude, P::qwen}, P::claude, P::qwen,
         P::claude, QStringLiteral("claude-opus-4-8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old page goes before its data changes, so loadedPage() below builds a new one that
        // reads this case's keys.
        m_model.reset();
        availability = c.onDevice;
        // Deleted through the key store rather than the double, so that its cache cannot bring
        // back a key from the previous case.
        for (const P provider : AIProviders::cloudProviders())
            keychain->deleteAPIKey(provider);
        for (const P provider : c.keys)
            store->put(keychainAccount(provider), QStringLiteral("sk-") + rawValue(provider));
        settings.setSelectedProvider(c.selected);
        settings.setSelectedModel(QStringLiteral("claude-opus-4-8"));
        ProviderPaneModel& model = loadedPage();
        removeKey(c.removed);
        EXPECT_EQ(settings.selectedProvider(), c.then);
        EXPECT_EQ(settings.selectedModel(), c.model);
        EXPECT_FALSE(model.listedProviders().contains(c.removed));
    }
}

// Holding the last check of a load leaves it half done: its first three results are already read
// but the load has not finished. Whatever the user types or saves in that window must win over
// those older results.
TEST_F(ProviderPaneModelTest, TypingAndASaveDuringTheLoadSurviveIt)
{
    store->put(openaiAccount, QStringLiteral("sk-stored-openai"));
    store->put(claudeAccount, QStringLiteral("sk-stored-claude"));
    store->holdNextCheck(qwenAccount);
    // Uses page() because loadedPage() would wait for a load that is being held.
    ProviderPaneModel& model = page();
    model.refreshOnAppear();
    // The load has read Claude, OpenAI and Gemini and waits for Qwen.
    ASSERT_TRUE(waitUntil([&] { return store->isHolding(); }));

    model.setAPIKey(AIProvider::claude, QStringLiteral("sk-typed"));
    model.addProvider(AIProvider::gemini);
    model.setAPIKey(AIProvider::gemini, QStringLiteral("sk-gemini"));
    // Let go before the save, because saveKey here waits until the page has its answer.
    store->release();
    saveKey(AIProvider::gemini);
    ASSERT_TRUE(waitUntil([&] { return !model.isLoadingKeys(); }));

    // The typed text stays although the load found a different key, while the stored flag still
    // comes from the load. OpenAI's field was not touched, so it is filled from the store.
    EXPECT_EQ(model.apiKey(AIProvider::claude), QStringLiteral("sk-typed"));
    EXPECT_TRUE(model.hasStoredKey(AIProvider::claude));
    EXPECT_EQ(model.apiKey(AIProvider::gemini), QStringLiteral("sk-gemini"));
    EXPECT_TRUE(model.hasStoredKey(AIProvider::gemini)) << "the load read Gemini before the save";
    EXPECT_EQ(model.apiKey(AIProvider::openai), QStringLiteral("sk-stored-openai"));
    EXPECT_TRUE(model.hasStoredKey(AIProvider::openai));

    // A key added elsewhere shows on return; the fields keep their text.
    store->put(qwenAccount, QStringLiteral("sk-qwen"));
    model.setAPIKey(AIProvider::qwen, QStringLiteral("draft"));
    model.refreshOnActivation();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoadingKeys(); }));
    EXPECT_TRUE(model.hasStoredKey(AIProvider::qwen));
    EXPECT_EQ(model.apiKey(AIProvider::qwen), QStringLiteral("draft"));
    EXPECT_EQ(model.apiKey(AIProvider::claude), QStringLiteral("sk-typed"));
}

// A locked key can be known to exist without being readable, so the page must not take an empty
// field to mean that no key is stored.
TEST_F(ProviderPaneModelTest, ALockedKeyShowsAsStoredWithAnEmptyFieldAndAnswersDieWithThePage)
{
    store->put(claudeAccount, QStringLiteral("sk-locked"));
    store->setLocked(true);
    ProviderPaneModel& model = loadedPage();
    EXPECT_TRUE(model.hasStoredKey(AIProvider::claude));
    EXPECT_EQ(model.apiKey(AIProvider::claude), QString());

    // Destroys the page in the middle of a load, then lets the remaining answers run. There is
    // nothing left to assert on: the step passes if delivering them does not touch the deleted
    // page.
    store->holdNextCheck(claudeAccount);
    model.refreshOnAppear();
    ASSERT_TRUE(waitUntil([&] { return store->isHolding(); }));
    m_model.reset();
    store->release();
    keychain->waitForQueue();
    spinEventLoop(20ms); // the answers reach no page
}

TEST_F(ProviderPaneModelTest, OnALockedKeyringSaveAndRemoveWaitForTheUnlockPromptAndSayWhatItDid)
{
    using P = AIProvider;
    // An empty kept means the key is gone afterwards, and an empty failure means no message. In
    // the last case a blank field does not delete, unlike on an unlocked keyring, because the lock
    // left it empty; no prompt appears even though one would have succeeded.
    const struct {
        const char* what;
        QString typed;
        bool remove;
        bool promptUnlocks;
        int prompts;
        std::optional<QString> kept;
        QString failure;
    } cases[] = {
        {"Remove, unlocked", {}, true, true, 1, std::nullopt, {}},
        {"Remove, prompt dismissed", {}, true, false, 1, QStringLiteral("sk-locked"),
         QStringLiteral("Couldn't remove the key: the keyring stayed locked")},
        {"a new key, unlocked", QStringLiteral("sk-new"), false, true, 1, QStringLiteral("sk-new"), {}},
        {"a new key, prompt dismissed", QStringLiteral("sk-new"), false, false, 1, QStringLiteral("sk-locked"),
         QStringLiteral("Couldn't save to the keyring: it stayed locked")},
        {"the field left empty by the lock", QStringLiteral(" "), false, true, 0, QStringLiteral("sk-locked"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_model.reset();
        // Unlocked first so that the cleanup and seeding need no prompt, and locked again before
        // the page loads.
        store->setLocked(false);
        keychain->deleteAPIKey(P::claude); // nor in the key store's cache
        store->put(claudeAccount, QStringLiteral("sk-locked"));
        store->setLocked(true);
        store->setPromptUnlocks(c.promptUnlocks);
        // The double counts prompts over the whole test, so each case compares the difference.
        const int promptsBefore = store->prompts();
        ProviderPaneModel& model = loadedPage();
        ASSERT_TRUE(model.isKeyLocked(P::claude));
        EXPECT_EQ(model.keyFieldPlaceholder(P::claude), QStringLiteral("Key stored · keyring locked"));

        model.setAPIKey(P::claude, c.typed);
        if (c.remove)
            removeKey(P::claude);
        else
            saveKey(P::claude);
        EXPECT_EQ(store->prompts() - promptsBefore, c.prompts);
        EXPECT_EQ(store->stored(claudeAccount), c.kept);
        EXPECT_EQ(model.hasStoredKey(P::claude), c.kept.has_value()) << "the page says what the keyring holds";
        EXPECT_EQ(model.saveFailedText(P::claude), c.failure);
        // Holds just where the store ends up with what was typed. For "a new key, unlocked" both
        // are "sk-new", so the mark shows; with the prompt dismissed the store keeps "sk-locked"
        // and it does not.
        EXPECT_EQ(model.isSaved(P::claude), !c.remove && c.kept == c.typed);
    }
}

// The page is live while the keyring waits for the user: it shows what runs and keeps one write
// per key.
TEST_F(ProviderPaneModelTest, AWriteWaitingForThePromptShowsAndHoldsOnlyItsKey)
{
    store->put(claudeAccount, QStringLiteral("sk-locked"));
    store->setLocked(true);
    ProviderPaneModel& model = loadedPage();
    store->holdNextPrompt();
    // Called on the page itself, since the fixture's removeKey would wait for a write that the
    // held prompt keeps open.
    model.removeKey(AIProvider::claude);
    EXPECT_TRUE(model.isRemoving(AIProvider::claude)) << "Remove returns before the keyring answered";
    ASSERT_TRUE(waitUntil([&] { return store->isPromptUp(); }));
    model.saveKey(AIProvider::claude);
    EXPECT_FALSE(model.isSaving(AIProvider::claude)) << "one write per key at a time";

    // Another provider's key is saved meanwhile: the prompt holds only the write that needs it.
    store->setLocked(false);
    model.addProvider(AIProvider::qwen);
    model.setAPIKey(AIProvider::qwen, QStringLiteral("sk-qwen"));
    // An unlocked keyring may answer before saveKey returns, so whether "Saving…" was ever seen
    // here depends on the machine; that the save lands while the prompt is up does not.
    model.saveKey(AIProvider::qwen);
    // Waits for Qwen alone, as Claude's write is still open and settle() would not return.
    ASSERT_TRUE(waitUntil([&] { return !model.isWritingKey(AIProvider::qwen); }));
    EXPECT_TRUE(model.hasStoredKey(AIProvider::qwen));
    EXPECT_TRUE(model.isRemoving(AIProvider::claude));

    // Once the prompt closes the waiting removal completes. The refused save must not run
    // afterwards, so the key stays gone.
    store->closePrompt();
    settle();
    EXPECT_FALSE(model.isRemoving(AIProvider::claude));
    EXPECT_FALSE(model.isSaving(AIProvider::claude));
    EXPECT_FALSE(model.hasStoredKey(AIProvider::claude));
    EXPECT_EQ(store->stored(claudeAccount), std::nullopt);
}
