#include "app/capture/SetupAudioSession.h"
#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/settings/DictationPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/ProviderPane.h"
#include "app/setup/OnboardingView.h"
#include "app/setup/ProgressTrack.h"
#include "app/setup/SetupPermissionRow.h"
#include "app/setup/SetupReadinessPane.h"
#include "app/setup/SetupStages.h"
#include "app/setup/SetupStyle.h"
#include "app/setup/SetupWelcomeHero.h"
#include "app/setup/VoiceProgressCard.h"
#include "app/setup/VoiceProgressPane.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/DarkControlsStyle.h"
#include "app/ui/FocusedButtonKeys.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/ScreenFit.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/NotificationCenter.h"
#include "core/progress/VoiceProgressStore.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/UserDefaults.h"
#include "core/setup/OnboardingModel.h"
#include "core/setup/ReadinessModel.h"
#include "platform/audio/PulseAudioDeviceMonitor.h"
#include "tests/hotkeys/FakeHotKeyRegistrar.h"
#include "tests/notch/FixedMotionPreference.h"
#include "tests/support/ButtonKeys.h"
#include "tests/support/ClaudeEvents.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FocusIndicator.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TabWalk.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/FakeAudioDeviceMonitor.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The visible button that reads `text`, as a user finds it.
QAbstractButton* button(const QWidget* root, const QString& text)
{
    for (QAbstractButton* candidate : root->findChildren<QAbstractButton*>()) {
        if ((candidate->text() == text || candidate->accessibleName() == text) && candidate->isVisibleTo(root->window()))
            return candidate;
    }
    return nullptr;
}

bool showsText(const QWidget* root, const QString& text)
{
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(root->window()))
            return true;
    }
    return false;
}

void saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
    QDir().mkpath(folder);
    spinEventLoop(40ms); // let the layouts settle
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

bool pactl(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("pactl"), arguments) == 0;
}

class SetupViewsTest : public XdgTest {
protected:
    SetupViewsTest()
    {
        auto store = std::make_unique<MemorySecretStore>();
        secrets = store.get();
        keychain = std::make_unique<KeychainService>(std::move(store));
        ai = std::make_unique<AIServiceManager>(*keychain, client, SystemLanguageModel::systemDefault(),
                                                ProviderBaseURLs{server.baseUrl(), server.baseUrl(), server.baseUrl(),
                                                                 server.baseUrl()});
        auto owned = std::make_unique<FakeHotKeyRegistrar>();
        registrar = owned.get();
        hotkeys = std::make_unique<HotkeyService>(shortcuts, std::move(owned));
        for (const RegisteredHotkey kind : allRegisteredHotkeys)
            hotkeys->setCallback(kind, [] {});
        hotkeys->registerAll();

        services.settings = &settings;
        services.defaults = &defaults;
        services.keychain = keychain.get();
        services.ai = ai.get();
        services.shortcuts = &shortcuts;
        services.hotkeys = hotkeys.get();
        services.audioDevices = &devices;
        services.activation = &activation;
        // Stages switch at once, so every grab shows the stage settled.
        auto motion = std::make_shared<FixedMotionPreference>();
        motion->reduces = true;
        services.motion = motion;
        services.isAccessibilityTrusted = [] { return true; };
        services.onDeviceAvailability = [] { return OnDeviceModelAvailability::unsupportedOS; };
        services.openDesktopSettings = [this](platform::DesktopSettingsPage page) -> std::expected<void, QString> {
            opened.push_back(page);
            return std::unexpected(QStringLiteral("Do it in your desktop's settings."));
        };
        services.testSession.requestTimeout = 5s;
        services.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(13, 43), QTimeZone::utc()); };
        devices.inputName = QStringLiteral("Built-in Audio Analog Stereo");

        pages.settings = &settings;
        pages.defaults = &defaults;
        pages.shortcuts = &shortcuts;
        pages.keychain = keychain.get();
        pages.ai = ai.get();
        pages.audioDevices = &devices;
        pages.activation = &activation;
        pages.onDeviceAvailability = services.onDeviceAvailability;
        services.makeProviderPage = [this](std::optional<AIProvider> keyToEnter, std::function<void()> writingChanged) {
            auto* pane = new ProviderPane(pages);
            if (keyToEnter)
                pane->showKeyEntry(*keyToEnter);
            QObject::connect(pane, &ProviderPane::keyWritingChanged, pane, std::move(writingChanged));
            return ProviderSheetPage{pane, [pane] { return pane->isWritingKey(); },
                                     [pane](AIProvider provider) { pane->model().addProvider(provider); }};
        };
    }
    ~SetupViewsTest() override { keychain->waitForQueue(); }

    void SetUp() override
    {
        XdgTest::SetUp();
        pressFocusedButtonsOnEnter(); // as the program does when it starts
    }

    void press(QWidget* root, const QString& text)
    {
        QAbstractButton* found = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (found = button(root, text)) && found->isEnabled(); }, 10s))
            << "no enabled button " << text.toStdString();
        found->click();
    }

    FakeHttpServer server;
    HttpClient client;
    MemorySecretStore* secrets = nullptr;
    std::unique_ptr<KeychainService> keychain;
    std::unique_ptr<AIServiceManager> ai;
    UserDefaults defaults{QStringLiteral("setup-views-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    SettingsShortcutStore shortcuts{settings, notifications};
    FakeHotKeyRegistrar* registrar = nullptr;
    std::unique_ptr<HotkeyService> hotkeys;
    FakeAudioDeviceMonitor devices;
    ApplicationActivation activation;
    std::vector<platform::DesktopSettingsPage> opened;
    SetupServices services;
    SettingsPageServices pages;

    // The window shown, its defaults read, on the provider stage of the writing goal.
    void showAtProviderStage(OnboardingView& view)
    {
        view.resize(OnboardingView::windowSize);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
        ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
        view.model().setGoal(SetupGoal::writing);
        while (view.model().stage() != SetupStage::provider)
            view.model().nextStage();
    }
};

} // namespace

