/*
 * Checks the setup flow, the readiness page and the welcome animation through their public
 * methods, comparing stages, texts and stored settings. The fixture builds a model on an in-memory
 * key store, a fake test session and callbacks that read its own fields, so a test changes a field
 * or a setting and then steps the model on. Key lookups and the accessibility answer arrive later
 * than the call that asks for them, so the helpers wait before a test relies on them. The last
 * test needs none of this and samples the animation at fixed times.
 */
#include "core/ai/AIServiceError.h"
#include "core/catalog/ModelCatalog.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "core/setup/OnboardingModel.h"
#include "core/setup/ReadinessModel.h"
#include "core/setup/WelcomeHeroField.h"
#include "tests/setup/FakeSetupTester.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// A fixed clock reading, so the practice date written at the end can be compared exactly.
const QDateTime finishedAt(QDate(2026, 12, 14), QTime(13, 43), QTimeZone::utc());

class SetupFlowTest : public XdgTest {
protected:
    // The status callbacks read the fixture's fields each time they are called, so a test can
    // change microphone or speech after the model exists. They capture this, so the model must not
    // outlive the fixture.
    std::unique_ptr<OnboardingModel> makeModel(bool replay = false)
    {
        OnboardingModel::Dependencies dependencies{settings, defaults, keychain, audio};
        dependencies.checkAccessibility = [this] {
            // Copied on the calling thread, so the worker never reads trusted while a test may be
            // writing it.
            const bool answer = trusted;
            return QtConcurrent::run([answer] { return answer; });
        };
        dependencies.microphoneStatus = [this] { return microphone; };
        dependencies.speechStatus = [this] { return speech; };
        dependencies.onDeviceAvailability = [this] { return onDevice; };
        dependencies.now = [] { return finishedAt; };
        return std::make_unique<OnboardingModel>(std::move(dependencies), replay, [this] { ++completions; });
    }

    // What the view does when it comes on screen, and the wait for the key store's answers.
    std::unique_ptr<OnboardingModel> shownModel(bool replay = false)
    {
        auto model = makeModel(replay);
        model->refreshPermissions();
        model->loadShortcutForGoal();
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one. After a timeout the model is still handed back and the test goes on
        // with a failure recorded.
        EXPECT_TRUE(waitUntil([&] { return !model->isRefreshingKeys() && model->accessibilityKnown(); }));
        return model;
    }

    // Call this after saving a key straight into the key store while a model is alive, so that the
    // answers checked next take the key into account.
    void refreshKeys(OnboardingModel& model)
    {
        model.refreshStoredKeys();
        ASSERT_TRUE(waitUntil([&] { return !model.isRefreshingKeys(); }));
    }

    // Continue until `stage` is on screen; every stage on the way must allow it.
    void advanceTo(OnboardingModel& model, SetupStage stage)
    {
        // The longest flow has eight stages, so seven steps lead from the first to the last. The
        // bound of nine ends the loop when `stage` is not part of the current goal's flow, and the
        // check after the loop then reports it.
        for (int step = 0; step < 9 && model.stage() != stage; ++step) {
            if (model.stage() == SetupStage::microphone)
                audio.hear();
            // A published result is enough to pass the practice stage, so no runPractice call is
            // needed on the way.
            if (model.stage() == SetupStage::practice)
                audio.finish(QStringLiteral("Practised."));
            // A failed ASSERT leaves this helper, not the test that called it, so the caller's
            // next lines still run.
            ASSERT_TRUE(model.canContinue()) << "blocked at step " << model.stepIndex();
            model.advance();
        }
        ASSERT_EQ(model.stage(), stage);
    }

