/*
 * Shows the recording display in a floating window near the top of a screen and lets Escape cancel
 * the dictation. Each show call picks a screen, replaces the hosted view, sizes and shapes the
 * window before it appears and then turns on the Escape monitors; hide undoes all of this. Between
 * the two, size reports from the view and screen changes both lead through frameOn and setFrame,
 * which keep the target frame up to date. Escape arrives by two routes, an application event
 * filter and an observer for other programs, and both end in the same cancel callback.
 */
#include "app/dictation/FloatingRecordingPanel.h"

#include "app/dictation/DirectDictationController.h"
#include "app/dictation/LiveRecordingThemeView.h"
#include "app/dictation/RecordingHudParts.h"
#include "core/common/Logging.h"
#include "app/ui/TopCentreSurfaces.h"
#include "app/ui/WindowShape.h"
#include "platform/desktop/DesktopCompositor.h"
#include "platform/desktop/GnomeMotionPreference.h"
#include "platform/input/XInputEscapeKeyObserver.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

// Merges Qt's separate screen signals into the single changed() signal. Listeners are not told
// what changed and have to query the screens again.
class DesktopPanelScreens final : public RecordingPanelScreens {
public:
    DesktopPanelScreens()
    {
        const auto follow = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, &RecordingPanelScreens::changed);
            connect(screen, &QScreen::availableGeometryChanged, this, &RecordingPanelScreens::changed);
        };
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
        // A screen plugged in later is followed before the change is announced, so its own
        // geometry changes are reported as well. The lambda keeps a copy of follow, which is local
        // to the constructor.
        connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
            follow(screen);
            Q_EMIT changed();
        });
        connect(qApp, &QGuiApplication::screenRemoved, this, &RecordingPanelScreens::changed);
        connect(qApp, &QGuiApplication::primaryScreenChanged, this, &RecordingPanelScreens::changed);
    }

    // Copies the values out, so the result stays usable after Qt has deleted the screen object.
    static Screen describe(const QScreen* screen)
    {
        return {screen->name(), screen->geometry(), screen->availableGeometry()};
    }
    QList<Screen> screens() const override
    {
        QList<Screen> all;
        for (const QScreen* screen : QGuiApplication::screens())
            all.append(describe(screen));
        return all;
    }
    std::optional<Screen> mainScreen() const override
    {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            return describe(screen);
        return std::nullopt;
    }
    QPoint pointer() const override { return QCursor::pos(); }
};

} // namespace

std::unique_ptr<RecordingPanelScreens> RecordingPanelScreens::desktop()
{
    return std::make_unique<DesktopPanelScreens>();
}

// -- The window ------------------------------------------------------------------------------------

PassiveRecordingPanel::PassiveRecordingPanel(bool compositing, QWidget* parent)
    : QWidget(parent)
    , m_compositing(compositing)
{
    // Bypassing the window manager also means that nothing else places, stacks or focuses this
    // window; the panel sets its position and raises it by itself.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint
                   | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, compositing);
    // Qt does not clear the window before painting, which leaves that to paintEvent.
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Kestrelink"));
    setObjectName(QStringLiteral("floatingRecordingPanel"));
}

void PassiveRecordingPanel::setOutline(const QPainterPath& outline)
{
    // The outline is recomputed on every show and on layout changes of the hosted view, often with
    // the same result. Equal outlines skip the work of reshaping the window.
    if (outline == m_outline)
        return;
    m_outline = outline;
    applyShape();
}

void PassiveRecordingPanel::applyShape()
{
    applyWindowShape(this, m_outline, m_compositing);
}

bool PassiveRecordingPanel::event(QEvent* event)
{
    // The panel sets the outline while the window is still hidden, so with a compositor the shape
    // is applied again when the window is shown.
    if (event->type() == QEvent::Show && m_compositing)
        applyShape();
    return QWidget::event(event);
}