// The writing goal end to end in the window: a key added in the provider sheet, the practice
// rewrite against the provider, and "Rewrite" stored when setup finishes.
// With motion, a stage fades in; a fade cut short by the next stage and one that runs out
// both leave the stage without an effect, drawn as any other.
TEST_F(SetupViewsTest, AStageThatFadesInIsLeftWithoutAnEffect)
{
    auto motion = std::make_shared<FixedMotionPreference>();
    motion->reduces = false;
    services.motion = motion;
    OnboardingView view(services, false, [] {});
    view.resize(OnboardingView::windowSize);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
    // The stage fades in inside its scroll area: the effect sits on the area's content.
    const auto fading = [&] {
        const QList<QScrollArea*> areas = view.findChildren<QScrollArea*>();
        return std::ranges::any_of(areas, [](QScrollArea* area) {
            return area->widget() && qobject_cast<QGraphicsOpacityEffect*>(area->widget()->graphicsEffect());
        });
    };

    press(&view, QStringLiteral("Get started"));
    EXPECT_TRUE(fading());
    press(&view, QStringLiteral("Improve or translate text"));
    EXPECT_TRUE(fading()) << "the next stage fades in in place of the cut-short one";
    EXPECT_TRUE(waitUntil([&] { return !fading(); }, 10s));
    EXPECT_EQ(view.progressBar().accessibleName(), QStringLiteral("Step 2 of 7"));
}

TEST_F(SetupViewsTest, TheWritingGoalAddsAKeyRewritesAndFinishes)
{
    // Another program holds the assistant's default chord and F5, which the user picks next.
    registrar->heldElsewhere = {{settings.hotkeyKeyCode(), settings.hotkeyModifiers()}, {96, 0}};
    hotkeys->registerAll();
    ASSERT_TRUE(hotkeys->status().assistantFailed);
    const QString refused = QStringLiteral("This shortcut may be in use by another app.");
    int completions = 0;
    OnboardingView view(services, false, [&] { ++completions; });
    view.resize(OnboardingView::windowSize);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
    EXPECT_EQ(view.progressBar().accessibleName(), QStringLiteral("Step 1 of 8"));
    EXPECT_FALSE(view.backButton().isVisible());
    ASSERT_NE(view.welcomeHero(), nullptr);
    saveScreenshot(view, QStringLiteral("setup-1-welcome"));

    press(&view, QStringLiteral("Get started"));
    press(&view, QStringLiteral("Improve or translate text"));
    EXPECT_EQ(view.progressBar().accessibleName(), QStringLiteral("Step 2 of 7"));
    EXPECT_EQ(view.welcomeHero(), nullptr);
    saveScreenshot(view, QStringLiteral("setup-2-goal"));
    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::permissions);
    saveScreenshot(view, QStringLiteral("setup-3-permissions-writing"));
    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::provider);
    EXPECT_FALSE(view.primaryButton().isEnabled()) << "Claude has no key yet";
    saveScreenshot(view, QStringLiteral("setup-4-provider"));

    // Claude without a key opens the sheet at Claude's key field, ready for typing.
    const QString hint = QStringLiteral("Save an API key for Claude, or choose a provider with a saved key, to continue.");
    EXPECT_TRUE(showsText(&view, hint)) << "a disabled Continue says what it waits for";
    const auto openClaudeSheet = [&]() -> const ProviderPane::ProviderSection* {
        press(&view, QStringLiteral("Claude"));
        if (!waitUntil([&] { return view.providerSheet() && view.providerSheet()->isVisible(); }))
            return nullptr;
        auto* page = view.providerSheet()->findChild<ProviderPane*>();
        if (!page)
            return nullptr;
        const ProviderPane::ProviderSection& claude = page->section(AIProvider::claude);
        EXPECT_TRUE(claude.keyField->isVisibleTo(page));
        // However short the screen (the suite runs again on a 1280 × 720 one), the sheet and
        // its title bar fit its usable area.
        const QRect area = view.providerSheet()->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(QRect(view.providerSheet()->pos(),
                                        view.providerSheet()->size().grownBy(assumedWindowFrame))));
        EXPECT_EQ(view.providerSheet()->focusWidget(), claude.keyField);
        return &claude;
    };
    const ProviderPane::ProviderSection* claude = openClaudeSheet();
    ASSERT_NE(claude, nullptr);

    // Return in the field saves; refused, the sheet stays with its error.
    secrets->writeFailure = SecretStore::Status::failed;
    QTest::keyClicks(claude->keyField, QStringLiteral("sk-ant-setup"));
    QTest::keyClick(claude->keyField, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view.providerSheet() && claude->saveFailed->isVisibleTo(view.providerSheet()); }))
        << "Return closed the sheet, or the refusal never showed";
    spinEventLoop(50ms);
    ASSERT_TRUE(view.providerSheet() && view.providerSheet()->isVisible());
    EXPECT_EQ(claude->saveFailed->text(), QStringLiteral("Couldn't save to the keyring"));
    EXPECT_EQ(claude->keyField->text(), QStringLiteral("sk-ant-setup"));
    press(view.providerSheet(), QStringLiteral("Done"));
    ASSERT_TRUE(waitUntil([&] { return !view.providerSheet(); }));
    spinEventLoop(50ms);
    EXPECT_FALSE(view.primaryButton().isEnabled());
    EXPECT_TRUE(showsText(&view, hint));

    secrets->writeFailure.reset();
    claude = openClaudeSheet();
    ASSERT_NE(claude, nullptr);
    QTest::keyClicks(claude->keyField, QStringLiteral("sk-ant-setup"));
    QTest::keyClick(claude->keyField, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return claude->savedMark->isVisibleTo(view.providerSheet()); }));
    saveScreenshot(*view.providerSheet(), QStringLiteral("setup-5-provider-sheet"));
    press(view.providerSheet(), QStringLiteral("Done"));
    ASSERT_TRUE(waitUntil([&] { return !view.providerSheet(); }));
    ASSERT_TRUE(waitUntil([&] { return view.primaryButton().isEnabled(); })) << "the saved key counts once the sheet closed";
    EXPECT_FALSE(showsText(&view, hint));

    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::shortcut);
    EXPECT_TRUE(showsText(&view, refused)) << "the saved shortcut was refused";
    saveScreenshot(view, QStringLiteral("setup-6-shortcut-writing"));
    view.model().updateShortcut(96, 0);
    EXPECT_FALSE(showsText(&view, refused)) << "a new shortcut is tried once saved";
    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::practice);
    EXPECT_TRUE(hotkeys->isSuspended()) << "the practice keeps the real shortcuts from firing";

    server.enqueue(ScriptedResponse::eventStream(
        {claudeText("Could you send me the updated version when you get a chance? Thanks!"), claudeDone}));
    press(&view, QStringLiteral("Try rewrite"));
    ASSERT_TRUE(waitUntil([&] { return showsText(&view, QStringLiteral("Your provider worked")); }, 10s));
    EXPECT_TRUE(showsText(&view, QStringLiteral("Could you send me the updated version when you get a chance? Thanks!")));
    ASSERT_FALSE(server.requests().empty());
    EXPECT_TRUE(server.requests().back().body.contains("hey can you send me the updated version"));
    saveScreenshot(view, QStringLiteral("setup-7-practice-writing"));

    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::ready);
    EXPECT_FALSE(hotkeys->isSuspended()) << "leaving the practice gives the shortcuts back";
    EXPECT_TRUE(showsText(&view, QStringLiteral("Your shortcut: F5")));
    EXPECT_TRUE(showsText(&view, refused)) << "the desktop refused the saved shortcut too";
    saveScreenshot(view, QStringLiteral("setup-8-ready"));
    press(&view, QStringLiteral("Open Kestrelink"));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(settings.hasCompletedOnboarding());
    EXPECT_EQ(defaults.string(QStringLiteral("setup.lastPracticeKind")), QStringLiteral("Rewrite"));
}