    // Members are built in the order they are declared. The settings manager takes the defaults
    // and the notifications, so both must stay above it.
    UserDefaults defaults{QStringLiteral("setup-flow-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    FakeSetupTester audio;
    // The starting values let every permission pass, so a test that wants a blocked stage must
    // lower one itself.
    PermissionStatus microphone = PermissionStatus::authorized;
    PermissionStatus speech = PermissionStatus::authorized;
    // No on-device text model by default, so a test that needs one has to set this to available
    // before it builds the model.
    OnDeviceModelAvailability onDevice = OnDeviceModelAvailability::unsupportedOS;
    bool trusted = true;
    int completions = 0;
};

} // namespace

// Writing swaps the microphone and transcription stages for one provider stage, which is why it
// counts 7 steps where the two voice goals count 8. The total is already 8 on the welcome stage,
// before a goal has been picked.
TEST_F(SetupFlowTest, TheGoalDecidesTheStagesTheStepLabelAndTheTexts)
{
    auto model = shownModel();
    EXPECT_EQ(model->stage(), SetupStage::welcome);
    EXPECT_EQ(model->stepLabel(), QStringLiteral("Step 1 of 8"));
    EXPECT_FALSE(model->canGoBack());
    EXPECT_EQ(model->primaryButtonTitle(), QStringLiteral("Get started"));

    struct Case {
        SetupGoal goal;
        const char* step;
        SetupStage afterPermissions;
        const char* shortcutTitle;
        const char* shortcutSubtitle;
        const char* practiceTitle;
        const char* readySubtitle;
    };
    // Dictation and meetings share the stages and the shortcut subtitle but differ in the shortcut
    // title and the closing text, so each needs its own row.
    const Case cases[] = {
        {SetupGoal::writing, "Step 2 of 7", SetupStage::provider, "Make it one shortcut away",
         "Select text, then press your shortcut. Click below to change it.", "Try your first rewrite",
         "Your first result worked. Take Kestrelink into your everyday apps."},
        {SetupGoal::dictation, "Step 2 of 8", SetupStage::microphone, "Make it one shortcut away",
         "Press once to start, then again to stop. Click below to change it.", "Let’s turn your voice into text",
         "Your first result worked. Take Kestrelink into your everyday apps."},
        {SetupGoal::meetings, "Step 2 of 8", SetupStage::microphone, "Your voice shortcut",
         "Press once to start, then again to stop. Click below to change it.", "Let’s turn your voice into text",
         "Your microphone and transcription worked. You can now try recording a meeting."},
    };
    model->advance();
    ASSERT_EQ(model->stage(), SetupStage::goal);
    // The goal is changed in place three times without leaving the goal stage, which shows that
    // the stage list and the total are worked out anew while the position holds at 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.goal).toStdString());
        model->setGoal(c.goal);
        EXPECT_EQ(model->stepLabel(), QString::fromUtf8(c.step)) << "the position stays on the goal stage";
        const QList<SetupStage> stages = model->stages();
        // If permissions were absent, indexOf would give -1 and the lookup would read index 0, the
        // welcome stage, which matches no row. The check therefore fails instead of passing by
        // chance.
        EXPECT_EQ(stages.value(stages.indexOf(SetupStage::permissions) + 1), c.afterPermissions);
        EXPECT_EQ(SetupFlow::title(SetupStage::shortcut, c.goal), QString::fromUtf8(c.shortcutTitle));
        EXPECT_EQ(SetupFlow::subtitle(SetupStage::shortcut, c.goal, false), QString::fromUtf8(c.shortcutSubtitle));
        EXPECT_EQ(SetupFlow::title(SetupStage::practice, c.goal), QString::fromUtf8(c.practiceTitle));
        EXPECT_EQ(SetupFlow::subtitle(SetupStage::ready, c.goal, false), QString::fromUtf8(c.readySubtitle));
    }
    // Raw values are matched with their case, so the capitalised spelling yields no goal at all.
    EXPECT_FALSE(fromRawValue<SetupGoal>(QStringLiteral("Dictation")).has_value());
}

// Follows the moves welcome, permissions, goal, welcome, goal and permissions. Leaving a stage in
// either direction must drop the tester's error, and going back must also end a recording.
TEST_F(SetupFlowTest, BackStepsOnceNeverBelowTheFirstStageAndClearsTheTestsError)
{
    auto model = shownModel();
    model->goBack();
    EXPECT_EQ(model->stage(), SetupStage::welcome);

    advanceTo(*model, SetupStage::permissions);
    QList<bool> animated;
    // Connected after the walk to the permissions stage, so the list holds just the two steps back
    // and the one step forward that follow.
    QObject::connect(model.get(), &OnboardingModel::stageChanged, [&](bool a) { animated << a; });
    audio.fail(QStringLiteral("Record a sentence before stopping."));
    // Set after fail, because fail turns recording off; the other way round there would be no
    // running test for Back to stop.
    audio.isRecording = true;
    model->goBack();
    EXPECT_EQ(model->stage(), SetupStage::goal);
    EXPECT_FALSE(audio.error().has_value());
    EXPECT_FALSE(audio.recording()) << "Back stops the running test";
    model->goBack();
    EXPECT_EQ(model->stage(), SetupStage::welcome);
    model->advance();
    EXPECT_EQ(animated, (QList<bool>{false, false, true})) << "only a step forward animates";

    // An error shown on one stage is gone after Continue as well.
    audio.fail(QStringLiteral("No speech was detected."));
    model->advance();
    EXPECT_FALSE(audio.error().has_value());
}

