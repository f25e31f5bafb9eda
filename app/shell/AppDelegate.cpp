/*
 * Ties the shell together: it wires the meeting, dictation, detector and shortcut services to one
 * another at launch, and turns menu choices, shortcuts and window events into calls on them. State
 * changes come back through callbacks that rebuild the tray menu, tint the icon and move windows.
 * The library and setup windows are made on first use, and whether either is visible decides the
 * activation policy. Services may be absent; the matching feature is then logged or skipped. Each
 * way of quitting ends dictation once and gives a running meeting the chance to be saved.
 */
#include "app/shell/AppDelegate.h"

#include "app/dictation/RecordingHudParts.h"
#include "app/shell/AccessibilityRecoveryRunner.h"
#include "app/shell/AppIconController.h"
#include "app/shell/MeetingPillWindow.h"
#include "app/shell/MeetingStatusPill.h"
#include "app/shell/StatusItem.h"
#include "app/setup/OnboardingView.h"
#include "app/shell/UpdateService.h"
#include "app/ui/NativeWindowRelease.h"
#include "app/ui/ScreenFit.h"
#include "core/common/FreedMemory.h"
#include "core/common/Logging.h"
#include "core/library/LibraryNavigation.h"
#include "core/shell/ShellSettings.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

namespace kestrelink {

AppDelegate::AppDelegate(ShellServices services, QObject* parent)
    : AppDelegate(std::move(services), Timings{}, parent)
{
}

AppDelegate::AppDelegate(ShellServices services, Timings timings, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_timings(timings)
    , m_appIcon(std::make_unique<AppIconController>(m_services.settings))
    , m_updateService(std::make_unique<UpdateService>())
    , m_meetingStatusPill(std::make_unique<MeetingStatusPill>())
    , m_libraryNavigation(std::make_unique<LibraryNavigation>())
{
    // The ordinary and the forced quit both end in this call, so replacing it changes how the
    // application leaves in both cases.
    exitApplication = [] { QCoreApplication::quit(); };

    QPointer<AppDelegate> self(this);
    // The three commands are made once and added to both windows, so their shortcuts work in
    // whichever of the two is active.
    m_openAssistantCommand = new QAction(QStringLiteral("Open Assistant"), this);
    connect(m_openAssistantCommand, &QAction::triggered, this, &AppDelegate::toggleAssistant);
    m_settingsCommand = new QAction(QStringLiteral("Settings…"), this);
    m_settingsCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settingsCommand, &QAction::triggered, this, &AppDelegate::openSettings);
    m_hideCommand = new QAction(QStringLiteral("Hide to Menu Bar"), this);
    m_hideCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_hideCommand, &QAction::triggered, this, &AppDelegate::hideToMenuBar);
}

AppDelegate::~AppDelegate()
{
    // The windows go first, while the navigation and the coordinator handed to the library window
    // still exist; members are destroyed only after this body.
    delete m_libraryWindow;
    delete m_onboardingWindow;
}

QString AppDelegate::libraryFrameName()
{
    return QStringLiteral("KestrelinkLibrary");
}

void AppDelegate::logUnavailable(const char* what)
{
    qCInfo(Logger::app(), "%s is not available", what);
}

bool AppDelegate::hasCompletedOnboarding() const
{
    // Without settings the setup counts as not done, so launch leads to the setup window rather
    // than the library.
    return m_services.settings && m_services.settings->hasCompletedOnboarding();
}

ShellMeeting* AppDelegate::meetingCoordinator()
{
    // Made on the first call and kept. A factory that is absent or returns null leaves the member
    // null, so callers must test the result, and the next call tries again.
    if (!m_meetingCoordinator && m_services.makeMeetingCoordinator)
        m_meetingCoordinator = m_services.makeMeetingCoordinator();
    return m_meetingCoordinator.get();
}

