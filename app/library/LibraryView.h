#pragma once

#include "app/shell/ShellServices.h"
#include "core/library/EntryListModel.h"
#include "core/library/EntryRowRules.h"
#include "core/settings/SettingsPane.h"

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QMessageBox;
class QStackedWidget;

namespace kestrelink {

namespace platform {
class AudioDeviceMonitor;
}

class LibraryNavigation;
class LibrarySidebar;
class LibraryStore;
class LibraryViewController;
class LibraryViewState;
class RecordMeetingPopover;
class SectionActionBar;
class SettingsSidebar;

// What the window may do, as the coordinator stands now; without one, nothing records.
MeetingActivity meetingActivityOf(const ShellMeeting* meeting);

// What the entry detail column is built with.
struct LibraryDetailContext {
    LibraryViewState* state = nullptr;
    LibraryStore* store = nullptr;
    // None while meeting recording is not available.
    ShellMeeting* meeting = nullptr;
    // Shows a failure in the window's one alert.
    std::function<void(const QString& message)> reportError;
    // The window's actions, each empty while the window does not offer it: starting a
    // dictation, importing audio, and the dictation settings page ("Change model").
    std::function<void()> startDictation;
    std::function<void()> importAudio;
    std::function<void()> changeModel;
    // The application icon in its current style.
    std::function<QIcon()> brandIcon;
};

// The parts of the window that other features bring. An empty slot hides its control: a
// settings page without a maker has no button, an absent card is not shown, and so on.
struct LibraryViewSlots {
    // The settings pages that exist, each made the first time it shows. A page asked for that
    // does not exist shows the first one that does.
    std::map<SettingsPane, std::function<QWidget*()>> settingsPages;
    std::function<QWidget*()> makeQuickActionsPane;
    // The card gets the action that opens the "Your progress" page.
    std::function<QWidget*(std::function<void()> open)> makeVoiceProgressCard;
    // Whether an entry is backed up; call `LibraryView::refreshBackupMarks` when that may
    // have changed.
    std::function<bool(const LibraryEntrySummary&)> isBackedUp;
    std::function<void(QWidget* window)> importAudio;
    // The column under the section bar: the selected entry and its footer.
    std::function<QWidget*(const LibraryDetailContext&)> makeDetailColumn;
};

struct LibraryViewDependencies {
    LibraryStore* store = nullptr;
    LibraryNavigation* navigation = nullptr;
    ShellMeeting* meeting = nullptr;
    std::function<void()> openSettings;
    std::function<void()> startDictation;
    // The sound server's devices, for the record popover; none shows the generic lines.
    platform::AudioDeviceMonitor* audioDevices = nullptr;
    QIcon brandIcon;
    LibraryViewSlots slots;
};

// The library window: the sidebar (the library's or the settings'), and the main area with a
// settings page, the quick-action list or the detail column under the section bar; over
// them the storage banner and one alert for failures. Always dark.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // How often the live recording mark is redrawn.
        std::chrono::milliseconds liveMarkInterval{1000};
        EntryListModel::Options list;
    };
    enum class MainPage { settings, quickActions, detail };

    explicit LibraryView(LibraryViewDependencies dependencies, QWidget* parent = nullptr);
    LibraryView(LibraryViewDependencies dependencies, Options options, QWidget* parent = nullptr);
    ~LibraryView() override;

    LibraryViewState& state() const { return *m_state; }
    EntryListModel& list() const { return *m_list; }
    LibraryViewController& controller() const { return *m_controller; }

    void setBrandIcon(const QIcon& icon);
    void refreshBackupMarks();

    // The failure the alert shows: the coordinator's, or without one the window's own.
    std::optional<QString> errorText() const;
    void reportError(const QString& message);
    // The context menu of an entry's row, as a right click opens it.
    QMenu* makeRowMenu(const QUuid& id);

    MainPage mainPage() const;
    LibrarySidebar* librarySidebar() const { return m_librarySidebar; }
    SettingsSidebar* settingsSidebar() const { return m_settingsSidebar; }
    bool showsSettingsSidebar() const;
    QLabel* settingsPageTitle() const { return m_settingsTitle; }
    // The settings page shown now; none when no page exists.
    QWidget* settingsPage() const;
    SectionActionBar* sectionBar() const { return m_sectionBar; }
    RecordMeetingPopover* recordPopover() const { return m_popover; }
    QMessageBox* alert() const { return m_alert; }
    QLabel* storageBanner() const { return m_banner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeMainArea();
    MeetingActivity meetingActivity() const;
    void meetingChanged();
    void tickLiveMark();
    void updatePages();
    void updateSectionBar();
    void updateAlert();
    void alertFinished();
    void clearError();
    void updateStorageBanner();
    void showRecordChanged();
    void primaryPressed();
    void startRecording(bool systemAudio);
    void moveToTrash(const QUuid& id);

    LibraryViewDependencies m_deps;
    Options m_options;
    QPointer<ShellMeeting> m_meeting;
    QList<SettingsPane> m_settingsPages;
    std::unique_ptr<LibraryViewState> m_state;
    EntryListModel* m_list;
    LibraryViewController* m_controller;

    QStackedWidget* m_sidebars = nullptr;
    LibrarySidebar* m_librarySidebar = nullptr;
    SettingsSidebar* m_settingsSidebar = nullptr;
    QStackedWidget* m_mainPages = nullptr;
    QWidget* m_settingsFrame = nullptr;
    QLabel* m_settingsTitle = nullptr;
    QStackedWidget* m_settingsStack = nullptr;
    std::map<SettingsPane, QWidget*> m_madePages;
    QWidget* m_quickActionsFrame = nullptr;
    QWidget* m_detailColumn = nullptr;
    SectionActionBar* m_sectionBar = nullptr;
    RecordMeetingPopover* m_popover = nullptr;
    QMessageBox* m_alert = nullptr;
    bool m_closingAlert = false;
    std::optional<QString> m_ownError;
    QLabel* m_banner = nullptr;
    QTimer m_liveTimer;
};

} // namespace kestrelink