// Walks the dictation flow stage by stage, first with a condition that blocks Continue and then
// with the one that frees it.
TEST_F(SetupFlowTest, ContinueFollowsEachStagesRule)
{
    // Saved before the model is built, so its first key lookup already finds the key that the
    // transcription stage needs further down.
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai")));
    microphone = PermissionStatus::restricted;
    auto model = shownModel();
    advanceTo(*model, SetupStage::permissions);
    EXPECT_FALSE(model->canContinue()) << "a voice goal needs the microphone";
    // The goal is changed from its own stage: back from permissions, pick, then forward again to
    // see the rule for the new goal.
    model->goBack();
    model->setGoal(SetupGoal::writing);
    model->advance();
    EXPECT_TRUE(model->canContinue()) << "the writing goal does not";
    model->goBack();
    model->setGoal(SetupGoal::dictation);

    // Access is granted and refreshed while the goal stage is showing, so the permissions stage is
    // entered with the new answer.
    microphone = PermissionStatus::authorized;
    model->refreshPermissions();
    model->advance();
    ASSERT_EQ(model->stage(), SetupStage::permissions);
    ASSERT_TRUE(model->canContinue());
    model->advance();
    EXPECT_FALSE(model->canContinue()) << "nothing heard yet";
    audio.hear();
    EXPECT_TRUE(model->canContinue());
    model->advance();
    ASSERT_EQ(model->stage(), SetupStage::transcription);

    struct Case {
        const char* model;
        bool allowed;
    };
    // The on-device model passes without a key of its own, and the OpenAI model passes on the key
    // saved above. The Qwen model fails because no Qwen key is stored, and an unknown model
    // identifier fails too.
    for (const Case& c : {Case{"apple-on-device", true}, Case{"gpt-4o-transcribe", true}, Case{"qwen3-asr-flash", false},
                          Case{"no-such-model", false}}) {
        settings.setSelectedDictationModel(QString::fromLatin1(c.model));
        EXPECT_EQ(model->canContinue(), c.allowed) << c.model;
    }
    // The loop ends on an unknown model, so a usable one must be chosen again before the flow can
    // move on.
    settings.setSelectedDictationModel(QStringLiteral("gpt-4o-transcribe"));
    model->advance();
    ASSERT_EQ(model->stage(), SetupStage::shortcut);
    // An empty shortcut blocks Continue without counting as a conflict, so the two reasons can be
    // told apart.
    model->updateShortcut(Shortcut::noKeyCode, 0);
    EXPECT_FALSE(model->canContinue()) << "no shortcut";
    EXPECT_FALSE(model->hasShortcutConflict());
    model->updateShortcut(settings.screenshotHotkeyKeyCode(), settings.screenshotHotkeyModifiers());
    EXPECT_FALSE(model->canContinue()) << "the screenshot shortcut's combination";
    model->updateShortcut(49, 6144);
    model->advance();
    ASSERT_EQ(model->stage(), SetupStage::practice);

    EXPECT_FALSE(model->canContinue());
    // The first press starts a recording and the second ends it. The fake then stays busy, which
    // is the state the third press below has to meet.
    model->runPractice();
    model->runPractice();
    // Filtering the log leaves out other entries, such as a cancel sent during a change of stage,
    // so the check does not depend on them.
    EXPECT_EQ(audio.calls.filter(QStringLiteral("transcribe")), QStringList{QStringLiteral("transcribe gpt-4o-transcribe")})
        << "the second press stops the recording and transcribes with the chosen model";
    model->runPractice();
    EXPECT_EQ(audio.calls.filter(QStringLiteral("start")).size(), 1) << "a press while busy is ignored";
    audio.finish(QStringLiteral("I'll send it."));
    EXPECT_TRUE(model->practiceSucceeded());
    EXPECT_TRUE(model->canContinue());
    // Starting again makes the fake clear its result, so the earlier text can no longer carry the
    // stage.
    model->runPractice();
    EXPECT_FALSE(model->canContinue()) << "a new run voids the earlier success";
}

// The flag passed along with a provider says whether it is ready: a ready one is selected at once,
// while one without a key opens the sheet and leaves the selection alone. Gemini starts with a key
// here, Claude and OpenAI without.
TEST_F(SetupFlowTest, TheProviderStageSelectsReadyProvidersAndSendsTheOthersToTheSheet)
{
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::gemini, QStringLiteral("gm-key")));
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(QStringLiteral("claude-custom"));
    auto model = shownModel();
    model->advance();
    model->setGoal(SetupGoal::writing);
    advanceTo(*model, SetupStage::provider);

    EXPECT_FALSE(model->canContinue()) << "Claude has no key";
    EXPECT_EQ(model->providerContinueHint(),
              QStringLiteral("Save an API key for Claude, or choose a provider with a saved key, to continue."));
    // The checkmark stands for the selection, not for readiness: Claude shows it although its key
    // is missing.
    EXPECT_EQ(model->providerStatusSymbol(AIProvider::claude, false), QStringLiteral("checkmark.circle.fill"));
    // The fixture offers no on-device model and no key could change that, so the row is disabled
    // instead of leading to the key sheet as OpenAI's does.
    EXPECT_FALSE(model->isProviderRowEnabled(AIProvider::appleOnDevice, false));
    EXPECT_EQ(model->providerStatusLine(AIProvider::appleOnDevice, false),
              QStringLiteral("No on-device text model is available on this system."));

    // Choosing the provider that is already selected must not reset its model to the catalog's
    // default, or the custom name would be lost. A real switch, as to Gemini at the end, does take
    // the default.
    model->chooseProvider(AIProvider::claude, true);
    EXPECT_EQ(settings.selectedModel(), QStringLiteral("claude-custom")) << "the selected provider keeps its model";
    model->chooseProvider(AIProvider::openai, false);
    EXPECT_TRUE(model->showingProvider());
    EXPECT_EQ(model->providerSheetKey(), AIProvider::openai) << "the sheet opens at the clicked provider's key";
    EXPECT_EQ(settings.selectedProvider(), AIProvider::claude);

    // Saving alone does not tell the model. Closing the sheet starts the lookup, which answers
    // later, hence the wait before Continue is checked.
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-ant")));
    model->providerSheetDone();
    EXPECT_FALSE(model->showingProvider());
    EXPECT_EQ(model->providerSheetKey(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingKeys(); }));
    EXPECT_TRUE(model->canContinue()) << "the key saved in the sheet counts once it closed";
    EXPECT_EQ(model->providerContinueHint(), QString());
    // Closing has dropped the target key, so opening the sheet this way must not jump back to the
    // OpenAI key of the earlier click.
    model->setShowingProvider(true);
    EXPECT_EQ(model->providerSheetKey(), std::nullopt) << "\"Manage keys\" opens the page as it is";
    model->providerSheetDone();

    model->chooseProvider(AIProvider::gemini, model->isProviderReady(AIProvider::gemini));
    EXPECT_EQ(settings.selectedProvider(), AIProvider::gemini);
    EXPECT_EQ(settings.selectedModel(), ModelCatalog::defaultModel(AIProvider::gemini));
}