ShellDictation* AppDelegate::directDictationController()
{
    if (!m_directDictationController && m_services.makeDictationController)
        m_directDictationController = m_services.makeDictationController();
    return m_directDictationController.get();
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_appIcon->applyCurrentIcon();

    QPointer<AppDelegate> self(this);
    if (ShellMeeting* meeting = meetingCoordinator()) {
        // Asked at the moment of a start, not now. Only a dictation that is recording blocks a
        // meeting; one that is still transcribing does not, and neither does a missing dictation
        // service.
        meeting->setCanStart([self] {
            if (!self)
                return false;
            ShellDictation* dictation = self->directDictationController();
            return !dictation || dictation->state() != DictationMenuState::recording;
        });
        meeting->setOnRecordingChanged([self] {
            if (self)
                self->updateMeetingStatus();
        });
    } else {
        logUnavailable("Meeting recording");
    }

    if (ShellMeetingDetector* detector = m_services.meetingDetector) {
        detector->setIsBusy([self] {
            // Once the delegate is gone the detector is told it is busy, which is the answer that
            // keeps it from starting a recording nobody would handle.
            if (!self)
                return true;
            if (ShellMeeting* meeting = self->meetingCoordinator()) {
                if (meeting->recordingID() || meeting->isStarting())
                    return true;
            }
            ShellDictation* dictation = self->directDictationController();
            return dictation && dictation->state() == DictationMenuState::recording;
        });
        detector->setOnStart([self](const QVariant& detected) {
            if (!self)
                return;
            ShellMeeting* meeting = self->meetingCoordinator();
            if (!meeting)
                return;
            meeting->start(true, detected, [self] {
                // A failed start leaves its message with the coordinator; the library shows it.
                if (self && self->m_meetingCoordinator && self->m_meetingCoordinator->error())
                    self->openLibrary();
            });
        });
        // The detector's poll also serves as the clock for noticing that a meeting has ended.
        detector->setOnPoll([self] {
            if (self && self->meetingCoordinator())
                self->meetingCoordinator()->checkMeetingEnd();
        });
        // Started last, so that its first poll already finds all three callbacks in place.
        detector->start();
    } else {
        logUnavailable("Meeting detection");
    }

    if (m_services.startCloudLibrary)
        m_services.startCloudLibrary();
    else
        logUnavailable("Cloud library");

    // The meeting callbacks are set before the tray item exists. A change reported in between
    // still reaches the pill, because updateMeetingStatus and the menu refresh test m_statusItem
    // first.
    setUpStatusItem();
    startHotkeyServices();

    if (m_services.preloadKeys)
        m_services.preloadKeys();
    else
        logUnavailable("The key store");

    if (m_services.settings) {
        m_services.settings->observeMenuShortcutChanges([self] {
            if (self)
                self->refreshMenuForHotkeyChange();
        });
    } else {
        logUnavailable("Settings");
    }

    // The settings double as the store for the recovery flags, so both services are needed; with
    // either one missing the recovery is skipped.
    if (m_services.accessibilityBus && m_services.settings) {
        m_recovery = std::make_unique<AccessibilityRecoveryRunner>(
            *m_services.accessibilityBus, *m_services.settings,
            AccessibilityRecoveryRunner::currentBuildIdentity());
        m_recovery->start();
    }

    if (hasCompletedOnboarding())
        openLibrary();
    else
        showOnboardingWindow();

    QTimer::singleShot(m_timings.backgroundUpdateCheckDelay, this, [self] {
        if (self)
            self->m_updateService->checkInBackground();
    });
}

void AppDelegate::setUpStatusItem()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCWarning(Logger::app(), "No system tray yet; the status item shows once one appears");
    m_statusItem = std::make_unique<StatusItem>(m_meetingStatusPill.get());
    QPointer<AppDelegate> self(this);
    m_meetingStatusPill->elapsed = [self] {
        // Reads the member rather than meetingCoordinator(), so that asking for the time never
        // creates a coordinator.
        if (!self || !self->m_meetingCoordinator)
            return 0.0;
        return self->m_meetingCoordinator->elapsedSeconds();
    };
    // A tray icon is a fixed square: the width the pill asks for has no item to resize. The
    // pill on the screen takes its width from the pill itself.
    m_meetingStatusPill->onWidthChange = [](double) {};
    // updateMeetingStatus tests only m_statusItem before it uses this window, so the two must be
    // created together. The window refers to the pill, which the delegate owns.
    m_meetingPillWindow = std::make_unique<MeetingPillWindow>(*m_meetingStatusPill);
    connect(m_meetingPillWindow.get(), &MeetingPillWindow::clicked, this, &AppDelegate::openLibrary);
    m_statusItem->setAccessibilityLabel(QStringLiteral("Kestrelink"));
    m_statusItem->setEntries(statusMenuModel());
    connect(m_statusItem.get(), &StatusItem::actionChosen, this, &AppDelegate::handleMenuAction);
    m_statusItem->show();
}