// The voice stages as they draw, the monitor's news followed, and the error line with its
// help where speech recognition cannot run.
TEST_F(SetupViewsTest, TheVoiceStagesFollowTheMicrophoneAndShowTheErrorLine)
{
    services.speechStatus = [] { return PermissionStatus::restricted; };
    int closed = 0;
    OnboardingView view(services, true, [&] { ++closed; });
    view.resize(OnboardingView::windowSize);
    view.show();
    ASSERT_NE(view.closeButton(), nullptr) << "a replay can be closed";
    ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
    press(&view, QStringLiteral("Get started"));
    press(&view, QStringLiteral("Capture meeting notes"));
    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::permissions);
    EXPECT_TRUE(showsText(&view, QStringLiteral("Meeting audio access is requested when you start a meeting recording. "
                                                "No video is recorded.")));

    // The default input is no real microphone any more: the row asks for sound settings.
    devices.microphone = platform::AudioDeviceMonitor::DeviceAccess::denied;
    devices.setInputName(QString());
    ASSERT_TRUE(waitUntil([&] { return !view.primaryButton().isEnabled(); }));
    auto* microphone = view.stageContent()->findChildren<SetupPermissionRow*>().value(0);
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->actionButton().text(), QStringLiteral("Open Settings"));
    microphone->actionButton().click();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), platform::DesktopSettingsPage::soundInput);
    EXPECT_TRUE(microphone->hintLabel().isVisibleTo(&view)) << "where no tool serves it, the row says what to do";
    saveScreenshot(view, QStringLiteral("setup-3-permissions-meetings"));
    devices.microphone = platform::AudioDeviceMonitor::DeviceAccess::allowed;
    devices.setInputName(QStringLiteral("Built-in Audio Analog Stereo"));
    ASSERT_TRUE(waitUntil([&] { return view.primaryButton().isEnabled(); }));
    EXPECT_TRUE(microphone->allowedLabel().isVisibleTo(&view));

    press(&view, QStringLiteral("Continue"));
    ASSERT_EQ(view.model().stage(), SetupStage::microphone);
    EXPECT_FALSE(view.primaryButton().isEnabled()) << "nothing heard yet";
    auto* check = view.stageContent()->findChild<MicrophoneCheckContent*>();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->inputLabel().text(), QStringLiteral("Built-in Audio Analog Stereo"));
    check->nothingMovesButton().click();
    EXPECT_TRUE(view.model().troubleshooting());
    saveScreenshot(view, QStringLiteral("setup-9-microphone"));

    // A failed test shows in the error line, with help for speech recognition beside it.
    server.enqueue(ScriptedResponse::text(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-wrong")));
    settings.setSelectedProvider(AIProvider::claude);
    view.audio().testRewrite(QStringLiteral("a"), QStringLiteral("b"));
    ASSERT_TRUE(waitUntil([&] { return view.errorRow().isVisibleTo(&view); }, 10s));
    EXPECT_FALSE(view.errorText().text().isEmpty());
    ASSERT_TRUE(view.speechHelpButton().isVisibleTo(&view));
    view.speechHelpButton().click();
    EXPECT_EQ(opened.back(), platform::DesktopSettingsPage::speechRecognition);
    saveScreenshot(view, QStringLiteral("setup-10-error-line"));
    view.backButton().click();
    EXPECT_FALSE(view.errorRow().isVisibleTo(&view)) << "Back clears the error";

    view.closeButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(settings.hasCompletedOnboarding());
}

// The later voice stages, drawn on their own for a look and for what they say.
TEST_F(SetupViewsTest, TheTranscriptionPracticeAndReadyStagesSayWhatTheUserNeeds)
{
    OnboardingView view(services, false, [] {});
    view.model().setGoal(SetupGoal::meetings);
    view.model().loadShortcutForGoal();
    const SetupStageContext context{view.model(), view.audio(), services};
    struct Stage {
        const char* name;
        SetupStageContent* (*make)(const SetupStageContext&);
        QStringList texts;
    };
    settings.setSelectedDictationModel(QStringLiteral("gpt-4o-transcribe"));
    const Stage stages[] = {
        {"transcription", makeTranscriptionStage,
         {QStringLiteral("Your practice recording is sent to OpenAI for transcription using your API key."),
          QStringLiteral("Add a key to continue")}},
        {"shortcut", makeShortcutStage,
         {QStringLiteral("Place your cursor in a text field, press Ctrl+Alt+Space, speak, then press it again to insert "
                         "your words."),
          QStringLiteral("Start meeting recordings from the library. This shortcut is for everyday dictation.")}},
        {"practice", makePracticeStage,
         {QStringLiteral("Microphone: Built-in Audio Analog Stereo"),
          QStringLiteral("Or press Ctrl+Alt+Space to start or stop this practice recording.")}},
        {"ready", makeReadyStage,
         {QStringLiteral("First transcription verified"), QStringLiteral("Your shortcut: Ctrl+Alt+Space"),
          QStringLiteral("Choose “Record a meeting” in the library, then select meeting audio or microphone only.")}},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        QWidget frame;
        frame.setPalette(SetupStyle::palette());
        frame.setAutoFillBackground(true);
        frame.resize(568, 560);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stage.make(context));
        layout->addStretch(1);
        frame.show();
        for (const QString& text : stage.texts)
            EXPECT_TRUE(showsText(&frame, text)) << text.toStdString();
        saveScreenshot(frame, QStringLiteral("setup-stage-") + QString::fromLatin1(stage.name));
    }
}