void PassiveRecordingPanel::paintEvent(QPaintEvent*)
{
    if (m_compositing) {
        QPainter painter(this);
        // Source mode replaces the old pixels. With the default blending, a transparent fill would
        // change nothing and earlier frames would show through.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
    }
    Q_EMIT framePainted();
}

// -- The panel -------------------------------------------------------------------------------------

FloatingRecordingPanel::Environment FloatingRecordingPanel::desktopEnvironment()
{
    Environment environment;
    environment.screens = RecordingPanelScreens::desktop();
    environment.motion = std::make_shared<platform::GnomeMotionPreference>();
    auto observer = std::make_shared<platform::XInputEscapeKeyObserver>();
    // Without a usable observer the pointer stays null, and Escape is then caught only while one
    // of the application's own windows has the keyboard.
    if (observer->isAvailable())
        environment.escapeObserver = observer;
    return environment;
}

FloatingRecordingPanel::FloatingRecordingPanel(Environment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // The other methods use the screens without a null check, so a missing source is replaced
    // here.
    if (!m_env.screens)
        m_env.screens = RecordingPanelScreens::desktop();
    const bool compositing = m_env.compositing.value_or(platform::DesktopCompositor::isCompositing());
    // The window has no parent, because this object is not a widget. The destructor deletes it.
    // Whether it composites is decided once, here, for its whole life.
    m_panel = new PassiveRecordingPanel(compositing);
    TopCentreSurfaces::shared().track(m_panel);
    connect(m_env.screens.get(), &RecordingPanelScreens::changed, this, &FloatingRecordingPanel::handleScreenChange);
}

FloatingRecordingPanel::~FloatingRecordingPanel()
{
    // The application filter and the observer are released first, so that no key press arrives
    // while the window is being taken down.
    removeEscapeMonitors();
    delete m_panel;
}

bool FloatingRecordingPanel::isVisible() const
{
    return m_panel->isVisible();
}

bool FloatingRecordingPanel::isResizing() const
{
    return m_resize && m_resize->state() == QAbstractAnimation::Running;
}

bool FloatingRecordingPanel::reducesMotion() const
{
    return hudReducesMotion(m_env.motion);
}

std::optional<QString> FloatingRecordingPanel::activeScreen() const
{
    if (!m_activeScreen)
        return std::nullopt;
    return m_activeScreen->name;
}

// Tries the screen already in use, then the one under the pointer, then the main screen. Since
// hide forgets the active screen, the pointer decides again for the next display. Empty when no
// screen is found at all.
std::optional<RecordingPanelScreens::Screen> FloatingRecordingPanel::chooseScreen() const
{
    // A display that already shows does not jump to another screen while the dictation goes on.
    if (m_activeScreen) {
        if (const auto current = currentActiveScreen())
            return current;
    }
    const QPoint pointer = m_env.screens->pointer();
    for (const RecordingPanelScreens::Screen& screen : m_env.screens->screens()) {
        if (screen.frame.contains(pointer))
            return screen;
    }
    return m_env.screens->mainScreen();
}

// Looks the stored screen up by name and returns a fresh description, so a changed resolution or
// moved dock is picked up. Empty once that screen is gone.
std::optional<RecordingPanelScreens::Screen> FloatingRecordingPanel::currentActiveScreen() const
{
    if (!m_activeScreen)
        return std::nullopt;
    for (const RecordingPanelScreens::Screen& screen : m_env.screens->screens()) {
        if (screen.name == m_activeScreen->name)
            return screen;
    }
    return std::nullopt;
}

QRect FloatingRecordingPanel::frameOn(const RecordingPanelScreens::Screen& screen, QSize size) const
{
    const QRect& visible = screen.availableFrame;
    // Centres within the usable area. On a screen whose area starts at x = 1920 and is 1280 wide,
    // a 400 pixel panel lands at 1920 + 440 = 2360.
    const int x = visible.x() + (visible.width() - size.width()) / 2;
    return QRect(QPoint(x, visible.top() + topMargin), size);
}