void AppDelegate::startHotkeyServices()
{
    QPointer<AppDelegate> self(this);
    if (ShellDictation* dictation = directDictationController()) {
        dictation->setOnStateChanged([self](DictationMenuState state) {
            if (self)
                self->directDictationStateChanged(state);
        });
        dictation->setOnOpenSavedRecording([self](const QUuid& entryID) {
            if (self)
                self->openSavedDictation(entryID);
        });
    } else {
        logUnavailable("Dictation");
    }
    if (ShellHotkeys* hotkeys = m_services.hotkeys) {
        hotkeys->setCallback(ShellHotkey::assistant, [self] {
            if (self)
                self->toggleAssistant();
        });
        hotkeys->setCallback(ShellHotkey::dictation, [self] {
            if (self)
                self->toggleDirectDictation();
        });
        hotkeys->setCallback(ShellHotkey::screenshot, [self] {
            if (self)
                self->toggleScreenshotAssistant();
        });
        // Registered after the callbacks are set, so the first key press already has somewhere to
        // go.
        hotkeys->registerAll();
        qCInfo(Logger::app(), "Hotkey services started");
    } else {
        logUnavailable("Global shortcuts");
    }
}

void AppDelegate::directDictationStateChanged(DictationMenuState state)
{
    // The menu is rebuilt for every dictation state, since the state is one of its inputs.
    refreshMenuForHotkeyChange();
    // The tray icon, which draws the meeting pill, is redrawn in the new tint.
    if (m_statusItem) {
        if (const std::optional<QColor> tint = dictationTint(state))
            m_statusItem->setTint(*tint);
        else
            m_statusItem->clearTint();
    }
}

std::optional<QColor> AppDelegate::dictationTint(DictationMenuState state)
{
    // Each state is listed and there is no default, so a compiler that checks switches can point
    // here when a state is added. Idle leaves the switch and gives no colour, which the caller
    // takes as the order to clear the tint.
    switch (state) {
    case DictationMenuState::recording: return HudColors::red();
    case DictationMenuState::error: return HudColors::orange();
    case DictationMenuState::transcribing: return HudColors::purple();
    case DictationMenuState::completed: return HudColors::green();
    case DictationMenuState::idle: break;
    }
    return std::nullopt;
}

QList<StatusMenuEntry> AppDelegate::statusMenuModel()
{
    // The model is a fresh snapshot of all services on each call; nothing is patched in the old
    // menu. A missing service leaves its fields at the defaults of StatusMenuInput.
    StatusMenuInput input;
    input.hasCompletedOnboarding = hasCompletedOnboarding();
    if (ShellMeeting* meeting = meetingCoordinator()) {
        input.meetingRecording = meeting->recordingID().has_value();
        input.meetingPaused = meeting->isPaused();
        input.meetingStopping = meeting->isStopping();
    }
    if (ShellDictation* dictation = directDictationController())
        input.dictation = dictation->state();
    if (m_services.settings) {
        input.assistantShortcut = m_services.settings->assistantShortcut();
        input.screenshotShortcut = m_services.settings->screenshotShortcut();
        input.dictationShortcut = m_services.settings->dictationShortcut();
    }
    return buildStatusMenuModel(input, m_services.keyLabels);
}