// The readiness page on the rig's sound server: a monitor chosen as the default input leaves
// the microphone restricted and unnamed; the guided setup runs again in a sheet.
TEST_F(SetupViewsTest, TheReadinessPageFollowsTheSoundServerAndReplaysTheSetup)
{
    platform::PulseAudioDeviceMonitor monitor;
    services.audioDevices = &monitor;
    settings.setSelectedDictationModel(QStringLiteral("apple-on-device"));
    SetupReadinessPane page(services);
    page.resize(760, 900);
    page.show();
    ASSERT_EQ(page.rows().size(), 4) << "speech recognition shows for on-device transcription";
    SetupPermissionRow* microphone = page.row(SetupPermissionKind::microphone);
    ASSERT_NE(microphone, nullptr);
    EXPECT_TRUE(microphone->permission().allowed) << "the rig's default input is a microphone";
    EXPECT_FALSE(page.lastPractice().isVisibleTo(&page)) << "no practice yet";

    const auto restore = qScopeGuard([] { pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}); });
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic_sink.monitor")}));
    ASSERT_TRUE(waitUntil([&] { return !microphone->permission().allowed; }, 10s));
    EXPECT_TRUE(microphone->actionButton().isVisibleTo(&page));
    EXPECT_EQ(microphone->actionButton().text(), QStringLiteral("Open Settings"));
    EXPECT_EQ(page.microphoneCheck().inputLabel().text(), QStringLiteral("System default microphone"));
    saveScreenshot(page, QStringLiteral("readiness-restricted"));
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}));
    ASSERT_TRUE(waitUntil([&] { return microphone->permission().allowed; }, 10s));

    defaults.set(QStringLiteral("setup.lastSuccessfulPractice"), services.now());
    activation.notifyBecameActive();
    ASSERT_TRUE(waitUntil([&] { return page.lastPractice().isVisibleTo(&page); }));
    saveScreenshot(page, QStringLiteral("readiness"));

    page.runSetupButton().click();
    ASSERT_TRUE(waitUntil([&] { return page.guidedSetup() && page.guidedSetup()->isVisible(); }));
    EXPECT_TRUE(page.model().showingSetup());
    // However short the screen (the suite runs again on a 1280 × 720 one), the sheet and a
    // title bar fit it, and Continue is inside the sheet and on the screen.
    const QWidget* sheet = page.guidedSetup()->window();
    const QRect area = sheet->screen()->availableGeometry();
    EXPECT_TRUE(QRect(QPoint(), OnboardingView::windowSize).contains(QRect(QPoint(), sheet->size())));
    EXPECT_TRUE(area.contains(QRect(sheet->pos(), sheet->size().grownBy(assumedWindowFrame))));
    const QAbstractButton& primary = page.guidedSetup()->primaryButton();
    const QRect continueRect(primary.mapToGlobal(QPoint()), primary.size());
    EXPECT_TRUE(sheet->geometry().contains(continueRect));
    EXPECT_TRUE(area.contains(continueRect));
    ASSERT_NE(page.guidedSetup()->closeButton(), nullptr);
    page.guidedSetup()->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page.guidedSetup(); }));
    EXPECT_FALSE(page.model().showingSetup());
}

