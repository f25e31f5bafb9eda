#pragma once

#include "app/shell/ShellServices.h"
#include "core/settings/SettingsPane.h"
#include "core/shell/QuitDecision.h"
#include "core/shell/StatusMenuModel.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
#include <QWidget>

namespace kestrelink {

class AccessibilityRecoveryRunner;
class LibraryNavigation;
class AppIconController;
class MeetingPillWindow;
class MeetingStatusPill;
class StatusItem;
class UpdateService;

// The spine of the program: owns the shell's long-lived objects, wires the other parts
// together at launch, opens and closes the library and guided-setup windows, tracks whether
// the program shows in the task bar, and decides how it may quit. Closures it hands out hold
// it weakly, except the guided setup's completion.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Regular: the program's windows show in the task bar. Accessory: only the tray item.
    enum class ActivationPolicy { regular, accessory };
    Q_ENUM(ActivationPolicy)

    struct Timings {
        std::chrono::milliseconds activationPolicyDelay{100};
        std::chrono::milliseconds dictationFromLibraryDelay{200};
        std::chrono::milliseconds backgroundUpdateCheckDelay{3000};
        // How often a forced quit looks whether a meeting start has finished.
        std::chrono::milliseconds meetingStartPoll{20};
    };

    explicit AppDelegate(ShellServices services, QObject* parent = nullptr);
    AppDelegate(ShellServices services, Timings timings, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Ends the process once a quit may go ahead; by default leaves the event loop.
    std::function<void()> exitApplication;

    // The launch sequence.
    void applicationDidFinishLaunching();
    // A second launch, or the desktop asking to open the program again: shows the library.
    void reopen();
    // The guarded quit of the menu's Quit item.
    QuitReply requestQuit();
    // A termination the program cannot refuse (SIGTERM, SIGINT, SIGHUP): a meeting start is
    // waited for, a recording meeting is saved, then the program exits.
    void forceQuit();
    // The session manager asks for the program's data. At a save of the session (`logout`
    // false) what would be lost is written and the program goes on. At a logout, which the
    // user may still cancel, a meeting recording is also stopped and saved, as Stop without
    // transcription saves it (one still starting once it runs), while the display is still
    // there. `done` runs once all that is done; the program goes on until the session ends.
    void commitData(bool logout, std::function<void()> done);
    // The event loop is ending, whoever ended it (the session's real end, or a quit that
    // went ahead): the last state is written, a running dictation is interrupted with its
    // audio kept, once, and a running meeting recording is saved.
    void applicationWillTerminate();

    void openLibrary();
    void openSettings();
    // The settings at `pane`; the guided setup while it is not finished.
    void openSettingsPage(SettingsPane pane);
    void toggleMeetingPause();
    void stopMeetingRecording();
    void quitApp();
    void checkForUpdates();
    void refreshMenuForHotkeyChange();
    void hideToMenuBar();
    void showOnboardingWindow();
    void finishOnboarding();
    void updateActivationPolicy();
    void updateMeetingStatus();
    void startDictationFromLibrary();
    void toggleAssistant();
    void toggleScreenshotAssistant();
    void toggleDirectDictation();
    // The dictation status's "Open saved recording": the library opens at that dictation.
    void openSavedDictation(const QUuid& entryID);

    // Created on first use; none while that part of the program is not available.
    ShellMeeting* meetingCoordinator();
    ShellDictation* directDictationController();

    QList<StatusMenuEntry> statusMenuModel();
    ActivationPolicy activationPolicy() const { return m_activationPolicy; }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    MeetingPillWindow* meetingPillWindow() const { return m_meetingPillWindow.get(); }
    MeetingStatusPill& meetingStatusPill() const { return *m_meetingStatusPill; }
    QWidget* libraryWindow() const { return m_libraryWindow; }
    QWidget* onboardingWindow() const { return m_onboardingWindow; }
    AppIconController& appIconController() const { return *m_appIcon; }
    UpdateService& updateService() const { return *m_updateService; }
    // Where the library window is asked to be: at a recording, or in the settings at a page.
    LibraryNavigation& libraryNavigation() const { return *m_libraryNavigation; }
    std::optional<QUuid> presentedMeetingID() const { return m_presentedMeetingID; }

    // The program's window commands: "Open Assistant", "Settings…" (Ctrl+,) and
    // "Hide to Menu Bar" (Ctrl+Q, which hides instead of quitting).
    QAction* openAssistantCommand() const { return m_openAssistantCommand; }
    QAction* settingsCommand() const { return m_settingsCommand; }
    QAction* hideToMenuBarCommand() const { return m_hideCommand; }

    static QString libraryFrameName();

Q_SIGNALS:
    void activationPolicyChanged(kestrelink::AppDelegate::ActivationPolicy policy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpStatusItem();
    void startHotkeyServices();
    void directDictationStateChanged(DictationMenuState state);
    static std::optional<QColor> dictationTint(DictationMenuState state);
    void setActivationPolicy(ActivationPolicy policy);
    void bringToFront(QWidget* window);
    void windowWillClose(QWidget* window);
    void saveLibraryFrame();
    void handleMenuAction(StatusMenuAction action);
    // Saves a recording meeting, waiting for one that starts, then runs `then`.
    void saveMeetingThen(std::function<void()> then);
    void terminateDictation();
    bool hasCompletedOnboarding() const;
    static void logUnavailable(const char* what);

    ShellServices m_services;
    Timings m_timings;
    std::unique_ptr<AppIconController> m_appIcon;
    std::unique_ptr<UpdateService> m_updateService;
    std::unique_ptr<MeetingStatusPill> m_meetingStatusPill;
    std::unique_ptr<LibraryNavigation> m_libraryNavigation;
    std::unique_ptr<StatusItem> m_statusItem;
    // Made with the status item; goes before the pill it draws.
    std::unique_ptr<MeetingPillWindow> m_meetingPillWindow;
    std::unique_ptr<ShellMeeting> m_meetingCoordinator;
    std::unique_ptr<ShellDictation> m_directDictationController;
    std::unique_ptr<AccessibilityRecoveryRunner> m_recovery;
    QPointer<QWidget> m_libraryWindow;
    QPointer<QWidget> m_onboardingWindow;
    std::optional<QUuid> m_presentedMeetingID;
    ActivationPolicy m_activationPolicy = ActivationPolicy::accessory;
    QAction* m_openAssistantCommand;
    QAction* m_settingsCommand;
    QAction* m_hideCommand;
    bool m_quitPending = false;
    bool m_forcedQuitRunning = false;
    bool m_dictationTerminated = false;
};

} // namespace kestrelink