void AppDelegate::refreshMenuForHotkeyChange()
{
    // Shortcut changes, dictation states, meeting changes and the end of setup all come through
    // here, and some can arrive before setUpStatusItem has run.
    if (!m_statusItem)
        return;
    m_statusItem->setEntries(statusMenuModel());
}

void AppDelegate::handleMenuAction(StatusMenuAction action)
{
    switch (action) {
    case StatusMenuAction::none:
        break;
    case StatusMenuAction::openLibrary:
        openLibrary();
        break;
    case StatusMenuAction::toggleMeetingPause:
        toggleMeetingPause();
        break;
    case StatusMenuAction::stopMeetingRecording:
        stopMeetingRecording();
        break;
    case StatusMenuAction::toggleAssistant:
        toggleAssistant();
        break;
    case StatusMenuAction::toggleScreenshotAssistant:
        toggleScreenshotAssistant();
        break;
    case StatusMenuAction::toggleDirectDictation:
        toggleDirectDictation();
        break;
    case StatusMenuAction::openSettings:
        openSettings();
        break;
    case StatusMenuAction::checkForUpdates:
        checkForUpdates();
        break;
    case StatusMenuAction::quitApp:
        quitApp();
        break;
    }
}

void AppDelegate::updateMeetingStatus()
{
    ShellMeeting* meeting = meetingCoordinator();
    const std::optional<QUuid> recordingID = meeting ? meeting->recordingID() : std::nullopt;
    const bool paused = meeting && meeting->isPaused();
    // The menu reads the coordinator again for itself, while the pill and the labels below use the
    // values taken above.
    refreshMenuForHotkeyChange();
    m_meetingStatusPill->update(recordingID.has_value(), paused);
    if (m_statusItem) {
        const StatusItemTexts texts = statusItemTexts(recordingID.has_value(), paused);
        m_statusItem->setAccessibilityLabel(texts.accessibilityLabel);
        // A meeting change also drops any tint left by dictation; the next dictation state sets it
        // again.
        m_statusItem->clearTint();
        m_meetingPillWindow->setAccessibleName(texts.accessibilityLabel);
        m_meetingPillWindow->setToolTip(texts.accessibilityLabel + QStringLiteral(" · click to open the library"));
    }
    // Comparing with the last ID tells a new recording from a pause or resume. Going from none to
    // A hides the library; a pause reports A again and leaves a reopened library alone; a stop
    // stores none, so a later recording B hides it again.
    if (recordingID && recordingID != m_presentedMeetingID) {
        // A new recording: step out of the way so the user is back in the meeting.
        if (m_libraryWindow)
            m_libraryWindow->hide();
        updateActivationPolicy();
    }
    m_presentedMeetingID = recordingID;
}

void AppDelegate::setActivationPolicy(ActivationPolicy policy)
{
    // Listeners hear only real changes, so callers may set the policy as often as they like.
    if (m_activationPolicy == policy)
        return;
    m_activationPolicy = policy;
    Q_EMIT activationPolicyChanged(policy);
}