void FloatingRecordingPanel::show(DirectDictationController& controller, RecordingTheme theme)
{
    const auto screen = chooseScreen();
    if (!screen) {
        qCInfo(Logger::ui(), "No screen for the recording display");
        return;
    }
    m_activeScreen = screen;
    QPointer<DirectDictationController> weak(&controller);
    // Replaced on every show, so Escape reaches the controller shown last. The weak pointer turns
    // a press after the controller's end into nothing.
    m_onCancel = [weak] {
        if (weak)
            weak->cancel();
    };

    if (m_hosting) {
        // The old view may live a little longer after being retired; its layout events should no
        // longer trigger outline updates.
        m_hosting->removeEventFilter(this);
        retire(m_hosting);
    }
    auto* hosting = new QWidget(m_panel);
    hosting->setObjectName(QStringLiteral("floatingHostingView"));
    auto* layout = new QVBoxLayout(hosting);
    layout->setContentsMargins(padding, padding, padding, padding);
    QPointer<FloatingRecordingPanel> self(this);
    LiveRecordingThemeView::Options options;
    options.motion = m_env.motion;
    if (m_env.stopShortcut)
        options.stopShortcut = m_env.stopShortcut();
    m_view = new LiveRecordingThemeView(controller, theme, 0, [self](QSizeF size) {
        if (self)
            self->handleContentSize(size);
    }, options, hosting);
    layout->addWidget(m_view, 0, Qt::AlignCenter);
    m_hosting = hosting;
    hosting->installEventFilter(this);

    if (m_resize)
        m_resize->stop();
    // The size hint already contains the layout's padding, unlike the size passed to
    // handleContentSize, where the padding has to be added.
    setFrame(frameOn(*screen, hosting->sizeHint()), false);
    hosting->setGeometry(m_panel->rect());
    hosting->show();
    // Comes after the hosting widget has its geometry, which the outline depends on, and before
    // the window is shown, so that it appears in the right shape.
    updateOutline();
    m_panel->show();
    m_panel->raise();

    installEscapeMonitors();
}

void FloatingRecordingPanel::hide()
{
    if (m_resize)
        m_resize->stop();
    m_panel->hide();
    if (m_hosting) {
        m_hosting->removeEventFilter(this);
        retire(m_hosting);
    }
    m_hosting = nullptr;
    m_view = nullptr;
    // Lets the next show choose by the pointer again. Clearing the cancel callback below also
    // disarms an Escape that is still waiting in the event queue.
    m_activeScreen.reset();
    m_onCancel = nullptr;
    removeEscapeMonitors();
}

void FloatingRecordingPanel::handleContentSize(QSizeF size)
{
    // Reports that come while hidden are dropped, as show measures the view itself. The negated
    // comparisons reject NaN along with zero and negative sizes.
    if (!m_panel->isVisible() || !m_activeScreen || !(size.width() > 0) || !(size.height() > 0))
        return;
    const double height = size.height() + 2 * padding;
    const double width = size.width() + 2 * padding;
    // Compared with the target and not with the current geometry, so a repeated report does not
    // restart a running animation. With a target height of 132, content of 100.6 asks for 132.6
    // and is ignored, while 140 asks for 172 and resizes.
    if (std::abs(m_targetFrame.height() - height) <= 1)
        return;
    const QSize wanted(int(std::ceil(width)), int(std::ceil(height)));
    setFrame(frameOn(*m_activeScreen, wanted), !reducesMotion());
}

// Keeps the panel on its screen if that still exists and moves it to the main screen otherwise.
// The size stays the same and the jump is not animated. With no screen left, everything stays as
// it was.
void FloatingRecordingPanel::handleScreenChange()
{
    if (!m_panel->isVisible())
        return;
    std::optional<RecordingPanelScreens::Screen> screen = currentActiveScreen();
    if (!screen)
        screen = m_env.screens->mainScreen();
    if (!screen)
        return;
    m_activeScreen = screen;
    if (m_resize)
        m_resize->stop();
    setFrame(frameOn(*screen, m_targetFrame.size()), false);
}

