#include "app/capture/DesktopTextCaptureLayers.h"
#include "app/cloud/CloudLibraryPane.h"
#include "app/capture/RecognizerFileTranscriber.h"
#include "app/assistant/RecognizerScreenshotTextSource.h"
#include "app/assistant/ScreenCaptureService.h"
#include "app/capture/TextCaptureService.h"
#include "app/shell/MeetingChatSlot.h"
#include "app/shell/AboutPane.h"
#include "app/shell/AppDelegate.h"
#include "app/dictation/DictationShellBinding.h"
#include "app/dictation/FloatingRecordingPanel.h"
#include "app/dictation/RecordingThemePicker.h"
#include "app/shell/DictationStatusPresenter.h"
#include "app/shell/AppIconController.h"
#include "app/library/AudioImportDialog.h"
#include "app/library/EntryDetailColumn.h"
#include "app/library/LibraryAudioPlayerView.h"
#include "app/ui/AccessiblePopups.h"
#include "app/ui/FocusedButtonKeys.h"
#include "app/ui/MenuClosing.h"
#include "app/library/LibraryView.h"
#include "app/shell/MeetingNotesSlot.h"
#include "app/meetings/DesktopMeetingNotifier.h"
#include "app/meetings/MeetingCoordinator.h"
#include "app/meetings/MeetingDetectionService.h"
#include "app/meetings/MeetingDetectionSettings.h"
#include "app/assistant/AssistantPresenter.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/hotkeys/HotkeyShellBinding.h"
#include "app/shell/MeetingStatusPill.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "app/assistant/ScreenshotAssistantPresenter.h"
#include "app/ui/AppResources.h"
#include "app/assistant/AssistantPanelViewFactory.h"
#include "app/shell/PlatformBackends.h"
#include "app/shell/SettingsShellBinding.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/SuperKeyName.h"
#include "app/ui/DarkControlsStyle.h"
#include "app/settings/ProviderKeyRequests.h"
#include "app/settings/ProviderPane.h"
#include "app/settings/QuickActionsPane.h"
#include "app/settings/SettingsPaneContent.h"
#include "app/setup/OnboardingView.h"
#include "app/setup/SetupReadinessPane.h"
#include "app/setup/VoiceProgressCard.h"
#include "app/setup/VoiceProgressPane.h"
#include "app/shell/AppIconPicker.h"
#include "app/shell/LaunchAtLoginService.h"
#include "core/common/AppInfo.h"
#include "core/common/Logging.h"
#include "core/ai/AIServiceManager.h"
#include "core/cloud/CloudLibraryController.h"
#include "core/cloud/CloudSessionStore.h"
#include "core/common/NotificationCenter.h"
#include "core/library/AudioListRepair.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/MeetingProbes.h"
#include "core/settings/KeychainService.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/RememberedDatePatterns.h"
#include "core/settings/UserDefaults.h"
#include "platform/accessibility/AtspiAccessibilityBus.h"
#include "platform/audio/PulseAudioDeviceMonitor.h"
#include "platform/audio/PulseAudioProcessList.h"
#include "platform/audio/PulseAudioPlayback.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/desktop/GnomeMotionPreference.h"
#include "platform/frontapp/X11WindowList.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "platform/loginitem/AutostartLoginItem.h"
#include "platform/logging/LogMessageHandler.h"
#include "platform/session/DisplayConnectionLoss.h"
#include "platform/session/TerminationSignals.h"
#include "platform/session/XsmpSessionClient.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // Answered before the GUI starts so that it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrelink %s\n", qPrintable(kestrelink::applicationVersion()));
            return 0;
        }
    }

    kestrelink::platform::LogMessageHandler::install();
    kestrelink::listPopupsInAccessibilityTree();
    // The program is the session manager's client itself: Qt's client would tell a logout
    // from a save of the session by nothing, and must not register the process a second time.
    const QByteArray sessionManager = kestrelink::platform::XsmpSessionClient::hideFromToolkit();
    QApplication app(argc, argv);
    kestrelink::platform::XsmpSessionClient::giveBack(sessionManager);
    QApplication::setApplicationName(QStringLiteral("Kestrelink"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrelink.com"));
    QApplication::setApplicationVersion(kestrelink::applicationVersion());
    QApplication::setDesktopFileName(QStringLiteral("kestrelink"));
    // A tray application has no main window: closing the last one must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    kestrelink::SuperKeyName superKeyName;
    QCoreApplication::installTranslator(&superKeyName);
    kestrelink::DarkControlsStyle::applyToApplication();
    kestrelink::closeMenusWhenItemsRun();
    kestrelink::pressFocusedButtonsOnEnter();
    kestrelink::initAppResources();
    kestrelink::installPlatformBackends();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kestrelink.svg")));

    // A second launch hands over to the running one and ends.
    kestrelink::SingleInstance instance;
    if (instance.claim() == kestrelink::SingleInstance::Claim::secondary) {
        qCInfo(kestrelink::Logger::app(), "Already running; asking it to open the library");
        return instance.askPrimaryToReopen() ? 0 : 1;
    }

    // Termination requests go through the quit guard from here on.
    kestrelink::platform::TerminationSignals termination;

    using namespace kestrelink;
    SettingsShellBinding settings(SettingsManager::shared(), UserDefaults::standard(),
                                  NotificationCenter::shared());
    SettingsShortcutStore shortcutStore(SettingsManager::shared(), NotificationCenter::shared());
    HotkeyService hotkeyService(shortcutStore, std::make_unique<platform::X11HotKeyRegistrar>());
    HotkeyShellBinding hotkeys(hotkeyService);
    platform::AtspiAccessibilityBus accessibilityBus;
    auto motion = std::make_shared<platform::GnomeMotionPreference>();

    // The writing assistant's collaborators, kept for the whole run.
    DesktopTextCaptureLayers textCaptureLayers;
    TextCaptureService textCapture(textCaptureLayers.layers());
    NotchPanelController notchPanel;
    ScreenCaptureService screenCapture;
    AIServiceManager aiService;
    std::unique_ptr<AssistantPresenter> assistant;
    std::unique_ptr<ScreenshotAssistantPresenter> screenshotAssistant;

    ShellServices services;
    services.settings = &settings;
    services.keyLabels = HotkeyShellBinding::keyLabels();
    services.hotkeys = &hotkeys;
    services.preloadKeys = [] { KeychainService::shared().preloadKeys(); };
    services.accessibilityBus = &accessibilityBus;
    services.toggleAssistant = [&assistant] {
        if (assistant)
            assistant->toggleAssistant();
    };
    services.toggleScreenshotAssistant = [&screenshotAssistant] {
        if (screenshotAssistant)
            screenshotAssistant->toggleScreenshotAssistant();
    };
    services.closeTransientNotchSurface = [&assistant] {
        if (assistant)
            assistant->closeAssistantSurface();
    };
    // Dictation: the controller is made when the shell first asks for it (which also sweeps
    // stale temporary recordings) and lives as long as the delegate. Its status shows in the
    // notch panel or in the floating panel, by the recording theme.
    DirectDictationController* dictation = nullptr;
    FloatingRecordingPanel::Environment floatingEnvironment = FloatingRecordingPanel::desktopEnvironment();
    floatingEnvironment.motion = motion;
    floatingEnvironment.stopShortcut = [] { return DictationStatusPresenter::stopShortcutLabel(SettingsManager::shared()); };
    FloatingRecordingPanel floatingRecordingPanel(floatingEnvironment);
    NotchPanelDictationSurface notchDictationSurface(notchPanel);
    FloatingPanelDictationSurface floatingDictationSurface(floatingRecordingPanel);
    std::unique_ptr<DictationStatusPresenter> dictationStatus;
    services.makeDictationController = [&] {
        auto binding = makeDesktopDictation(aiService, textCapture, textCaptureLayers.frontApplications());
        dictation = &binding->controller();
        dictationStatus = std::make_unique<DictationStatusPresenter>(DictationStatusPresenter::Dependencies{
            *dictation, notchDictationSurface, floatingDictationSurface, SettingsManager::shared(),
            NotificationCenter::shared(), [] { return NotchScreenMetrics::underMouse(); }, motion,
            [&assistant] {
                if (assistant)
                    assistant->cancelPendingAssistantPresentation();
            }});
        return binding;
    };
    AppDelegate* shell = nullptr;
    services.toggleDirectDictation = [&shell, &dictationStatus] {
        if (shell && shell->directDictationController() && dictationStatus)
            dictationStatus->toggleDirectDictation();
    };
    // Meeting detection: who records, from the sound server's streams, and the meeting's
    // title from the desktop's windows; offers go to the desktop's notifications or the banner.
    platform::PulseAudioProcessList meetingAudioProcesses;
    platform::X11WindowList meetingWindows;
    MeetingProbes meetingProbes(meetingAudioProcesses, &meetingWindows);
    DesktopMeetingNotifier meetingNotifier;
    MeetingDetectionService meetingDetection(UserDefaults::standard(), meetingProbes, meetingNotifier);
    services.meetingDetector = &meetingDetection;

    // Meeting recording: the coordinator over the library, recording from the sound server,
    // linked to the meeting detection found.
    services.makeMeetingCoordinator = [&meetingProbes]() -> std::unique_ptr<ShellMeeting> {
        auto coordinator = std::make_unique<MeetingCoordinator>(LibraryStore::shared(),
                                                                std::make_unique<platform::PulseMeetingRecorder>());
        coordinator->setProbes(&meetingProbes);
        return coordinator;
    };

    // Settings pages: what the General, AI Provider and Dictation pages are built with.
    platform::AutostartLoginItem loginItem;
    LaunchAtLoginService launchAtLogin(loginItem);
    // What needs a key leads to the AI Provider page at the selected provider's key field.
    ProviderKeyRequests providerKeyRequests;
    SettingsPageServices settingsPages;
    settingsPages.keyRequests = &providerKeyRequests;
    settingsPages.settings = &SettingsManager::shared();
    settingsPages.defaults = &UserDefaults::standard();
    settingsPages.shortcuts = &shortcutStore;
    settingsPages.hotkeys = &hotkeyService;
    settingsPages.keychain = &KeychainService::shared();
    settingsPages.ai = &aiService;
    settingsPages.motion = motion;
    settingsPages.isAccessibilityTrusted = [&accessibilityBus] { return accessibilityBus.isTrusted(); };
    settingsPages.launchAtLogin = &launchAtLogin;
    settingsPages.makeMeetingDetectionSettings = [&meetingDetection] {
        return new MeetingDetectionSettings(meetingDetection);
    };
    // The Dictation page's recording bar: the theme picker.
    settingsPages.makeRecordingThemePicker = [motion] { return new RecordingThemePicker(SettingsManager::shared(), motion); };

    // Cloud library: the controller comes into being at launch and lives for the whole run;
    // the library window shows its page and the backed-up badge of the entries.
    CloudSessionStore cloudSessions(std::make_unique<platform::LibsecretSecretStore>());
    std::unique_ptr<CloudLibraryController> cloudLibrary;
    services.startCloudLibrary = [&cloudLibrary, &cloudSessions] {
        if (!cloudLibrary)
            cloudLibrary = std::make_unique<CloudLibraryController>(CloudLibraryController::Dependencies{
                &LibraryStore::shared(), &cloudSessions, &UserDefaults::standard()});
    };

    // The sound server is first asked about its devices when a window that shows them is made;
    // its answer arrives with `changed`, so a slow server never holds that window up.
    std::unique_ptr<platform::PulseAudioDeviceMonitor> audioDevices;
    const auto soundDevices = [&audioDevices] {
        if (!audioDevices)
            audioDevices = std::make_unique<platform::PulseAudioDeviceMonitor>(
                platform::PulseAudioDeviceMonitor::Options{.firstAnswerTimeout = std::chrono::milliseconds::zero()});
        return audioDevices.get();
    };
    AppDelegate* libraryOwner = nullptr;

    // Guided setup and voice progress: the setup window, the readiness and progress pages, and
    // the library's progress card. The setup's provider sheet is the AI Provider page.
    SetupServices setup;
    setup.settings = &SettingsManager::shared();
    setup.defaults = &UserDefaults::standard();
    setup.keychain = &KeychainService::shared();
    setup.ai = &aiService;
    setup.shortcuts = &shortcutStore;
    setup.hotkeys = &hotkeyService;
    setup.motion = motion;
    setup.isAccessibilityTrusted = settingsPages.isAccessibilityTrusted;
    setup.appIcon = [&libraryOwner] {
        return libraryOwner ? AppIconController::iconFor(libraryOwner->appIconController().style()) : QIcon();
    };
    const auto setupWith = [&setup, &settingsPages, soundDevices] {
        SetupServices services = setup;
        services.audioDevices = soundDevices();
        SettingsPageServices pages = settingsPages;
        pages.audioDevices = services.audioDevices;
        services.makeProviderPage = [pages](std::optional<AIProvider> keyToEnter, std::function<void()> writingChanged) {
            auto* pane = new ProviderPane(pages);
            if (keyToEnter)
                pane->showKeyEntry(*keyToEnter);
            QObject::connect(pane, &ProviderPane::keyWritingChanged, pane, std::move(writingChanged));
            return ProviderSheetPage{pane, [pane] { return pane->isWritingKey(); },
                                     [pane](AIProvider provider) { pane->model().addProvider(provider); }};
        };
        return services;
    };
    services.makeOnboardingWindow = [setupWith](std::function<void()> onComplete) -> QWidget* {
        return new OnboardingView(setupWith(), false, std::move(onComplete));
    };

    // The library window, with the pages and parts of other features as they land.
    platform::PulseAudioPlaybackEngine playbackEngine;
    RememberedDatePatterns datePatterns(UserDefaults::standard());
    services.makeLibraryWindow = [&libraryOwner, soundDevices, setupWith, &settingsPages, &cloudLibrary, &textCaptureLayers,
                                  &playbackEngine, &aiService, &datePatterns](const LibraryWindowContext& context) -> QWidget* {
        AppIconController& appIcon = libraryOwner->appIconController();
        UpdateService* updates = &libraryOwner->updateService();
        LibraryViewDependencies library;
        library.store = &LibraryStore::shared();
        library.navigation = context.navigation;
        library.meeting = context.meeting;
        library.openSettings = context.openSettings;
        library.startDictation = context.startDictation;
        library.audioDevices = soundDevices();
        library.brandIcon = AppIconController::iconFor(appIcon.style());
        SettingsPageServices pages = settingsPages;
        pages.audioDevices = soundDevices();
        pages.makeAppIconPicker = [&appIcon] { return new AppIconPicker(appIcon); };
        pages.otherPages[SettingsPane::about] = [&appIcon, updates](auto) { return new AboutPane(&appIcon, updates); };
        // Guided setup and voice progress.
        pages.otherPages[SettingsPane::readiness] = [setup = setupWith()](auto) { return new SetupReadinessPane(setup); };
        pages.otherPages[SettingsPane::progress] = [](auto) {
            return new VoiceProgressPane(LibraryStore::shared().voiceProgress());
        };
        library.slots.makeVoiceProgressCard = [](std::function<void()> open) {
            return new VoiceProgressCard(LibraryStore::shared().voiceProgress(), std::move(open));
        };
        CloudLibraryController* cloud = cloudLibrary.get();
        if (cloud) {
            library.slots.isBackedUp = [cloud](const LibraryEntrySummary& entry) { return cloud->isBackedUp(entry.id); };
            pages.otherPages[SettingsPane::cloudLibrary] = [cloud](std::function<void(const QUuid&)> onReview) {
                return new CloudLibraryPane(*cloud, std::move(onReview));
            };
        }
        LibraryNavigation* navigation = context.navigation;
        library.slots.settingsPages = SettingsPaneContent::pageMakers(
            pages, [navigation](const QUuid& id) { navigation->setRequestedDictationID(id); });
        // Quick actions: the library's own section shows the same page as the settings.
        library.slots.makeQuickActionsPane = [pages] { return new QuickActionsPane(pages); };
        // Audio import: the new meeting ends up selected in the window that asked for it.
        auto importingView = std::make_shared<QPointer<LibraryView>>();
        library.slots.importAudio = [importingView](QWidget* window) {
            if (LibraryView* view = *importingView)
                AudioImportDialog::run(window, LibraryStore::shared(), &view->state(),
                                       [view = *importingView](const QString& message) {
                                           if (view)
                                               view->reportError(message);
                                       });
        };
        // The selected entry's detail; notes, chat and the player fill its slots as they land.
        library.slots.makeDetailColumn = [&textCaptureLayers, &playbackEngine, &aiService, navigation,
                                          keyRequests = pages.keyRequests](const LibraryDetailContext& detail) -> QWidget* {
            const auto openProviderSettings = [navigation, keyRequests] {
                keyRequests->request(SettingsManager::shared().selectedProvider());
                navigation->setSettingsPane(SettingsPane::provider);
                navigation->setShowingSettings(true);
            };
            EntryDetailDependencies dependencies;
            dependencies.clipboard = &textCaptureLayers.clipboard();
            dependencies.settings = &SettingsManager::shared();
            // Meeting chat: one controller per window, answering from the AI layer.
            dependencies.slots.makeChat = [&textCaptureLayers, &aiService, openProviderSettings](LibraryStore& store,
                                                                                                 QObject* owner) {
                return meetingChatSlot(store, owner, aiService, SettingsManager::shared(), &textCaptureLayers.clipboard(),
                                       openProviderSettings);
            };
            // Meeting notes: the Notes tab's workspace and the notes "Copy text" copies.
            dependencies.slots.notes = meetingNotesSlot(nullptr, nullptr, openProviderSettings);
            // The entry's audio files, played together through the sound server.
            dependencies.slots.makePlayer = [&playbackEngine](const EntryPlayerContext& player) -> QWidget* {
                return new LibraryAudioPlayerView(player.sources, *player.state, playbackEngine);
            };
            return new EntryDetailColumn(detail, std::move(dependencies));
        };
        LibraryView::Options options;
        options.list.datePatterns = &datePatterns;
        auto* view = new LibraryView(std::move(library), std::move(options));
        *importingView = view;
        if (cloud)
            QObject::connect(cloud, &CloudLibraryController::backupMarksChanged, view, &LibraryView::refreshBackupMarks);
        QObject::connect(&appIcon, &AppIconController::styleChanged, view,
                         [view](AppIconStyle style) { view->setBrandIcon(AppIconController::iconFor(style)); });
        return view;
    };

    AppDelegate delegate(std::move(services));
    libraryOwner = &delegate;
    const QPointer<AppDelegate> weakDelegate(&delegate);
    shell = &delegate;
    AssistantPresenter::Hooks assistantHooks;
    assistantHooks.hasCompletedOnboarding = [] { return SettingsManager::shared().hasCompletedOnboarding(); };
    assistantHooks.showOnboardingWindow = [weakDelegate] {
        if (weakDelegate)
            weakDelegate->showOnboardingWindow();
    };
    assistantHooks.isDictationIdle = [weakDelegate] {
        ShellDictation* dictation = weakDelegate ? weakDelegate->directDictationController() : nullptr;
        return !dictation || dictation->state() == DictationMenuState::idle;
    };
    // The assistant's settings are its provider's: the key its errors ask for, its models.
    assistantHooks.openSettings = [weakDelegate, &providerKeyRequests] {
        if (!weakDelegate)
            return;
        // Before setup is done the setup window opens instead, and its provider stage asks
        // for the key itself.
        if (SettingsManager::shared().hasCompletedOnboarding())
            providerKeyRequests.request(SettingsManager::shared().selectedProvider());
        weakDelegate->openSettingsPage(SettingsPane::provider);
    };
    assistantHooks.modelChoice = [] {
        const SettingsManager& settings = SettingsManager::shared();
        return AssistantModelChoice{settings.selectedProvider(), settings.assistantModel()};
    };
    assistantHooks.prewarm = [&aiService](AIProvider provider) { aiService.prewarm(provider); };
    assistantHooks.notchGeometry = [] { return NotchScreenMetrics::underMouse(); };
    assistantHooks.screenshotTextSource = [](const CapturedScreenshot& screenshot) {
        return std::make_shared<RecognizerScreenshotTextSource>(screenshot.cgImage);
    };
    // API keys: the panel outlives the keyring's unlock prompt.
    assistantHooks.keyringPrompts = KeychainService::shared().promptSignals();
    assistant = std::make_unique<AssistantPresenter>(
        AssistantPresenter::Dependencies{textCapture, textCaptureLayers.frontApplications(),
                                         textCaptureLayers.accessibility(), notchPanel, aiService,
                                         aiService, std::make_shared<RecognizerFileTranscriber>(),
                                         LibraryStore::shared(),
                                         AssistantPanelViewFactory::make(SettingsManager::shared())},
        assistantHooks);
    ScreenshotAssistantPresenter::Hooks screenshotHooks;
    screenshotHooks.hasCompletedOnboarding = assistantHooks.hasCompletedOnboarding;
    screenshotHooks.showOnboardingWindow = assistantHooks.showOnboardingWindow;
    screenshotHooks.isDictationIdle = assistantHooks.isDictationIdle;
    screenshotAssistant = std::make_unique<ScreenshotAssistantPresenter>(
        ScreenshotAssistantPresenter::Dependencies{*assistant, screenCapture, textCapture,
                                                   textCaptureLayers.accessibility(), notchPanel},
        screenshotHooks);

    delegate.meetingStatusPill().reduceMotion = [motion] { return motion->reducesMotion(); };
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     &AppDelegate::reopen);
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested,
                     &delegate, [&delegate](int) { delegate.forceQuit(); });
    // A session manager asks for data at saves of the session and at logouts that may be
    // cancelled: the program saves (at a logout, its meeting too) and stays. At a logout it
    // answers once the library's index holds what it saved, so that the session's real end,
    // which ends the program as a termination does, finds nothing left to write. An index
    // that already holds every change of the run is left as it is: a large library takes a
    // second to write, and the desktop waits for the answer.
    platform::XsmpSessionClient session(
        sessionManager,
        {.save =
             [&delegate](bool logout, std::function<void()> done) {
                 if (!logout) {
                     delegate.commitData(false, std::move(done));
                     return;
                 }
                 delegate.commitData(true, [done = std::move(done)] {
                     LibraryStore& store = LibraryStore::shared();
                     if (store.isReadOnly() || !store.hasUnwrittenChanges())
                         done();
                     else
                         store.commitEdits([done](bool) { done(); });
                 });
             },
         .end = [&delegate] { delegate.forceQuit(); }});
    // The end of the run, in this order whatever was connected first: the delegate saves what
    // is running (a meeting's stop commits its entry), then the library writes what is still
    // unwritten, if anything, and waits for every write.
    // The library's store is never destroyed, so nothing else would wait for them.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
        delegate.applicationWillTerminate();
        LibraryStore::shared().finishWrites();
    });

    // The X server going away ends the process from inside the toolkit, with no event loop
    // left: the end of the run happens then, as when the loop ends, before the process goes.
    platform::DisplayConnectionLoss::install([] {
        platform::DisplayConnectionLoss::runEndOfRun();
        LibraryStore::shared().finishWrites();
    });

    // Recordings that an earlier run saved without their audio listed get it back.
    AudioListRepair::repairInBackground(LibraryStore::shared());
    delegate.applicationDidFinishLaunching();
    const int exitCode = app.exec();
    // And once more after the handlers connected elsewhere: the store writes and waits for
    // any commit made after its first wait at once.
    LibraryStore::shared().finishWrites();
    return exitCode;
}