TEST_F(SetupViewsTest, TheProgressCardAndPageShowTheStoreAndItsFailure)
{
    const QString folder = xdg.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    VoiceProgressStore store(folder);
    VoiceProgress earned;
    earned.credits.insert(QUuid::createUuid(), VoiceCredit{12340, 0, 0});
    earned.credits.insert(QUuid::createUuid(), VoiceCredit{0, 1, 0});
    store.recordEarnedCredits(earned);
    // The credits show once their file is written.
    ASSERT_TRUE(waitUntil([&] { return store.progress().credits.size() == 2; }));

    int opens = 0;
    QWidget sidebar;
    sidebar.setPalette(SetupStyle::palette());
    sidebar.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&sidebar);
    column->setContentsMargins(16, 8, 16, 8);
    auto& card = *new VoiceProgressCard(store, [&] { ++opens; }, &sidebar);
    column->addWidget(&card);
    sidebar.resize(252, 100);
    sidebar.show();
    EXPECT_EQ(card.levelLabel().text(), QStringLiteral("Level 4"));
    EXPECT_EQ(card.accessibleName(), QStringLiteral("Your progress, level 4, 1259 XP"));
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.rect().bottomRight() - QPoint(3, 3));
    EXPECT_EQ(opens, 1) << "the whole card is the button";
    saveScreenshot(sidebar, QStringLiteral("progress-card"));

    VoiceProgressPane pane(store);
    pane.resize(900, 1100);
    pane.show();
    const QStringList texts = pane.shownTexts();
    // The credits carry no recent day, so the streak is empty.
    for (const char* text : {"In the flow", "1,259", "241 XP to level 5", "12,340", "0 days",
                             "4 more meetings to earn First conversations", "3 / 6 earned"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(pane.errorLabel(), nullptr);
    saveScreenshot(pane, QStringLiteral("progress-page"));

    // A store whose file cannot be read says so at the foot of the page.
    const QString damaged = xdg.root() + QStringLiteral("/damaged");
    QDir().mkpath(damaged);
    QFile file(damaged + QStringLiteral("/voice-progress.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"credits\": {}}");
    file.close();
    VoiceProgressStore unreadable(damaged);
    VoiceProgressPane failing(unreadable);
    ASSERT_NE(failing.errorLabel(), nullptr);
    EXPECT_EQ(failing.errorLabel()->text(), VoiceProgressStore::openFailedText);
}

namespace {

// A control shows its focus clearly: the look changes by at least 3:1 over as many pixels as
// the control's outline is long.
void expectShowsFocus(QWidget* control, const QImage& focused, const QImage& unfocused)
{
    const FocusShown shown = focusShown(control, focused, unfocused);
    EXPECT_TRUE(shown.clear()) << nameOf(control) << " shows its focus on " << shown.pixels << " pixels of its "
                               << control->width() << "x" << control->height();
}

// Tabs once round the window from the focused control, as a user would: every reachable
// control is visited once, each shows clearly that it has the focus, and the round ends where
// it began.
void walkRound(QWidget& view)
{
    const QList<QWidget*> expected = reachableControls(&view);
    ASSERT_FALSE(expected.isEmpty());
    QWidget* start = QApplication::focusWidget();
    ASSERT_TRUE(expected.contains(start)) << "the focus rests on " << nameOf(start);
    QList<QWidget*> visited{start};
    QWidget* current = start;
    if (expected.size() == 1) {
        // The one control keeps the focus; it still shows it.
        const QImage focused = shownInWindow(current);
        QTest::keyClick(current, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), current);
        current->clearFocus();
        expectShowsFocus(current, focused, shownInWindow(current));
        current->setFocus(Qt::TabFocusReason);
        return;
    }
    QImage focused = shownInWindow(current);
    for (qsizetype step = 0; step < expected.size(); ++step) {
        QTest::keyClick(current, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, current) << nameOf(current) << " keeps Tab";
        expectShowsFocus(current, focused, shownInWindow(current));
        if (next == start)
            break;
        ASSERT_TRUE(expected.contains(next)) << "Tab lands on " << nameOf(next);
        EXPECT_FALSE(visited.contains(next)) << nameOf(next) << " visited twice";
        visited << next;
        current = next;
        focused = shownInWindow(current);
    }
    EXPECT_EQ(QApplication::focusWidget(), start) << "after " << expected.size() << " Tabs the focus is on "
                                                  << nameOf(QApplication::focusWidget());
    for (QWidget* control : expected)
        EXPECT_TRUE(visited.contains(control)) << nameOf(control) << " is never reached";
}

} // namespace

// Setup with the keyboard alone, one row per goal and stage: Tab goes round every control of
// the stage and back, each showing the focus clearly, nothing invisible takes the focus, Space
// on a button that changes its own state (or the stage) leaves the focus on a control of the
// stage, never on "Previous step", and Return or keypad Enter on the primary button goes on.
TEST_F(SetupViewsTest, EveryStageIsUsableWithTheKeyboardAlone)
{
    DarkControlsStyle::applyToApplication(); // as the program draws its controls
    QGuiApplication::styleHints()->setCursorFlashTime(0); // a text box's caret always shows
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-wrong")));
    settings.setSelectedProvider(AIProvider::claude);

    using enum SetupStage;
    struct Row {
        SetupGoal goal;
        SetupStage stage;
        QStringList presses; // pressed with Space in this order
        // What the stage asks is done, so Return on its primary button goes on (the microphone
        // check here hears nothing, and the spoken practice gets no transcript).
        bool returnGoesOn;
    };
    const QStringList microphoneCheck{QStringLiteral("Start microphone test"), QStringLiteral("Stop test"),
                                      QStringLiteral("Nothing moves"), QStringLiteral("Nothing moves")};
    const QStringList recording{QStringLiteral("Record a sentence"), QStringLiteral("Stop and transcribe")};
    const Row rows[] = {
        {SetupGoal::writing, welcome, {}, true},
        {SetupGoal::writing, goal, {}, true},
        {SetupGoal::writing, permissions, {}, true},
        {SetupGoal::writing, provider, {}, true},
        {SetupGoal::writing, shortcut, {}, true},
        {SetupGoal::writing, practice, {QStringLiteral("Try rewrite"), QStringLiteral("Skip practice")}, true},
        {SetupGoal::writing, ready, {}, true},
        {SetupGoal::dictation, welcome, {}, true},
        {SetupGoal::dictation, goal, {}, true},
        {SetupGoal::dictation, permissions, {}, true},
        {SetupGoal::dictation, microphone, microphoneCheck, false},
        {SetupGoal::dictation, transcription, {}, true},
        {SetupGoal::dictation, shortcut, {}, true},
        {SetupGoal::dictation, practice, recording, false},
        {SetupGoal::dictation, ready, {}, true},
        {SetupGoal::meetings, welcome, {}, true},
        {SetupGoal::meetings, goal, {}, true},
        {SetupGoal::meetings, permissions, {}, true},
        {SetupGoal::meetings, microphone, microphoneCheck, false},
        {SetupGoal::meetings, transcription, {}, true},
        {SetupGoal::meetings, shortcut, {}, true},
        {SetupGoal::meetings, practice, recording, false},
        {SetupGoal::meetings, ready, {}, true},
    };

    std::unique_ptr<OnboardingView> view;
    std::optional<SetupGoal> shownGoal;
    int finished = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("stage " + std::to_string(int(row.stage)) + " of goal " + rawValue(row.goal).toStdString());
        if (shownGoal != row.goal) {
            view.reset();
            view = std::make_unique<OnboardingView>(services, false, [&finished] { ++finished; });
            view->resize(OnboardingView::windowSize);
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
            ASSERT_TRUE(waitUntil([&] { return view->model().initializedDefaults(); }));
            shownGoal = row.goal;
            // Setup starts on its first action.
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == &view->primaryButton(); }))
                << "setup starts on " << nameOf(QApplication::focusWidget());
            view->model().setGoal(row.goal);
        }
        while (view->model().stage() != row.stage)
            view->model().nextStage();
        ASSERT_TRUE(waitUntil([&] { return reachableControls(view.get()).contains(QApplication::focusWidget()); }))
            << "the focus is on " << nameOf(QApplication::focusWidget());
        // While its Continue waits, the microphone check starts at its test, not at "Change ↗",
        // which leaves the program.
        if (row.stage == microphone) {
            EXPECT_TRUE(waitUntil([&] {
                return QApplication::focusWidget() == button(view.get(), QStringLiteral("Start microphone test"));
            })) << "the stage starts on " << nameOf(QApplication::focusWidget());
        }

        walkRound(*view);

        for (const QString& text : row.presses) {
            SCOPED_TRACE(text.toStdString());
            if (text == QStringLiteral("Try rewrite")) {
                // Refused after a while, so the button waits disabled first; the refusal offers
                // "Skip practice".
                ScriptedResponse refusal = ScriptedResponse::text(
                    401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
                refusal.headDelay = 800ms;
                server.enqueue(std::move(refusal));
            }
            QAbstractButton* found = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (found = button(view.get(), text)) && found->isEnabled(); }, 15s));
            found->setFocus(Qt::TabFocusReason);
            const SetupStage before = view->model().stage();
            QTest::keyClick(found, Qt::Key_Space);
            const auto settled = [&] {
                QWidget* focus = QApplication::focusWidget();
                if (!reachableControls(view.get()).contains(focus) || focus == &view->backButton())
                    return false;
                return view->model().stage() == before ? view->stageContent()->isAncestorOf(focus) ||
                                                             focus == &view->primaryButton()
                                                       : focus == &view->primaryButton();
            };
            EXPECT_TRUE(waitUntil(settled, 15s)) << "the focus went to " << nameOf(QApplication::focusWidget());
        }
        // Nothing the stage still runs is left to the next one.
        view->audio().cancel();

        // Return, or Enter on the keypad, on the focused primary button goes on as Space does.
        QAbstractButton& primary = view->primaryButton();
        ASSERT_EQ(primary.isEnabled(), row.returnGoesOn) << primary.text().toStdString();
        if (!row.returnGoesOn)
            continue;
        primary.setFocus(Qt::TabFocusReason);
        const SetupStage before = view->model().stage();
        const int finishedBefore = finished;
        const bool keypad = (&row - rows) % 2 == 1;
        QTest::keyClick(&primary, keypad ? Qt::Key_Enter : Qt::Key_Return,
                        keypad ? Qt::KeypadModifier : Qt::NoModifier);
        // The last stage finishes; a skipped practice has already gone on to it.
        EXPECT_TRUE(before == ready ? finished == finishedBefore + 1 : view->model().stage() != before)
            << (keypad ? "Enter" : "Return") << " on " << primary.text().toStdString() << " did nothing";
    }
}