// The first key lookup of a first run with no stored key picks a setup that works without one:
// on-device dictation, no cleanup and, if available, the on-device provider. Any stored key or an
// already completed setup leaves the user's choices alone.
TEST_F(SetupFlowTest, FirstRunDefaultsApplyOnceAndOnlyWithoutAnyKey)
{
    struct Case {
        const char* name;
        bool storedKey;
        bool completed;
        OnDeviceModelAvailability onDevice;
        const char* dictationModel;
        bool cleanup;
        AIProvider provider;
    };
    // The key in the third row belongs to Qwen while OpenAI is selected, which shows that a key
    // for any provider is enough to hold the defaults back. In the second row the provider stays
    // OpenAI because there is no on-device model to switch to.
    const Case cases[] = {
        {"no key, on-device model", false, false, OnDeviceModelAvailability::available, "apple-on-device", false,
         AIProvider::appleOnDevice},
        {"no key, no on-device model", false, false, OnDeviceModelAvailability::unsupportedOS, "apple-on-device", false,
         AIProvider::openai},
        {"a key", true, false, OnDeviceModelAvailability::available, "whisper-1", true, AIProvider::openai},
        {"a replay", false, true, OnDeviceModelAvailability::available, "whisper-1", true, AIProvider::openai},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own key store, since the key saved in the third case would otherwise
        // still be there in the fourth.
        KeychainService fresh{std::make_unique<MemorySecretStore>()};
        if (c.storedKey)
            ASSERT_TRUE(fresh.saveAPIKey(AIProvider::qwen, QStringLiteral("qw")));
        // These differ from the first-run values on purpose, so both a change and the lack of one
        // can be seen.
        settings.setSelectedDictationModel(QStringLiteral("whisper-1"));
        settings.setDictationCleanupEnabled(true);
        settings.setSelectedProvider(AIProvider::openai);
        settings.setHasCompletedOnboarding(c.completed);
        onDevice = c.onDevice;
        // Built by hand because makeModel is tied to the fixture's key store.
        OnboardingModel::Dependencies dependencies{settings, defaults, fresh, audio};
        dependencies.onDeviceAvailability = [this] { return onDevice; };
        OnboardingModel model(std::move(dependencies), c.completed, [] {});
        refreshKeys(model);
        // True in all four cases: the flag says that the decision was made, not that a setting was
        // changed.
        EXPECT_TRUE(model.initializedDefaults());
        EXPECT_EQ(settings.selectedDictationModel(), QString::fromLatin1(c.dictationModel));
        EXPECT_EQ(settings.dictationCleanupEnabled(), c.cleanup);
        EXPECT_EQ(settings.selectedProvider(), c.provider);
        if (c.provider == AIProvider::appleOnDevice)
            EXPECT_EQ(settings.selectedModel(), ModelCatalog::defaultModel(AIProvider::appleOnDevice));

        // Once per setup view: choices made afterwards stay.
        settings.setSelectedDictationModel(QStringLiteral("gpt-4o-transcribe"));
        // In the first two cases there is still no key, so a second lookup would overwrite this
        // choice if the defaults were not limited to one time.
        refreshKeys(model);
        EXPECT_EQ(settings.selectedDictationModel(), QStringLiteral("gpt-4o-transcribe"));
    }
}