void FloatingRecordingPanel::setFrame(const QRect& frame, bool animated)
{
    // Recorded before any movement, because size reports and screen changes during an animation
    // work from where the panel is heading.
    m_targetFrame = frame;
    if (!animated || !m_panel->isVisible()) {
        // A running animation would overwrite the geometry set here on its next step.
        if (m_resize)
            m_resize->stop();
        m_panel->setGeometry(frame);
        if (m_hosting)
            m_hosting->setGeometry(m_panel->rect());
        return;
    }
    if (!m_resize) {
        m_resize = new QPropertyAnimation(m_panel, "geometry", this);
        m_resize->setDuration(resizeMilliseconds);
        m_resize->setEasingCurve(QEasingCurve::InOutCubic);
    }
    m_resize->stop();
    // Starts from where the window is now, so a new target in mid-animation continues from there
    // without a jump.
    m_resize->setStartValue(m_panel->geometry());
    m_resize->setEndValue(frame);
    m_resize->start();
}

void FloatingRecordingPanel::updateOutline()
{
    if (!m_hosting || !m_view)
        return;
    // Forces pending layout work, since the view's position is read on the next step and would
    // otherwise be stale.
    if (QLayout* layout = m_hosting->layout())
        layout->activate();
    // The view's outline is moved into the coordinates of the hosting widget. Those equal window
    // coordinates, because the hosting widget fills the panel from its top left corner.
    m_panel->setOutline(m_view->outline().translated(m_view->pos()));
}

bool FloatingRecordingPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_hosting) {
        // An event filter runs before the widget handles the event, so the new layout is not in
        // place yet. Queuing the call lets it settle first.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            QMetaObject::invokeMethod(this, &FloatingRecordingPanel::updateOutline, Qt::QueuedConnection);
        return false;
    }
    if (event->type() == QEvent::KeyPress && m_localEscapeFilter) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Holding the key down cancels once: the repeats that follow are not taken as new presses.
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            // Each press reaches the application once through this filter: one cancel, and the
            // key goes no further.
            if (m_onCancel)
                m_onCancel();
            return true;
        }
    }
    return false;
}

// Runs on every show, which includes each state change, so the two flags keep the connection and
// the filter from being installed twice.
void FloatingRecordingPanel::installEscapeMonitors()
{
    if (!m_escapeWatched && m_env.escapeObserver) {
        m_escapeWatched = true;
        QPointer<FloatingRecordingPanel> self(this);
        m_escapeConnection = connect(m_env.escapeObserver.get(), &platform::EscapeKeyObserver::escapePressed, this,
                                     [self] {
                                         if (self)
                                             self->cancelFromEscape();
                                     });
        m_env.escapeObserver->setActive(true);
    }
    if (!m_localEscapeFilter) {
        m_localEscapeFilter = true;
        qApp->installEventFilter(this);
    }
}

// Mirrors the installation and does nothing for a monitor that is not installed, so both hide and
// the destructor can call it.
void FloatingRecordingPanel::removeEscapeMonitors()
{
    if (m_escapeWatched) {
        m_escapeWatched = false;
        disconnect(m_escapeConnection);
        if (m_env.escapeObserver)
            m_env.escapeObserver->setActive(false);
    }
    if (m_localEscapeFilter) {
        m_localEscapeFilter = false;
        qApp->removeEventFilter(this);
    }
}

void FloatingRecordingPanel::cancelFromEscape()
{
    // A press while one of our windows has the keyboard is the event filter's; the copy the
    // observer sees of it must not cancel a second time.
    if (QApplication::activeWindow())
        return;
    // The cancel runs from the event loop, after the observer's signal has returned. By then the
    // panel may be hidden or deleted, hence the second check inside.
    QPointer<FloatingRecordingPanel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_onCancel)
                self->m_onCancel();
        },
        Qt::QueuedConnection);
}

} // namespace kestrelink