// Every button of setup a keyboard user reaches takes Space, Return and keypad Enter: on every
// stage of every goal (the practice's "Try rewrite", and "Skip practice" its refusal offers),
// in the header and at the foot, and in the provider sheet.
TEST_F(SetupViewsTest, EveryButtonTakesSpaceReturnAndKeypadEnter)
{
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-wrong")));
    settings.setSelectedProvider(AIProvider::claude);
    for (const SetupGoal goal : allCases<SetupGoal>()) {
        SCOPED_TRACE("goal " + rawValue(goal).toStdString());
        OnboardingView view(services, false, [] {});
        view.resize(OnboardingView::windowSize);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
        ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
        view.model().setGoal(goal);
        QList<SetupStage> seen;
        for (int step = 0; step < 16 && !seen.contains(view.model().stage()); ++step) {
            const SetupStage stage = view.model().stage();
            seen << stage;
            SCOPED_TRACE("stage " + std::to_string(int(stage)));
            if (stage == SetupStage::practice && goal == SetupGoal::writing) {
                // A refused key offers "Skip practice", the only way on besides a rewrite.
                server.enqueue(ScriptedResponse::text(
                    401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
                press(&view, QStringLiteral("Try rewrite"));
                ASSERT_TRUE(waitUntil([&] { return button(&view, QStringLiteral("Skip practice")); }, 15s));
                ASSERT_TRUE(waitUntil([&] { return button(&view, QStringLiteral("Try rewrite"))->isEnabled(); }, 15s));
            }
            if (stage == SetupStage::provider) {
                QAbstractButton* manage = button(&view, QStringLiteral("Manage keys and advanced models"));
                ASSERT_NE(manage, nullptr);
                manage->click();
                ASSERT_TRUE(waitUntil([&] { return view.providerSheet() && view.providerSheet()->isVisible(); }));
                QPointer<QDialog> sheet = view.providerSheet();
                ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 30000));
                SCOPED_TRACE("the provider sheet");
                expectEveryButtonTakesTheKeys(sheet);
                sheet->reject();
                ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
                view.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 10000));
            }
            // Return on a stage's choice goes on as its Continue does.
            expectEveryButtonTakesTheKeys(view.stageContent(), [&](QAbstractButton* control) -> QAbstractButton* {
                return qobject_cast<SetupCard*>(control) ? &view.primaryButton() : control;
            });
            view.audio().cancel();
            if (stage == SetupStage::ready)
                break;
            view.model().nextStage();
        }
        EXPECT_TRUE(seen.contains(SetupStage::ready));
        // The header's and the foot's buttons last, since they are cut off too.
        expectEveryButtonTakesTheKeys(&view);
    }
}

// The one Return rule of setup holds in the program's other windows: Space, Return and keypad
// Enter press every button of the Settings pages (the provider page as Settings shows it, with
// its connection test, and the General and Dictation pages), of the readiness page and of a
// dialog.
TEST_F(SetupViewsTest, EveryOtherWindowsButtonsTakeSpaceReturnAndKeypadEnter)
{
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-test")));
    settings.setSelectedProvider(AIProvider::claude);
    const struct {
        const char* name;
        std::function<QWidget*()> make;
    } rows[] = {
        {"Settings: AI Provider", [&] { return new ProviderPane(pages); }},
        {"Settings: General", [&] { return new GeneralPane(pages); }},
        {"Settings: Dictation", [&] { return new DictationPane(pages); }},
        {"the readiness page", [&] { return new SetupReadinessPane(services); }},
        {"a dialog",
         [] {
             return new QMessageBox(QMessageBox::Warning, QStringLiteral("Move to Trash?"),
                                    QStringLiteral("The recording goes to the Trash."),
                                    QMessageBox::Ok | QMessageBox::Cancel);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QWidget> window(row.make());
        window->resize(window->sizeHint().expandedTo(QSize(720, 640)));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
        QApplication::processEvents();
        EXPECT_GT(expectEveryButtonTakesTheKeys(window.get()), 0) << "no button to press";
    }
}

// A stage's cards are one group of choices: one Tab stop at the chosen card, the arrows move
// and choose (a provider without a key takes the focus but is not chosen, and its sheet stays
// shut), and Return on a card goes on as Continue does, never to another provider's sheet.
TEST_F(SetupViewsTest, AStagesCardsAreOneTabStopTheArrowsChooseAndReturnGoesOn)
{
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai")));
    settings.setSelectedProvider(AIProvider::claude);
    OnboardingView view(services, false, [] {});
    ASSERT_NO_FATAL_FAILURE(showAtProviderStage(view));
    const auto card = [&](AIProvider provider) { return qobject_cast<SetupCard*>(button(&view, displayName(provider))); };
    ASSERT_TRUE(waitUntil([&] { return view.model().isProviderReady(AIProvider::openai); }));
    ASSERT_NE(card(AIProvider::claude), nullptr);
    const auto tabStops = [&] {
        QStringList stops;
        for (SetupCard* each : view.stageContent()->findChildren<SetupCard*>()) {
            if ((each->focusPolicy() & Qt::TabFocus) && each->isEnabled())
                stops << each->text();
        }
        return stops;
    };
    EXPECT_EQ(tabStops(), QStringList{displayName(AIProvider::claude)});

    const struct {
        const char* name;
        Qt::Key key;
        AIProvider focused;
        AIProvider chosen;
    } moves[] = {
        {"Down onto a provider with a key", Qt::Key_Down, AIProvider::openai, AIProvider::openai},
        {"Right onto one without", Qt::Key_Right, AIProvider::gemini, AIProvider::openai},
        {"Up back onto one with a key", Qt::Key_Up, AIProvider::openai, AIProvider::openai},
        {"Left onto the first", Qt::Key_Left, AIProvider::claude, AIProvider::claude},
        {"Down and Down onto one without", Qt::Key_Down, AIProvider::openai, AIProvider::openai},
        {"", Qt::Key_Down, AIProvider::gemini, AIProvider::openai},
    };
    card(AIProvider::claude)->setFocus(Qt::TabFocusReason);
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(QApplication::focusWidget(), card(move.focused)) << nameOf(QApplication::focusWidget());
        EXPECT_EQ(settings.selectedProvider(), move.chosen);
        EXPECT_EQ(tabStops(), QStringList{displayName(move.chosen)});
        EXPECT_EQ(view.providerSheet(), nullptr) << "an arrow opened a sheet";
    }

    // Return on a provider without a key opens its key sheet, as Space does, though Continue
    // could go on with the chosen one; the stage stays.
    ASSERT_TRUE(view.primaryButton().isEnabled());
    ASSERT_EQ(QApplication::focusWidget(), card(AIProvider::gemini));
    QTest::keyClick(card(AIProvider::gemini), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view.providerSheet() && view.providerSheet()->isVisible(); }));
    auto* page = view.providerSheet()->findChild<ProviderPane*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(waitUntil([&] { return page->section(AIProvider::gemini).keyField->hasFocus(); }))
        << "the sheet is not at Gemini's key: " << nameOf(QApplication::focusWidget());
    EXPECT_EQ(view.model().stage(), SetupStage::provider);
    EXPECT_EQ(settings.selectedProvider(), AIProvider::openai);
    view.providerSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return !view.providerSheet() || !view.providerSheet()->isVisible(); }));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));

    // Return on the chosen provider, which has a key, goes on as Continue does.
    card(AIProvider::openai)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return card(AIProvider::openai)->hasFocus(); }));
    QTest::keyClick(card(AIProvider::openai), Qt::Key_Return);
    EXPECT_NE(view.model().stage(), SetupStage::provider);
    EXPECT_EQ(settings.selectedProvider(), AIProvider::openai);
}