// The goal decides which saved shortcut is being edited: writing edits the assistant's, dictation
// and meetings edit the dictation one. The action being edited is left out of the comparison, so
// keeping its own value is no conflict.
TEST_F(SetupFlowTest, TheEditedShortcutConflictsOnlyWithTheOtherActions)
{
    settings.setHotkey(39, 256);
    settings.setDictationHotkey(49, 6144);
    settings.setScreenshotHotkey(19, 768);
    struct Case {
        SetupGoal goal;
        Shortcut edited;
        bool conflict;
    };
    // Key and modifiers must both match. In the last row key 49 comes with 0x1000, which is 4096,
    // while the dictation shortcut holds 49 with 6144, so nothing clashes.
    const Case cases[] = {
        {SetupGoal::writing, {49, 6144}, true},   // the dictation shortcut
        {SetupGoal::writing, {39, 256}, false},   // its own saved value
        {SetupGoal::writing, {19, 768}, true},    // the screenshot shortcut
        {SetupGoal::dictation, {39, 256}, true},  // the assistant shortcut
        {SetupGoal::meetings, {49, 6144}, false}, // its own
        {SetupGoal::dictation, {49, 0x1000}, false},
    };
    auto model = shownModel();
    for (const Case& c : cases) {
        model->setGoal(c.goal);
        model->updateShortcut(c.edited.keyCode, c.edited.modifiers);
        EXPECT_EQ(model->hasShortcutConflict(), c.conflict) << rawValue(c.goal).toStdString() << " " << c.edited.keyCode;
    }
    // Depends on the last row of the table: the goal is dictation and the edited 49 with 0x1000
    // reads as Ctrl+Space. The text thus follows the edited shortcut, although the saved one is
    // still 49 with 6144.
    EXPECT_EQ(model->shortcutInstruction(),
              QStringLiteral("Place your cursor in a text field, press Ctrl+Space, speak, then press it again to insert "
                             "your words."));
}

// Runs the flow to its end twice, as a first run and as a replay, and records the order in which
// the last step writes its keys.
TEST_F(SetupFlowTest, FinishingWritesTheFlagThenThePracticeRecordThenCompletes)
{
    struct Case {
        SetupGoal goal;
        const char* kind;
        bool replay;
        quint32 functionKey;
        const char* keyText;
    };
    for (const Case& c : {Case{SetupGoal::writing, "Rewrite", false, 96, "F5"},
                          Case{SetupGoal::meetings, "Transcription", true, 97, "F6"}}) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-ant")));
        settings.setSelectedProvider(AIProvider::claude);
        // Reset for the second round, where the flag is still true from the first, so that setting
        // it is a real change again.
        settings.setHasCompletedOnboarding(false);
        auto model = shownModel(c.replay);
        model->advance();
        model->setGoal(c.goal);
        advanceTo(*model, SetupStage::shortcut);
        // A function key is accepted with no modifiers at all, and each round uses another one so
        // that the first round's value cannot pass for the second's.
        model->updateShortcut(c.functionKey, 0);
        model->advance();
        const Shortcut saved = c.goal == SetupGoal::writing
            ? Shortcut{settings.hotkeyKeyCode(), settings.hotkeyModifiers()}
            : Shortcut{settings.dictationHotkeyKeyCode(), settings.dictationHotkeyModifiers()};
        EXPECT_EQ(saved, (Shortcut{c.functionKey, 0})) << "leaving the shortcut stage saves it at once";
        advanceTo(*model, SetupStage::ready);
        EXPECT_EQ(model->readyShortcutText(), QStringLiteral("Your shortcut: ") + QString::fromLatin1(c.keyText));

        QStringList order;
        // Connected just before the last step, so that earlier writes such as the shortcut's stay
        // out of the list.
        const auto watch = QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { order << key; });
        // The counter runs on across both rounds, so the check looks for a rise of exactly one.
        const int before = completions;
        model->advance();
        // The handler holds a reference to order, which ends with this round, while defaults lives
        // on and emits again in the next. Without the disconnect the handler would write to a dead
        // list.
        QObject::disconnect(watch);
        order << (completions == before + 1 ? QStringLiteral("onComplete") : QStringLiteral("no completion"));
        EXPECT_EQ(order, (QStringList{QStringLiteral("hasCompletedOnboarding"), QStringLiteral("setup.lastSuccessfulPractice"),
                                      QStringLiteral("setup.lastPracticeKind"), QStringLiteral("onComplete")}));
        EXPECT_TRUE(settings.hasCompletedOnboarding());
        EXPECT_EQ(defaults.date(QStringLiteral("setup.lastSuccessfulPractice")), finishedAt);
        // Meetings are recorded as a transcription, because that is what their practice does.
        EXPECT_EQ(defaults.string(QStringLiteral("setup.lastPracticeKind")), QString::fromLatin1(c.kind));
    }
}

// A practice whose provider refused the key says so, and where to fix it, on the practice stage
// and on the ready stage: not that the provider did not answer.
TEST_F(SetupFlowTest, ARefusedKeyIsNamedAtThePracticeAndTheReadyStage)
{
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-wrong")));
    settings.setSelectedProvider(AIProvider::claude);
    auto model = shownModel(false);
    model->advance();
    model->setGoal(SetupGoal::writing);
    advanceTo(*model, SetupStage::practice);
    model->runPractice();
    // The tester hands over a plain string, so the wording is all that sets this failure apart
    // from the connection failure in the next test.
    audio.fail(AIServiceError::refusedKeyText());
    ASSERT_TRUE(model->canSkipPractice());
    const QString note = QStringLiteral("Your provider did not accept the API key. Fix it on the AI Provider page in "
                                        "Settings; the assistant will work once the key is accepted.");
    EXPECT_EQ(model->practiceSkipNote(), note);

    model->skipPractice();
    EXPECT_EQ(model->stage(), SetupStage::ready);
    // The reason has to outlast the practice stage, since skipping moves on and the ready stage
    // still explains it.
    EXPECT_EQ(model->subtitle(), QStringLiteral("Setup is done. ") + note);
    EXPECT_EQ(model->readyVerifiedText(), QStringLiteral("First rewrite tried: your provider did not accept the API key"));
}