void AppDelegate::bringToFront(QWidget* window)
{
    // A minimized window comes back as it was before (maximized stays maximized).
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    // A window still marked as shown whose native window is gone would stay invisible, since
    // show() does nothing for it: it is hidden first, so that show() makes a new one.
    if (window->isVisible() && !hasNativeWindow(window))
        window->hide();
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::openLibrary()
{
    // Each opening starts on the library itself; openSettings relies on this and sets the flag
    // again afterwards.
    m_libraryNavigation->setShowingSettings(false);
    if (!m_libraryWindow) {
        if (!m_services.makeLibraryWindow) {
            logUnavailable("The library window");
            return;
        }
        QPointer<AppDelegate> self(this);
        LibraryWindowContext context;
        // The navigation and the coordinator are passed as plain pointers and stay owned by the
        // delegate. The coordinator may be null.
        context.navigation = m_libraryNavigation.get();
        context.meeting = meetingCoordinator();
        context.openSettings = [self] {
            if (self)
                self->openSettings();
        };
        context.startDictation = [self] {
            if (self)
                self->startDictationFromLibrary();
        };
        QWidget* window = m_services.makeLibraryWindow(context);
        if (!window)
            return;
        window->setWindowTitle(QStringLiteral("Kestrelink"));
        // Closing only hides the window, so the next openLibrary shows the same one with its
        // contents.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setMinimumSize(850, 580);
        window->addAction(m_openAssistantCommand);
        window->addAction(m_settingsCommand);
        window->addAction(m_hideCommand);
        // Stays false when there are no settings, no saved frame, or a frame Qt cannot restore;
        // the window then gets the default size, fitted to the screen.
        bool restored = false;
        if (m_services.settings) {
            if (const auto frame = m_services.settings->windowFrame(libraryFrameName()))
                restored = window->restoreGeometry(*frame);
        }
        // A small screen (or a place saved on a larger one) must not push the title bar or the
        // bottom buttons off the usable area.
        if (restored)
            keepWindowOnScreen(*window);
        else
            fitResizableWindowToScreen(*window, QSize(1120, 760));
        // Installed after the first sizing, so that placing the window is not taken for a move by
        // the user. The filter acts only on windows it finds in the two members, hence the
        // assignment right after.
        window->installEventFilter(this);
        m_libraryWindow = window;
    }
    setActivationPolicy(ActivationPolicy::regular);
    bringToFront(m_libraryWindow);
}

void AppDelegate::openSettings()
{
    // Until setup is finished every way into the settings leads to the setup window instead.
    if (!hasCompletedOnboarding()) {
        showOnboardingWindow();
        return;
    }
    if (m_services.closeTransientNotchSurface)
        m_services.closeTransientNotchSurface();
    openLibrary();
    // Must follow openLibrary, which clears this flag.
    m_libraryNavigation->setShowingSettings(true);
}

void AppDelegate::openSettingsPage(SettingsPane pane)
{
    // The page is chosen before the window opens, so it comes up on the right one. During setup
    // the request is dropped, not kept for later.
    if (hasCompletedOnboarding())
        m_libraryNavigation->setSettingsPane(pane);
    openSettings();
}

void AppDelegate::showOnboardingWindow()
{
    if (!m_onboardingWindow) {
        if (!m_services.makeOnboardingWindow) {
            logUnavailable("The guided setup");
            return;
        }
        // The one closure that holds the delegate strongly: finishing setup must always
        // reach it.
        QWidget* window = m_services.makeOnboardingWindow([this] {
            finishOnboarding();
            openLibrary();
        });
        if (!window)
            return;
        window->setWindowTitle(QStringLiteral("Kestrelink"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->addAction(m_openAssistantCommand);
        window->addAction(m_settingsCommand);
        window->addAction(m_hideCommand);
        window->installEventFilter(this);
        m_onboardingWindow = window;
    }
    // A short screen gets a shorter window, whose stages scroll above Continue; shown again,
    // the window is measured with its real frame.
    if (!m_onboardingWindow->isVisible())
        fitWindowToScreen(*m_onboardingWindow, OnboardingView::windowSize);
    setActivationPolicy(ActivationPolicy::regular);
    bringToFront(m_onboardingWindow);
}

void AppDelegate::finishOnboarding()
{
    if (QWidget* window = m_onboardingWindow) {
        // Cleared before the window is hidden, so the policy check below no longer counts it.
        // Deletion is deferred because this call can come from the window's own finish handler,
        // which must be able to return.
        m_onboardingWindow = nullptr;
        window->removeEventFilter(this);
        window->hide();
        window->deleteLater();
    }
    refreshMenuForHotkeyChange();
    // With no library on screen this switches to accessory, and the openLibrary that follows setup
    // switches back to regular, so listeners can see both changes.
    updateActivationPolicy();
}

void AppDelegate::updateActivationPolicy()
{
    // One visible window of the two is enough to stay regular. This method only ever lowers the
    // policy; the methods that show a window raise it.
    if (m_onboardingWindow && m_onboardingWindow->isVisible())
        return;
    if (m_libraryWindow && m_libraryWindow->isVisible())
        return;
    setActivationPolicy(ActivationPolicy::accessory);
}

void AppDelegate::windowWillClose(QWidget* window)
{
    // Closing the setup before its end discards the window, and the next request builds a new one.
    // It is still handling its close event here, so it is deleted later.
    if (window == m_onboardingWindow) {
        m_onboardingWindow = nullptr;
        window->removeEventFilter(this);
        window->deleteLater();
    }
    if (window == m_libraryWindow)
        saveLibraryFrame();
    // The closing window is still visible now.
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(m_timings.activationPolicyDelay, this, [self] {
        if (!self)
            return;
        self->updateActivationPolicy();
        // The closed library window is kept with all it shows; its native window and drawing
        // buffer are not, so an idle tray does not hold a window-sized image.
        if (self->m_libraryWindow && !self->m_libraryWindow->isVisible()) {
            releaseNativeWindow(self->m_libraryWindow);
            // The trim walks the whole heap: milliseconds the interface thread does not wait.
            QThreadPool::globalInstance()->start([] { returnFreedMemory(); });
        }
    });
}

void AppDelegate::saveLibraryFrame()
{
    if (m_services.settings && m_libraryWindow)
        m_services.settings->setWindowFrame(libraryFrameName(), m_libraryWindow->saveGeometry());
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(watched);
    if (window && (window == m_libraryWindow || window == m_onboardingWindow)) {
        switch (event->type()) {
        case QEvent::Close:
            windowWillClose(window);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Moves and resizes while hidden are not stored, as they come from code and not from
            // the user.
            if (window == m_libraryWindow && window->isVisible())
                saveLibraryFrame();
            break;
        default:
            break;
        }
    }
    // The base class returns false, so the windows still receive each event; this filter only
    // watches.
    return QObject::eventFilter(watched, event);
}

void AppDelegate::hideToMenuBar()
{
    // Hiding sends no close event, so a setup in progress is kept here, whereas closing its window
    // discards it.
    if (m_libraryWindow)
        m_libraryWindow->hide();
    if (m_onboardingWindow)
        m_onboardingWindow->hide();
    updateActivationPolicy();
}

void AppDelegate::reopen()
{
    openLibrary();
}

void AppDelegate::toggleMeetingPause()
{
    if (ShellMeeting* meeting = meetingCoordinator())
        meeting->togglePause();
}

void AppDelegate::stopMeetingRecording()
{
    if (ShellMeeting* meeting = meetingCoordinator())
        meeting->stop(true, [] {});
}

void AppDelegate::quitApp()
{
    requestQuit();
}

void AppDelegate::checkForUpdates()
{
    m_updateService->checkForUpdates();
}

void AppDelegate::startDictationFromLibrary()
{
    // Hiding first gives the focus back to the application the text is dictated into.
    if (m_libraryWindow)
        m_libraryWindow->hide();
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(m_timings.dictationFromLibraryDelay, this, [self] {
        // Goes through the same checks as the shortcut, so a meeting that began during the delay
        // leads back to the library.
        if (self)
            self->toggleDirectDictation();
    });
}

void AppDelegate::toggleAssistant()
{
    if (m_services.toggleAssistant)
        m_services.toggleAssistant();
    else
        logUnavailable("The writing assistant");
}

void AppDelegate::toggleScreenshotAssistant()
{
    if (m_services.toggleScreenshotAssistant)
        m_services.toggleScreenshotAssistant();
    else
        logUnavailable("Ask about screen");
}

void AppDelegate::toggleDirectDictation()
{
    // While a meeting records or starts, the shortcut leads to the library instead.
    if (ShellMeeting* meeting = meetingCoordinator()) {
        // Tested before the setup check: with a meeting under way the library opens even if setup
        // is unfinished.
        if (meeting->recordingID() || meeting->isStarting()) {
            openLibrary();
            return;
        }
    }
    if (!hasCompletedOnboarding()) {
        showOnboardingWindow();
        return;
    }
    if (m_services.toggleDirectDictation)
        m_services.toggleDirectDictation();
    else
        logUnavailable("Dictation");
}

void AppDelegate::openSavedDictation(const QUuid& entryID)
{
    // Set before the library opens, so a window made by this very call already finds the request
    // in the navigation.
    m_libraryNavigation->setRequestedDictationID(entryID);
    openLibrary();
}

QuitReply AppDelegate::requestQuit()
{
    ShellMeeting* meeting = meetingCoordinator();
    QuitSituation situation;
    situation.meetingStarting = meeting && meeting->isStarting();
    situation.meetingRecording = meeting && meeting->recordingID().has_value();
    const QuitReply reply = decideQuit(situation);
    // Returning before terminateDictation matters: that step cannot be undone, and a refused quit
    // must leave dictation working.
    if (reply == QuitReply::cancel) {
        qCInfo(Logger::app(), "Quit refused while a meeting recording starts");
        return reply;
    }
    terminateDictation();
    if (reply == QuitReply::now) {
        exitApplication();
        return reply;
    }
    // A second quit while the meeting is being saved gets the same reply but does not ask for
    // another stop. The coordinator is used unchecked, so decideQuit must keep this reply for when
    // there is a meeting.
    if (!m_quitPending) {
        m_quitPending = true;
        QPointer<AppDelegate> self(this);
        meeting->stop(false, [self] {
            if (self)
                self->exitApplication();
        });
    }
    return reply;
}

void AppDelegate::forceQuit()
{
    // Unlike requestQuit this never refuses: a meeting that is still starting is waited for. The
    // flag keeps repeated calls from running a second save.
    if (m_forcedQuitRunning)
        return;
    m_forcedQuitRunning = true;
    terminateDictation();
    QPointer<AppDelegate> self(this);
    saveMeetingThen([self] {
        if (self)
            self->exitApplication();
    });
}

void AppDelegate::terminateDictation()
{
    // A quit usually passes here twice, first from the request and then from
    // applicationWillTerminate, and dictation must hear of it once.
    if (m_dictationTerminated)
        return;
    m_dictationTerminated = true;
    if (ShellDictation* dictation = directDictationController())
        dictation->handleAppTermination();
}

void AppDelegate::commitData(bool logout, std::function<void()> done)
{
    saveLibraryFrame();
    // Without a logout the session goes on, so a running meeting is left recording and only the
    // window's frame is stored. Otherwise done waits until the meeting is saved.
    if (!logout) {
        done();
        return;
    }
    saveMeetingThen(std::move(done));
}

void AppDelegate::applicationWillTerminate()
{
    saveLibraryFrame();
    terminateDictation();
    // Whatever ended the loop (the session's end, a quit from elsewhere), a recording still
    // running is saved now: no event loop is left to finish a stop.
    if (m_meetingCoordinator)
        m_meetingCoordinator->handleAppTermination();
}

void AppDelegate::saveMeetingThen(std::function<void()> then)
{
    // The situation is read afresh on every pass. A meeting caught while starting gives
    // waitForStart and a new pass after meetingStartPoll; once it records, the next pass stops it
    // and runs then when the stop reports back.
    ShellMeeting* meeting = meetingCoordinator();
    QuitSituation situation;
    situation.meetingStarting = meeting && meeting->isStarting();
    situation.meetingRecording = meeting && meeting->recordingID().has_value();
    QPointer<AppDelegate> self(this);
    switch (decideForcedQuit(situation)) {
    case ForcedQuitStep::waitForStart:
        // The continuation is moved from pass to pass, which is why the lambda is mutable. If the
        // delegate is destroyed while waiting, it is dropped without being run.
        QTimer::singleShot(m_timings.meetingStartPoll, this, [self, then = std::move(then)]() mutable {
            if (self)
                self->saveMeetingThen(std::move(then));
        });
        return;
    case ForcedQuitStep::saveMeetingThenQuit:
        qCInfo(Logger::app(), "Saving the meeting recording before the session ends");
        meeting->stop(false, [self, then = std::move(then)] {
            if (self)
                then();
        });
        return;
    case ForcedQuitStep::quitNow:
        then();
        return;
    }
}

} // namespace kestrelink