// What the provider stage's disabled Continue waits for is in view without scrolling, on the
// small screen too (the suite runs again on a 1280 × 720 one), with the window fitted to it as
// the program fits it.
TEST_F(SetupViewsTest, TheProviderStageSaysWhatContinueWaitsForInView)
{
    settings.setSelectedProvider(AIProvider::claude);
    OnboardingView view(services, false, [] {});
    fitWindowToScreen(view, OnboardingView::windowSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
    ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
    view.model().setGoal(SetupGoal::writing);
    while (view.model().stage() != SetupStage::provider)
        view.model().nextStage();
    const QString hint = QStringLiteral("Save an API key for Claude, or choose a provider with a saved key, to continue.");
    QLabel* line = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel* label : view.stageContent()->findChildren<QLabel*>()) {
            if (label->text() == hint && label->isVisibleTo(&view))
                line = label;
        }
        return line != nullptr;
    }));
    EXPECT_FALSE(view.primaryButton().isEnabled());
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QApplication::processEvents();
    const QRect shown(line->mapTo(scroll->viewport(), QPoint()), line->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << "below the fold: " << shown.bottom() << " under " << scroll->viewport()->height();
    const QRect onScreen(line->mapToGlobal(QPoint()), line->size());
    EXPECT_TRUE(view.screen()->availableGeometry().contains(onScreen));
}

// In the provider sheet a key's Save, disabled while the keyring writes, keeps the focus's
// place: pressed twice from the keyboard, the second press closes no sheet ("Done") and opens
// no web page ("Get API Key"), and once the key is saved the focus is back on Save.
TEST_F(SetupViewsTest, TheSheetsSaveKeepsTheFocusPlaceAgainstASecondPress)
{
    QList<QUrl> openedPages;
    pages.openURL = [&openedPages](const QUrl& url) { openedPages << url; };
    settings.setSelectedProvider(AIProvider::claude);
    OnboardingView view(services, false, [] {});
    ASSERT_NO_FATAL_FAILURE(showAtProviderStage(view));
    press(&view, QStringLiteral("Claude"));
    ASSERT_TRUE(waitUntil([&] { return view.providerSheet() && view.providerSheet()->isVisible(); }));
    QPointer<QDialog> sheet = view.providerSheet();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 30000));
    auto* page = sheet->findChild<ProviderPane*>();
    ASSERT_NE(page, nullptr);
    const ProviderPane::ProviderSection& claude = page->section(AIProvider::claude);
    ASSERT_TRUE(waitUntil([&] { return claude.keyField->hasFocus(); }));
    QTest::keyClicks(claude.keyField, QStringLiteral("sk-ant-setup"));

    QSemaphore keyringAnswers;
    secrets->beforeChange = [&keyringAnswers] { keyringAnswers.acquire(); };
    const auto answer = qScopeGuard([&] {
        keyringAnswers.release(8);
        keychain->waitForQueue();
        secrets->beforeChange = nullptr;
    });
    claude.save->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return claude.save->hasFocus(); }));
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
        EXPECT_FALSE(claude.save->isEnabled()) << "the key is written meanwhile";
        EXPECT_TRUE(sheet && sheet->isVisible()) << "a second press closed the sheet";
        if (!sheet)
            return;
        EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget())) << nameOf(QApplication::focusWidget());
        EXPECT_NE(QApplication::focusWidget(), claude.getKey);
    }
    keyringAnswers.release(8); // an update that finds no item is followed by an add
    ASSERT_TRUE(waitUntil([&] { return !page->isWritingKey(); }));
    EXPECT_TRUE(waitUntil([&] { return claude.save->hasFocus(); })) << nameOf(QApplication::focusWidget());
    EXPECT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(openedPages.isEmpty()) << "a second press opened a web page";
}

// "Manage keys" while the stage's choice has no key: the sheet lists that provider, and it is
// the one choice that reads as checked there, as on the stage.
TEST_F(SetupViewsTest, TheSheetShowsTheStagesChoiceChecked)
{
    settings.setSelectedProvider(AIProvider::claude);
    OnboardingView view(services, false, [] {});
    ASSERT_NO_FATAL_FAILURE(showAtProviderStage(view));
    press(&view, QStringLiteral("Manage keys and advanced models"));
    ASSERT_TRUE(waitUntil([&] { return view.providerSheet() && view.providerSheet()->isVisible(); }));
    auto* page = view.providerSheet()->findChild<ProviderPane*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !page->model().isLoadingKeys(); }));
    QApplication::processEvents();
    const auto checkedOn = [](QWidget* root, const auto& controls) {
        QStringList checked;
        for (QWidget* control : controls) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
            if (control->isVisibleTo(root) && node && node->role() == QAccessible::RadioButton && node->state().checked)
                checked << node->text(QAccessible::Name);
        }
        return checked;
    };
    EXPECT_EQ(checkedOn(view.stageContent(), view.stageContent()->findChildren<SetupCard*>()),
              QStringList{displayName(AIProvider::claude)});
    EXPECT_EQ(checkedOn(page, page->findChildren<QAbstractButton*>()), QStringList{QStringLiteral("Use Claude")});
    EXPECT_NE(view.providerSheet()->focusWidget(), page->section(AIProvider::claude).keyField)
        << "the sheet was opened as it is, not at a key field";
}