// A writing practice whose provider cannot be reached may be skipped, never a passing one nor
// the dictation practice; the ready stage says what was not tried and no practice is recorded.
TEST_F(SetupFlowTest, AWritingPracticeThatFailedCanBeSkipped)
{
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-ant")));
    settings.setSelectedProvider(AIProvider::claude);
    auto model = shownModel(false);
    model->advance();
    model->setGoal(SetupGoal::writing);
    advanceTo(*model, SetupStage::practice);
    EXPECT_FALSE(model->canSkipPractice()) << "nothing has failed yet";
    // Skipping is refused before a run and during one. It opens up when fail has ended the run and
    // left an error.
    model->runPractice();
    EXPECT_FALSE(model->canSkipPractice()) << "not while it runs";
    audio.fail(QStringLiteral("Could not connect to the server. Check your internet connection."));
    // A failed practice does not free Continue; skipping is a separate way forward.
    EXPECT_FALSE(model->canContinue());
    ASSERT_TRUE(model->canSkipPractice());
    EXPECT_EQ(model->practiceSkipNote(), QStringLiteral("The assistant will work once your provider answers."));

    model->skipPractice();
    EXPECT_EQ(model->stage(), SetupStage::ready);
    // The tester's error is gone by now, so the texts checked below must come from what the model
    // itself kept.
    EXPECT_FALSE(audio.error().has_value());
    EXPECT_EQ(model->subtitle(), QStringLiteral("Setup is done. The assistant will work once your provider answers."));
    EXPECT_EQ(model->readyVerifiedText(), QStringLiteral("First rewrite tried: your provider did not answer"));
    // Finishing after a skip still sets the completed flag but writes no practice date, because no
    // practice succeeded.
    model->advance();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(settings.hasCompletedOnboarding()) << "setup does not come back at the next start";
    EXPECT_FALSE(defaults.contains(QStringLiteral("setup.lastSuccessfulPractice"))) << "no practice to date";

    // The transcription practice is not the writing provider's: no way past it there.
    auto dictation = shownModel(true);
    dictation->advance();
    // Meetings practise by transcription, so the same kind of failure offers no skip here.
    dictation->setGoal(SetupGoal::meetings);
    advanceTo(*dictation, SetupStage::practice);
    audio.fail(QStringLiteral("Record a sentence before stopping."));
    EXPECT_FALSE(dictation->canSkipPractice());
}

// Close works in a replay alone. It stops a running test and reports completion, but leaves the
// completed flag and the practice record unwritten.
TEST_F(SetupFlowTest, CloseEndsAReplayWithoutSavingAnything)
{
    auto first = shownModel(false);
    first->close();
    EXPECT_EQ(completions, 0) << "the first-run setup has no Close";

    // The completed flag is still false although this is a replay, so any write made by close
    // would show in the checks below.
    auto replay = shownModel(true);
    audio.isRecording = true;
    replay->close();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(audio.recording());
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    EXPECT_FALSE(defaults.contains(QStringLiteral("setup.lastSuccessfulPractice")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("setup.lastPracticeKind")));
}

// A practice result counts for the settings and the sample it was made with. Changing one of them
// clears the tester's result, and Continue is blocked until a new run succeeds.
TEST_F(SetupFlowTest, AChangedChoiceVoidsThePracticeResult)
{
    auto model = shownModel();
    model->advance();
    model->setGoal(SetupGoal::writing);
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-ant")));
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai")));
    // The model was built before these keys were saved, so it has to look again before the
    // provider stage can be passed.
    refreshKeys(*model);
    settings.setSelectedProvider(AIProvider::claude);
    advanceTo(*model, SetupStage::practice);

    // The dictation model is among them although this is a writing practice: its change voids the
    // result as well. OpenAI has a key, so switching to it leaves a provider that can be used.
    const std::function<void()> changes[] = {
        [&] { settings.setSelectedModel(QStringLiteral("another-model")); },
        [&] { settings.setSelectedProvider(AIProvider::openai); },
        [&] { settings.setSelectedDictationModel(QStringLiteral("whisper-1")); },
        [&] { model->setSample(QStringLiteral("an edited sample")); },
    };
    for (const auto& change : changes) {
        // Each round starts from a fresh success; otherwise the first change would leave nothing
        // for the later ones to void.
        audio.finish(QStringLiteral("Done."));
        ASSERT_TRUE(model->canContinue());
        change();
        EXPECT_FALSE(model->practiceSucceeded());
        EXPECT_TRUE(audio.result().isEmpty());
    }
    // The same value assigned again is no change.
    audio.finish(QStringLiteral("Done."));
    // OpenAI was already selected by the second change above, so this assignment repeats the value
    // and the result must survive.
    settings.setSelectedProvider(AIProvider::openai);
    EXPECT_TRUE(model->practiceSucceeded());

    model->setSample(QStringLiteral("   \n"));
    // The length of the whole log is compared, so a call of any kind would be noticed, not just a
    // rewrite.
    const qsizetype calls = audio.calls.size();
    model->runPractice();
    EXPECT_EQ(audio.calls.size(), calls) << "a blank sample is not sent";
    EXPECT_FALSE(model->practiceButtonEnabled());
    model->setSample(QStringLiteral("send it later"));
    model->runPractice();
    // The fake joins sample and instruction with a bar, so this one line checks both arguments and
    // their order.
    EXPECT_EQ(audio.calls.last(), QStringLiteral("rewrite send it later | Make this clearer and fix grammar. Return only "
                                                  "the rewritten sentence."));
    // The fake stays busy after testRewrite, which keeps the button on its running title.
    EXPECT_EQ(model->practiceButtonTitle(), QStringLiteral("Rewriting…"));
}

