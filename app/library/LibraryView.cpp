/*
 * Builds the library window, a stack of two sidebars beside a main area of three pages, and wires
 * it to the state, list, controller, navigation, store and an optional meeting. Changes mostly
 * take one path: a press alters one of these objects, its signal comes back, and an update method
 * reads the source again and sets the widgets. Settings pages are made when first shown and then
 * kept. The meeting, when there is one, holds the error to show; otherwise the view does. Work
 * asked for by the popover or a row menu starts on a later turn of the event loop.
 */
#include "app/library/LibraryView.h"

#include "app/library/EntryListView.h"
#include "app/library/LibraryAudioPlayerView.h"
#include "app/library/LibraryControls.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/RecordMeetingPopover.h"
#include "app/library/SectionActionBar.h"
#include "app/library/SettingsSidebar.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/common/Logging.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewController.h"
#include "core/library/LibraryViewState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

// The main area's opaque surface, with the hairline that divides it from the sidebar.
class MainArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The order matters: the opaque ground first, then the translucent line over it at x 0, which
    // makeMainArea's layout keeps free of children.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), mainAreaColor());
        painter.fillRect(QRect(0, 0, 1, height()), whiteAt(0.08));
    }
};

// A plain surface of one colour.
class Surface : public QWidget {
public:
    Surface(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {}

protected:
    // The temporary painter ends with the statement, before paintEvent returns, as Qt requires.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

} // namespace

LibraryView::LibraryView(LibraryViewDependencies dependencies, QWidget* parent)
    : LibraryView(std::move(dependencies), Options{}, parent)
{
}

// store and navigation are dereferenced and must be set; meeting may be null, and each use allows
// for that. The controller takes the state and the list, so both must exist before it. The list
// and the controller are children of the view, while the state is held by a unique_ptr.
LibraryView::LibraryView(LibraryViewDependencies dependencies, Options options, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_options(std::move(options))
    , m_meeting(m_deps.meeting)
    , m_state(std::make_unique<LibraryViewState>())
    , m_list(new EntryListModel(*m_deps.store, m_options.list, this))
    , m_controller(new LibraryViewController(*m_state, *m_list, *m_deps.store, *m_deps.navigation, this))
{
    // A pane whose maker is empty is left out, so each pane in m_settingsPages can be made;
    // updatePages calls the maker without checking it. The list must be complete before the
    // settings sidebar, the main area and the popover are built, as all three use it.
    for (const auto& [pane, make] : m_deps.slots.settingsPages) {
        if (make)
            m_settingsPages.append(pane);
    }
    DarkAppearance::apply(this);
    setAccessibleName(QStringLiteral("Kestrelink"));
    // A plain widget reads as a filler to assistive tools; on its own it is the program's window.
    if (isWindow())
        setAccessibleRole(*this, QAccessible::Window);
    if (m_deps.slots.isBackedUp)
        m_list->setBackupCheck(m_deps.slots.isBackedUp);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebars = new QStackedWidget(this);
    // The flags follow from which slots are filled, so the sidebar offers no item that has nothing
    // behind it.
    LibrarySidebar::Parts parts;
    parts.state = m_state.get();
    parts.list = m_list;
    parts.controller = m_controller;
    parts.hasQuickActions = bool(m_deps.slots.makeQuickActionsPane);
    parts.canImportAudio = bool(m_deps.slots.importAudio);
    if (m_deps.slots.makeVoiceProgressCard)
        parts.voiceProgressCard = m_deps.slots.makeVoiceProgressCard([this] { m_controller->showSettingsPage(SettingsPane::progress); });
    m_librarySidebar = new LibrarySidebar(parts, m_sidebars);
    m_librarySidebar->setBrandIcon(m_deps.brandIcon);
    m_settingsSidebar = new SettingsSidebar(*m_deps.navigation, m_settingsPages, m_sidebars);
    m_sidebars->addWidget(m_librarySidebar);
    m_sidebars->addWidget(m_settingsSidebar);
    row->addWidget(m_sidebars);
    row->addWidget(makeMainArea(), 1);

    // The view does not turn to the settings itself: it asks the owner, and updatePages reacts
    // when the navigation changes.
    connect(m_librarySidebar, &LibrarySidebar::settingsRequested, this, [this] {
        if (m_deps.openSettings)
            m_deps.openSettings();
    });
    connect(m_librarySidebar, &LibrarySidebar::importAudioRequested, this, [this] {
        if (m_deps.slots.importAudio)
            m_deps.slots.importAudio(window());
    });
    // The player shown for the selected recording takes Space from the list too.
    connect(m_librarySidebar->listView(), &EntryListView::playbackToggleRequested, this, [this](const QUuid& id) {
        // The player on show belongs to the selection, so a request for another row must not start
        // it.
        if (m_state->selection() != id)
            return;
        // The detail column comes from a slot and the view keeps no pointer to its players, so
        // they are looked up at each press. The visibility test passes over players on hidden
        // pages.
        for (LibraryAudioPlayerView* player : m_detailColumn->findChildren<LibraryAudioPlayerView*>()) {
            if (player->isVisible())
                player->togglePlayback();
        }
    });
    // Each request gets a fresh menu that deletes itself on closing; being a child of the view, it
    // would otherwise pile up with the others until the view goes.
    connect(m_librarySidebar->listView(), &EntryListView::entryMenuRequested, this, [this](const QUuid& id, const QPoint& at) {
        QMenu* menu = makeRowMenu(id);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });

    // The other sections' entries are made ready once the first rows are on screen.
    m_librarySidebar->listView()->viewport()->installEventFilter(this);

    m_popover = new RecordMeetingPopover(*m_state, m_deps.audioDevices, m_settingsPages.contains(SettingsPane::readiness), this);
    m_popover->setCanStart(bool(m_meeting));
    // The pane is set before the settings are shown. The other way round, updatePages would run
    // with the previous pane and might make and show a page nobody asked for.
    connect(m_popover, &RecordMeetingPopover::testRequested, this, [this] {
        m_deps.navigation->setSettingsPane(SettingsPane::readiness);
        m_deps.navigation->setShowingSettings(true);
    });
    connect(m_popover, &RecordMeetingPopover::startRequested, this, &LibraryView::startRecording);

    m_liveTimer.setInterval(m_options.liveMarkInterval);
    connect(&m_liveTimer, &QTimer::timeout, this, &LibraryView::tickLiveMark);

    connect(m_state.get(), &LibraryViewState::sectionChanged, this, [this] {
        updatePages();
        updateSectionBar();
    });
    connect(m_state.get(), &LibraryViewState::showRecordChanged, this, &LibraryView::showRecordChanged);
    connect(m_deps.navigation, &LibraryNavigation::showingSettingsChanged, this, &LibraryView::updatePages);
    connect(m_deps.navigation, &LibraryNavigation::settingsPaneChanged, this, &LibraryView::updatePages);
    connect(m_deps.store, &LibraryStore::storageErrorChanged, this, &LibraryView::updateStorageBanner);
    if (m_meeting)
        connect(m_meeting, &ShellMeeting::changed, this, &LibraryView::meetingChanged);

    // The first reading of all sources, since signals tell only of changes. It stands last because
    // these methods use the section bar, the popover and the banner. An error already present
    // waits for showEvent, as the view is not visible yet.
    updatePages();
    meetingChanged();
    updateStorageBanner();
}

// The members, m_state among them, are destroyed before QWidget deletes the child widgets, so no
// child's destructor may use the state.
LibraryView::~LibraryView() = default;

QWidget* LibraryView::makeMainArea()
{
    auto* area = new MainArea(this);
    auto* column = new QVBoxLayout(area);
    // The left margin of 1 leaves the hairline painted by MainArea uncovered.
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    m_mainPages = new QStackedWidget(area);
    column->addWidget(m_mainPages, 1);
    // The library's storage message, said once, under whatever the main area shows: it takes
    // its own room rather than lying over a control.
    m_banner = new QLabel(area);
    m_banner->setObjectName(QStringLiteral("storageBanner"));
    m_banner->setFont(panelFont(12));
    m_banner->setWordWrap(true);
    // The message is shown as written, even if it looks like markup.
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setStyleSheet(QStringLiteral("QLabel#storageBanner { color: rgb(255, 159, 10); background: rgba(0, 0, 0, 230);"
                                           " border-radius: 10px; padding: 14px; margin: 8px 16px 12px 16px; }"));
    m_banner->hide();
    column->addWidget(m_banner);

    m_settingsFrame = new QWidget(m_mainPages);
    auto* settingsColumn = new QVBoxLayout(m_settingsFrame);
    settingsColumn->setContentsMargins(0, 0, 0, 0);
    settingsColumn->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(24, 24, 24, 24);
    m_settingsTitle = makeLabel(QString(), 24, QFont::DemiBold, Qt::white, m_settingsFrame);
    titleRow->addWidget(m_settingsTitle);
    settingsColumn->addLayout(titleRow);
    // Stays empty until updatePages makes the first settings page.
    m_settingsStack = new QStackedWidget(m_settingsFrame);
    settingsColumn->addWidget(m_settingsStack, 1);
    m_mainPages->addWidget(m_settingsFrame);

    // The translucent black darkens the main area's own ground, which shows through it. If the
    // slot is missing or gives no pane, the page is just this surface.
    m_quickActionsFrame = new Surface(blackAt(0.70), m_mainPages);
    auto* quickColumn = new QVBoxLayout(m_quickActionsFrame);
    quickColumn->setContentsMargins(0, 0, 0, 0);
    if (m_deps.slots.makeQuickActionsPane) {
        if (QWidget* pane = m_deps.slots.makeQuickActionsPane())
            quickColumn->addWidget(pane);
    }
    m_mainPages->addWidget(m_quickActionsFrame);

    m_detailColumn = new QWidget(m_mainPages);
    auto* detailColumn = new QVBoxLayout(m_detailColumn);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    m_sectionBar = new SectionActionBar(m_detailColumn);
    detailColumn->addWidget(m_sectionBar);
    QWidget* detail = nullptr;
    // A callback is set only when there is something behind it, so the detail column can tell from
    // an empty one that the action does not exist: importAudio needs its slot, changeModel the
    // dictation page.
    if (m_deps.slots.makeDetailColumn) {
        LibraryDetailContext context;
        context.state = m_state.get();
        context.store = m_deps.store;
        context.meeting = m_meeting;
        context.reportError = [this](const QString& message) { reportError(message); };
        context.startDictation = m_deps.startDictation;
        if (m_deps.slots.importAudio)
            context.importAudio = [this] { m_deps.slots.importAudio(window()); };
        if (m_settingsPages.contains(SettingsPane::dictation))
            context.changeModel = [this] { m_controller->showSettingsPage(SettingsPane::dictation); };
        // A function rather than the icon itself, so that the detail column gets the current one
        // after setBrandIcon.
        context.brandIcon = [this] { return m_deps.brandIcon; };
        detail = m_deps.slots.makeDetailColumn(context);
    }
    // Without a detail widget the stretch takes the spare height and keeps the section bar at the
    // top.
    if (detail)
        detailColumn->addWidget(detail, 1);
    else
        detailColumn->addStretch(1);
    m_mainPages->addWidget(m_detailColumn);
    connect(m_sectionBar, &SectionActionBar::primaryPressed, this, &LibraryView::primaryPressed);
    return area;
}

// The stored icon is what the detail column's brandIcon function returns, so it has to be replaced
// along with the sidebar's.
void LibraryView::setBrandIcon(const QIcon& icon)
{
    m_deps.brandIcon = icon;
    m_librarySidebar->setBrandIcon(icon);
}

void LibraryView::refreshBackupMarks()
{
    m_list->refreshBackupMarks();
}

// ---- pages

bool LibraryView::showsSettingsSidebar() const
{
    return m_sidebars->currentWidget() == m_settingsSidebar;
}

// Read from the stack itself, so there is no second record of the page to keep in step. Whatever
// is neither settings nor quick actions counts as detail.
LibraryView::MainPage LibraryView::mainPage() const
{
    if (m_mainPages->currentWidget() == m_settingsFrame)
        return MainPage::settings;
    if (m_mainPages->currentWidget() == m_quickActionsFrame)
        return MainPage::quickActions;
    return MainPage::detail;
}

// The page last shown, also while the settings are hidden; null until one has been made.
QWidget* LibraryView::settingsPage() const
{
    return m_settingsStack->count() > 0 ? m_settingsStack->currentWidget() : nullptr;
}

// Settings take precedence over the section: with quick actions chosen and the settings open, the
// settings show, and closing them brings quick actions back. The method works from the current
// values alone and may be called at any time.
void LibraryView::updatePages()
{
    const bool settings = m_deps.navigation->showingSettings();
    m_sidebars->setCurrentWidget(settings ? static_cast<QWidget*>(m_settingsSidebar) : m_librarySidebar);
    // A stack asks for the room of its largest page, so the width is fixed to that of the sidebar
    // on show.
    m_sidebars->setFixedWidth(settings ? SettingsSidebar::sidebarWidth : LibrarySidebar::sidebarWidth);
    if (settings) {
        // The page shown is chosen from the pane asked for and the pages that exist. With no
        // result the title is blank and the stack is left as it is.
        const auto shown = SettingsSidebar::shownPage(m_deps.navigation->settingsPane(), m_settingsPages);
        m_settingsTitle->setText(shown ? SettingsPanes::title(*shown) : QString());
        if (shown) {
            // A reference into the map: the first visit to a pane inserts a null pointer, and
            // assigning through the reference stores the page. Later visits find it and keep the
            // page with its contents.
            QWidget*& page = m_madePages[*shown];
            if (!page) {
                page = m_deps.slots.settingsPages.at(*shown)();
                // An empty widget stands in for a maker that returns null, so that the maker is
                // not called again on each update.
                if (!page)
                    page = new QWidget;
                m_settingsStack->addWidget(page);
            }
            m_settingsStack->setCurrentWidget(page);
        }
        m_mainPages->setCurrentWidget(m_settingsFrame);
        // The button the popover hangs from is no longer on show.
        m_popover->hide();
        return;
    }
    m_mainPages->setCurrentWidget(m_state->section() == LibrarySection::quickActions ? m_quickActionsFrame : m_detailColumn);
    if (mainPage() != MainPage::detail)
        m_popover->hide();
}

// ---- meeting coordinator

MeetingActivity meetingActivityOf(const ShellMeeting* meeting)
{
    // Without a meeting the default value is returned, with available not set to true here.
    MeetingActivity activity;
    if (!meeting)
        return activity;
    activity.available = true;
    activity.recordingID = meeting->recordingID();
    activity.processingID = meeting->processingID();
    activity.isStarting = meeting->isStarting();
    return activity;
}

MeetingActivity LibraryView::meetingActivity() const
{
    return meetingActivityOf(m_meeting);
}

// Runs for any change of the meeting, be it the recording, its processing or its error, so
// everything drawn from it is refreshed here.
void LibraryView::meetingChanged()
{
    updateSectionBar();
    const std::optional<QUuid> recording = m_meeting ? m_meeting->recordingID() : std::nullopt;
    if (recording) {
        // Marks the row at once instead of one timer interval later.
        tickLiveMark();
        // start() on a running timer begins its interval again. With an interval of 500 ms and
        // changes every 200 ms, restarting here would keep the timer from ever firing.
        if (!m_liveTimer.isActive())
            m_liveTimer.start();
    } else {
        m_liveTimer.stop();
        m_list->setLiveRecording(std::nullopt);
    }
    // Called with an empty value too, which tells the controller that nothing is being recorded.
    m_controller->meetingRecordingChanged(recording);
    updateAlert();
}

void LibraryView::tickLiveMark()
{
    // The meeting is asked again at each tick, since the recording may have ended since the timer
    // was started; the dereference below relies on this test.
    if (!m_meeting || !m_meeting->recordingID()) {
        m_list->setLiveRecording(std::nullopt);
        return;
    }
    m_list->setLiveRecording(LiveRecording{*m_meeting->recordingID(), m_meeting->isPaused(), m_meeting->elapsedSeconds()});
}

void LibraryView::updateSectionBar()
{
    m_sectionBar->setSection(m_state->section());
    m_sectionBar->setPrimaryAction(primaryAction(m_state->section(), meetingActivity()));
}

void LibraryView::primaryPressed()
{
    // Worked out anew rather than taken from the button, as the meeting may have moved on since
    // the bar was last updated.
    const PrimaryAction action = primaryAction(m_state->section(), meetingActivity());
    if (!action.enabled)
        return;
    if (action.startsDictation) {
        if (m_deps.startDictation)
            m_deps.startDictation();
        return;
    }
    // Only the state is set here; the popover opens through showRecordChanged.
    m_state->setShowRecord(true);
}

void LibraryView::showRecordChanged()
{
    if (!m_state->showRecord()) {
        m_popover->hide();
        return;
    }
    QWidget* anchor = m_sectionBar->primaryButton();
    // The button also counts as invisible when the page that holds it is not the current one. The
    // popover is then placed by the page area, which needs no button.
    if (!anchor->isVisible())
        anchor = m_mainPages;
    m_popover->showBelow(anchor);
}

void LibraryView::startRecording(bool systemAudio)
{
    // The popover has closed; the start runs on its own turn and is not waited for: the
    // coordinator publishes the new recording or its failure.
    QPointer<ShellMeeting> meeting = m_meeting;
    // The meeting may be destroyed before the timer fires, hence the QPointer. With the view as
    // its context, the call is dropped if the view goes first.
    QTimer::singleShot(0, this, [meeting, systemAudio] {
        if (meeting)
            meeting->start(systemAudio, QVariant(), {});
    });
}

// ---- row menu

QMenu* LibraryView::makeRowMenu(const QUuid& id)
{
    // For an entry the store does not know, the menu comes back empty rather than null, so the
    // caller can set it up without a check.
    auto* menu = new QMenu(this);
    DarkAppearance::apply(menu);
    // The row's summary is all the menu needs: it never waits for the entry to be read.
    const std::optional<LibraryEntrySummary> entry = m_deps.store->summary(id);
    if (!entry)
        return menu;
    // Read out as the menu of the row it belongs to.
    menu->setAccessibleName(displayTitle(*entry));
    const std::optional<QString> waiting = m_deps.store->waitsForIndex()
                                               ? std::optional<QString>(LibraryStore::opensOnceReadableText)
                                               : std::nullopt;
    // The items reflect this moment only. The menu can stay open while things change, so
    // moveToTrash tests the conditions again when it is pressed.
    const EntryRowMenu items =
        entryRowMenu(*entry, m_deps.store->hasAudio(*entry), meetingActivity(), m_deps.store->storageError(), waiting);
    // Menus do not show their actions' tooltips by default, and the reasons for disabled items
    // would stay unseen.
    menu->setToolTipsVisible(true);
    // No title means no item at all, whereas a refusal keeps the item and gives its reason.
    if (items.transcribeTitle) {
        QAction* transcribe = menu->addAction(*items.transcribeTitle);
        transcribe->setEnabled(items.transcribeEnabled);
        if (items.transcribeRefusal) {
            transcribe->setToolTip(*items.transcribeRefusal);
            transcribe->setStatusTip(*items.transcribeRefusal);
        }
        QPointer<ShellMeeting> meeting = m_meeting;
        // The id is captured by value, because the menu and the caller's reference may be gone
        // when the timer fires. The timer belongs to the view, so the menu's deletion does not
        // cancel it.
        connect(transcribe, &QAction::triggered, this, [this, meeting, id] {
            QTimer::singleShot(0, this, [meeting, id] {
                if (meeting)
                    meeting->transcribe(id);
            });
        });
    }
    QAction* trash = menu->addAction(QStringLiteral("Move to Trash"));
    trash->setEnabled(items.trashEnabled);
    if (items.trashRefusal) {
        // The storage banner says it too; here it stands beside the item it keeps disabled.
        trash->setToolTip(*items.trashRefusal);
        trash->setStatusTip(*items.trashRefusal);
    }
    connect(trash, &QAction::triggered, this, [this, id] {
        QTimer::singleShot(0, this, [this, id] { moveToTrash(id); });
    });
    return menu;
}

void LibraryView::moveToTrash(const QUuid& id)
{
    // The menu may have stayed open while a recording or a transcription took the entry up.
    if (const auto current = m_deps.store->summary(id); current && !canMoveToTrash(*current, meetingActivity())) {
        // This refusal goes only to the log, while the one for storage below is shown to the user.
        qCInfo(Logger::app(), "Move to Trash refused: the entry is being recorded or transcribed");
        return;
    }
    // A library that turned read-only while the menu was open would keep the entry.
    if (const auto& refusal = m_deps.store->storageError()) {
        reportError(*refusal);
        return;
    }
    // The folder's move runs on a worker; the view hears of it here, if it is still there.
    QPointer<LibraryView> self(this);
    // The callback tests self before anything else, since the view may have been closed during the
    // move. Success is not announced; only a failure reaches the alert.
    m_deps.store->trash(id, [self, id](const std::expected<void, LibraryFailure>& trashed) {
        if (!self)
            return;
        if (!trashed) {
            self->reportError(trashed.error().message);
            return;
        }
        // The user may have chosen another entry while the move ran, and that selection must stay.
        // The selection is cleared only after success, so a failed move leaves the entry open.
        if (self->m_state->selection() == id)
            self->m_state->setSelection(std::nullopt);
    });
}

// ---- alert

std::optional<QString> LibraryView::errorText() const
{
    // With a meeting present m_ownError is not looked at, so reportError and clearError must pick
    // the holder by the same test.
    return m_meeting ? m_meeting->error() : m_ownError;
}

void LibraryView::reportError(const QString& message)
{
    // There is no direct call to updateAlert on this branch: the alert follows from the meeting's
    // changed signal, by way of meetingChanged.
    if (m_meeting) {
        m_meeting->setError(message);
        return;
    }
    m_ownError = message;
    updateAlert();
}

void LibraryView::clearError()
{
    if (m_meeting) {
        m_meeting->setError(std::nullopt);
        return;
    }
    m_ownError.reset();
    updateAlert();
}

// Brings the message box in line with errorText: closes it when the error is gone, opens it when
// there is one, and puts a newer text into a box already open. It does nothing for an error while
// the view is hidden.
void LibraryView::updateAlert()
{
    const std::optional<QString> error = errorText();
    if (!error) {
        if (m_alert && m_alert->isVisible()) {
            // done() emits finished before it returns, which runs alertFinished. The flag tells
            // that method the box was closed from here, so that it does not clear an error that is
            // already gone.
            m_closingAlert = true;
            m_alert->done(0);
            m_closingAlert = false;
        }
        return;
    }
    if (!isVisible())
        return; // shown when the window is
    // Made at the first error and reused, so finished is connected just once.
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Kestrelink"), QString(), QMessageBox::NoButton, this);
        m_alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        // Failures carry outside text, a server's HTML page among them: shown as written.
        m_alert->setTextFormat(Qt::PlainText);
        // Blocks the library's own window only, not the program's others.
        m_alert->setWindowModality(Qt::WindowModal);
        DarkAppearance::apply(m_alert);
        connect(m_alert, &QDialog::finished, this, &LibraryView::alertFinished);
    }
    m_alert->setText(*error);
    if (!m_alert->isVisible())
        m_alert->open();
}

void LibraryView::alertFinished()
{
    // However the alert went away, the failure has been seen.
    if (!m_closingAlert)
        clearError();
}

// ---- storage banner

void LibraryView::updateStorageBanner()
{
    // While hidden, the banner takes no room in the layout and the page above gets the full
    // height.
    const auto& error = m_deps.store->storageError();
    m_banner->setText(error.value_or(QString()));
    m_banner->setVisible(error.has_value());
}

// ---- window events

bool LibraryView::eventFilter(QObject* watched, QEvent* event)
{
    // Needed for the first paint only, so the filter removes itself. The zero timer lets this
    // paint finish before the list starts on the remaining entries, and the event still goes on to
    // the viewport.
    if (event->type() == QEvent::Paint && watched == m_librarySidebar->listView()->viewport()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, m_list, &EntryListModel::prepareAllEntries);
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored. The
    // steps below are for a show by the program; repeating them then would take the focus away
    // from where the user left it.
    if (event->spontaneous())
        return;
    m_controller->appear();
    m_librarySidebar->searchField()->setFocus();
    updatePages();
    // An error that came while the view was hidden was held back by updateAlert and is shown now.
    updateAlert();
}

} // namespace kestrelink