// The choices of setup read as radio buttons named as they show, the chosen one checked; the
// setup on its own is a window; the shortcut field reads as a button named by what it shows,
// described with every way to record, and pressed by an assistive tool it records.
TEST_F(SetupViewsTest, TheChoicesAndTheShortcutFieldReadWithTheirRolesAndNames)
{
    QStringList goals;
    for (const SetupGoal goal : allCases<SetupGoal>())
        goals << SetupFlow::goalTitle(goal);
    QStringList providers;
    for (const AIProvider provider : allCases<AIProvider>())
        providers << displayName(provider);
    struct Row {
        SetupGoal goal;
        SetupStage stage;
        QStringList names; // empty: whatever the stage offers
    };
    const Row rows[] = {
        {SetupGoal::dictation, SetupStage::goal, goals},
        {SetupGoal::writing, SetupStage::provider, providers},
        {SetupGoal::dictation, SetupStage::transcription, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("stage " + std::to_string(int(row.stage)));
        OnboardingView view(services, false, [] {});
        view.resize(OnboardingView::windowSize);
        view.show();
        view.model().setGoal(row.goal);
        while (view.model().stage() != row.stage)
            view.model().nextStage();
        const QList<SetupCard*> cards = view.stageContent()->findChildren<SetupCard*>();
        ASSERT_GE(cards.size(), 2);
        QStringList names;
        for (SetupCard* card : cards) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(card);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->role(), QAccessible::RadioButton) << card->text().toStdString();
            EXPECT_EQ(bool(node->state().checked), card->isChecked()) << card->text().toStdString();
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
            names << node->text(QAccessible::Name);
        }
        if (!row.names.isEmpty())
            EXPECT_EQ(names, row.names);
        if (row.stage == SetupStage::goal) {
            // Chosen by the assistive tool's press, as by a click: the card reads checked.
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(cards[1]);
            ASSERT_NE(node->actionInterface(), nullptr);
            node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_EQ(view.model().goal(), allCases<SetupGoal>()[1]);
            EXPECT_TRUE(node->state().checked);
        }
    }

    OnboardingView view(services, false, [] {});
    view.resize(OnboardingView::windowSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
    // On its own, the setup is a window to assistive tools.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Guided setup"));
    view.model().setGoal(SetupGoal::dictation);
    while (view.model().stage() != SetupStage::shortcut)
        view.model().nextStage();
    auto* field = view.stageContent()->findChild<HotkeyField*>();
    ASSERT_NE(field, nullptr);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Ctrl+Alt+Space"));
    const QString description = node->text(QAccessible::Description);
    for (const char* way : {"Space", "Return", "click", "Escape"})
        EXPECT_TRUE(description.contains(QLatin1String(way))) << description.toStdString() << " says nothing of " << way;
    const QList<std::pair<const char*, std::function<void()>>> starts{
        {"Space", [&] {
             field->setFocus(Qt::TabFocusReason);
             QTest::keyClick(field, Qt::Key_Space);
         }},
        {"Return", [&] {
             field->setFocus(Qt::TabFocusReason);
             QTest::keyClick(field, Qt::Key_Return);
         }},
        {"the assistive tool's press", [&] {
             ASSERT_NE(node->actionInterface(), nullptr);
             node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    for (const auto& [way, start] : starts) {
        SCOPED_TRACE(way);
        start();
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Press shortcut…"));
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_FALSE(field->hasFocus());
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Ctrl+Alt+Space"));
    }
}

namespace {

class SetupTabWalk : public SetupViewsTest, public ::testing::WithParamInterface<bool> {
protected:
    DesktopTheme theme{GetParam()};
};

// Tab round every stage of setup and its "AI providers" sheet, under a light desktop theme and
// a dark one: every stop shows its focus and reads by a name, and the sheet's scroll area, which
// holds its controls, is no stop of its own.
TEST_P(SetupTabWalk, EveryStopOfEveryStageAndTheSheetShowsItsFocusAndHasAName)
{
    QGuiApplication::styleHints()->setCursorFlashTime(0); // a text box's caret always shows
    settings.setSelectedProvider(AIProvider::claude);
    const auto walk = [] {
        const TabPass pass = walkTabStops();
        for (const std::string& failure : stopsThatFail(pass))
            ADD_FAILURE() << failure;
        for (const TabStop& stop : pass.stops) {
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop.widget.data()), nullptr)
                << stop.described << " holds controls and takes the focus itself";
        }
    };
    for (const SetupGoal goal : {SetupGoal::writing, SetupGoal::meetings}) {
        OnboardingView view(services, false, [] {});
        view.resize(OnboardingView::windowSize);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
        ASSERT_TRUE(waitUntil([&] { return view.model().initializedDefaults(); }));
        view.model().setGoal(goal);
        QList<SetupStage> seen;
        while (!seen.contains(view.model().stage())) {
            const SetupStage stage = view.model().stage();
            seen << stage;
            SCOPED_TRACE("stage " + std::to_string(int(stage)) + " of goal " + rawValue(goal).toStdString());
            ASSERT_TRUE(waitUntil([&] { return reachableControls(&view).contains(QApplication::focusWidget()); }))
                << "the focus is on " << nameOf(QApplication::focusWidget());
            walk();
            view.audio().cancel();
            if (stage == SetupStage::ready)
                break;
            view.model().nextStage();
        }
    }

    SCOPED_TRACE("the AI providers sheet");
    OnboardingView view(services, false, [] {});
    ASSERT_NO_FATAL_FAILURE(showAtProviderStage(view));
    press(&view, QStringLiteral("Manage keys and advanced models"));
    ASSERT_TRUE(waitUntil([&] { return view.providerSheet() && view.providerSheet()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.providerSheet(), 30000));
    auto* page = view.providerSheet()->findChild<ProviderPane*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !page->model().isLoadingKeys(); }));
    ASSERT_TRUE(waitUntil([&] { return view.providerSheet()->isAncestorOf(QApplication::focusWidget()); }));
    walk();
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, SetupTabWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dark" : "Light");
                         });

} // namespace