// With no key stored, the texts and the sheet must follow the chosen model's provider; once its
// key is there, they switch from adding a key to managing it.
TEST_F(SetupFlowTest, TheTranscriptionStageNamesTheProviderOfTheChosenModel)
{
    auto model = shownModel();
    struct Case {
        const char* model;
        const char* sentText;
        AIProvider provider;
    };
    for (const Case& c : {Case{"gpt-4o-transcribe", "OpenAI", AIProvider::openai},
                          Case{"qwen3-asr-flash", "Qwen", AIProvider::qwen}}) {
        model->selectTranscriptionModel(QString::fromLatin1(c.model));
        EXPECT_EQ(model->transcriptionSentText(), QStringLiteral("Your practice recording is sent to ")
                                                      + QString::fromLatin1(c.sentText)
                                                      + QStringLiteral(" for transcription using your API key."));
        EXPECT_EQ(model->transcriptionKeyButtonTitle(), QStringLiteral("Add provider key"));
        EXPECT_EQ(model->transcriptionKeyStatus(), QStringLiteral("Add a key to continue"));
        model->showTranscriptionKeySheet();
        EXPECT_EQ(model->providerSheetKey(), c.provider) << "the sheet opens at the key the model needs";
        model->providerSheetDone();
        // Closing the sheet looks the keys up again, so the wait keeps a late answer from falling
        // into the next round.
        refreshKeys(*model);
    }
    // The loop leaves the Qwen model selected, so this is the key that changes the texts below.
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::qwen, QStringLiteral("qw")));
    refreshKeys(*model);
    EXPECT_EQ(model->transcriptionKeyButtonTitle(), QStringLiteral("Manage provider key"));
    EXPECT_EQ(model->transcriptionKeyStatus(), QStringLiteral("Key saved · connection checked in practice"));
    model->showTranscriptionKeySheet();
    EXPECT_TRUE(model->showingProvider());
    EXPECT_EQ(model->providerSheetKey(), std::nullopt) << "a stored key is managed on the page as it is";
}

// The voice goals list the microphone first and a second permission after it; writing drops the
// microphone row and keeps one. The note about meeting audio appears for meetings but not for the
// goal the flow starts with.
TEST_F(SetupFlowTest, PermissionRowsFollowTheGoalAndTheDesktop)
{
    microphone = PermissionStatus::restricted;
    // Set before the model is shown, because shownModel waits for the accessibility answer and the
    // second row is checked against it.
    trusted = false;
    auto model = shownModel();
    QList<SetupPermission> rows = model->permissionRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].title, QStringLiteral("Microphone"));
    EXPECT_FALSE(rows[0].allowed);
    EXPECT_EQ(rows[0].actionTitle, QStringLiteral("Open Settings")) << "nothing is ever asked here";
    EXPECT_TRUE(model->requestMicrophoneAccess());
    EXPECT_FALSE(rows[1].allowed);
    EXPECT_FALSE(model->showsMeetingAudioNote());
    model->setGoal(SetupGoal::writing);
    EXPECT_EQ(model->permissionRows().size(), 1);
    model->setGoal(SetupGoal::meetings);
    EXPECT_TRUE(model->showsMeetingAudioNote());

    speech = PermissionStatus::restricted;
    EXPECT_TRUE(model->showsSpeechHelp());
}

// The speech row appears if either the live recording theme or the on-device dictation model is
// chosen. The date line needs a real date under the practice key.
TEST_F(SetupFlowTest, TheReadinessPageListsSpeechOnlyWhenItIsUsedAndDatesTheLastPractice)
{
    ReadinessModel::Dependencies dependencies{settings, defaults};
    dependencies.microphoneStatus = [] { return PermissionStatus::authorized; };
    dependencies.screenAccess = [] { return false; };
    dependencies.speechStatus = [] { return PermissionStatus::restricted; };
    dependencies.inputName = [] { return QStringLiteral("Built-in Audio Analog Stereo"); };
    ReadinessModel readiness(std::move(dependencies));

    // Neither the theme nor this model uses speech recognition, so three rows are the base. The
    // live theme then adds the fourth, and after going back to notch the on-device model adds it
    // again by itself.
    settings.setSelectedDictationModel(QStringLiteral("whisper-1"));
    settings.setRecordingTheme(RecordingTheme::notch);
    EXPECT_EQ(readiness.rows().size(), 3);
    settings.setRecordingTheme(RecordingTheme::live);
    ASSERT_EQ(readiness.rows().size(), 4);
    settings.setRecordingTheme(RecordingTheme::notch);
    settings.setSelectedDictationModel(QStringLiteral("apple-on-device"));
    const QList<SetupPermission> rows = readiness.rows();
    // Stops the test here if a row is missing, because the lines below index up to the fourth.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].allowed);
    EXPECT_FALSE(rows[2].allowed);
    EXPECT_EQ(rows[3].title, QStringLiteral("Speech Recognition"));
    EXPECT_FALSE(rows[3].allowed);

    EXPECT_FALSE(readiness.lastPracticeText().has_value());
    // A text under the date's key must count as no practice, not be shown as it is.
    defaults.set(QStringLiteral("setup.lastSuccessfulPractice"), QStringLiteral("yesterday"));
    EXPECT_FALSE(readiness.lastPracticeText().has_value()) << "only a date counts";
    // The locale is passed in, so the expected text does not depend on the machine's language:
    // 13:43 becomes 1:43 PM.
    EXPECT_EQ(ReadinessModel::abbreviatedDateTime(QDateTime(QDate(2026, 12, 14), QTime(13, 43)), QLocale(QLocale::English,
                                                                                                           QLocale::UnitedStates)),
              QStringLiteral("Dec 14, 2026 at 1:43 PM"));
    defaults.set(QStringLiteral("setup.lastSuccessfulPractice"), finishedAt);
    const std::optional<QString> last = readiness.lastPracticeText(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(last.has_value());
    // The saved time is 13:43 UTC, so the local day depends on the machine: eleven hours ahead it
    // is already 00:43 on Dec 15. The text is cut after \"Dec 1\" to hold for both days.
    EXPECT_TRUE(last->startsWith(QStringLiteral("Last successful practice: Dec 1"))) << last->toStdString();
}

// Checks the shape and bands of the dots at a start, an early and a very large time, then the
// switching sample line and the clock that the animation runs on.
TEST(WelcomeHeroField, TheRingStaysBetweenItsEdgesAndTheLineAlternatesEveryFiveSeconds)
{
    for (const double t : {0.0, 3.7, 820000000.25}) {
        const auto dots = WelcomeHeroField::dots(568, 215, t);
        ASSERT_FALSE(dots.empty());
        for (const auto& dot : dots) {
            // Scales the distance from the centre so that the ring's outer edge lies at 1. With a
            // width of 568 the half axis is 272.64, so a dot at x 420.32 on the middle line gives
            // 0.5, between the two edges.
            const double dx = (dot.x - 284) / (0.48 * 568);
            const double dy = (dot.y - 107.5) / (0.45 * 215);
            const double r = std::sqrt(dx * dx + dy * dy);
            EXPECT_GT(r, 0.25);
            EXPECT_LT(r, 1.0);
            EXPECT_GE(dot.opacity, 0.03);
            // The width is split into columns 0 to 55, eleven to a band. A dot at x 284 gives
            // 27.5, rounded to column 28, and 28 / 11 is band 2, the middle one. The cap keeps
            // column 55 from opening a sixth band.
            EXPECT_EQ(dot.band, std::min(int(std::lround(dot.x * 55 / 568)) / 11, 4));
        }
    }
    // Compares the same index at two times, so the list needs more than 40 dots and an order that
    // does not change with time.
    EXPECT_NE(WelcomeHeroField::dots(568, 215, 0)[40].opacity, WelcomeHeroField::dots(568, 215, 1)[40].opacity)
        << "the waves move with time";

    const QString spoken = QStringLiteral("“um I’ll send the draft this afternoon”");
    const QString cleaned = QStringLiteral("I’ll send the draft this afternoon.");
    // The values sit on both sides of each switch: 4.99 still shows the spoken line, 5 already the
    // cleaned one, and 10 starts the cycle again.
    const std::pair<double, QString> lines[] = {{0, spoken}, {4.99, spoken}, {5, cleaned}, {9.9, cleaned}, {10, spoken}};
    for (const auto& [t, line] : lines)
        EXPECT_EQ(WelcomeHeroField::sampleLine(t), line) << t;
    // The count starts at midnight UTC on 1 January 2001, so five seconds past it must give 5.0.
    // The time zone is stated to keep the local one out of the result.
    EXPECT_EQ(WelcomeHeroField::timeSinceReferenceDate(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 5), QTimeZone::utc())), 5.0);
}
