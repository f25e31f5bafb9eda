/*
 * Drives the notch surface, which lives in one of two panel windows that exist as long as the
 * controller does. present() picks the window, wraps the content in a fresh hosting widget, draws
 * the bare notch outline and then morphs it to the content's frame while the content fades in;
 * hide() morphs back to the notch and ends in hideImmediately(). m_maskShape is the outline being
 * settled on and m_shownMaskShape the one drawn now, so a new morph can start from whatever is on
 * screen. Animations and timers run through m_clock, and their callbacks may arrive after the
 * surface has changed, which is why closing work is checked against m_presentationGeneration.
 * hideImmediately() does not raise that number itself.
 */
#include "app/notch/NotchPanelController.h"

#include "app/ui/TopCentreSurfaces.h"

#include "app/notch/NotchContentEffect.h"
#include "app/notch/NotchPanel.h"
#include "core/common/Logging.h"
#include "core/notch/NotchLayout.h"
#include "core/notch/NotchMorph.h"
#include "core/notch/NotchPanelCoordinates.h"
#include "core/notch/NotchTiming.h"
#include "core/notch/SystemNotchClock.h"
#include "platform/desktop/DesktopCompositor.h"
#include "platform/desktop/GnomeMotionPreference.h"
#include "platform/input/XInputEscapeKeyObserver.h"
#include "platform/session/DisplaySession.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

// Both cases return three colours, so setSurface() needs no branch of its own. The fading set goes
// from full black through alpha 0.96 to 0.48.
QList<QColor> surfaceColours(bool opaque)
{
    if (opaque)
        return {Qt::black, Qt::black, Qt::black};
    QColor fading = Qt::black;
    fading.setAlphaF(0.96);
    QColor faint = Qt::black;
    faint.setAlphaF(0.48);
    return {Qt::black, fading, faint};
}

// The mask path is relative to its own frame. The points are first mapped to window coordinates,
// which flips them from the panel's upward y axis to Qt's downward one, and then replayed step by
// step into a QPainterPath.
QPainterPath painterPath(const NotchMaskShape& shape, double panelHeight)
{
    const NotchMaskPath placed = shape.path.mapped([&](QPointF p) {
        return NotchPanelCoordinates::toWindow(p, shape.frame, panelHeight);
    });
    QPainterPath path;
    for (const NotchMaskPath::Element& element : placed.elements()) {
        switch (element.step) {
        case NotchMaskPath::Step::moveTo:
            path.moveTo(element.point);
            break;
        case NotchMaskPath::Step::lineTo:
            path.lineTo(element.point);
            break;
        case NotchMaskPath::Step::quadTo:
            path.quadTo(element.control, element.point);
            break;
        case NotchMaskPath::Step::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

// Rounds to whole milliseconds with a floor of 1, so a zero or tiny duration does not become a
// zero-length animation: 0.25 gives 250, while 0.0004 rounds to 0 and comes out as 1.
int milliseconds(double seconds)
{
    return std::max(1, int(std::lround(seconds * 1000)));
}

} // namespace

NotchPanelController::Environment NotchPanelController::desktopEnvironment()
{
    Environment environment;
    environment.clock = std::make_shared<SystemNotchClock>();
    environment.motion = std::make_shared<platform::GnomeMotionPreference>();
    // The observer is kept only on X11 and only if it reports itself available. Otherwise the
    // pointer stays null, and installing the monitors later does no more than set their flag.
    if (platform::currentDisplaySessionType() == platform::DisplaySessionType::X11) {
        auto observer = std::make_shared<platform::XInputEscapeKeyObserver>();
        if (observer->isAvailable())
            environment.escapeObserver = std::move(observer);
    }
    return environment;
}

NotchPanelController::NotchPanelController(QObject* parent)
    : NotchPanelController(desktopEnvironment(), parent)
{
}

NotchPanelController::NotchPanelController(Environment environment, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(environment.clock))
    , m_motion(std::move(environment.motion))
    , m_escapeObserver(std::move(environment.escapeObserver))
{
    // m_clock is used without a null check from here on, so an environment that brings none gets
    // the system clock. m_motion and m_escapeObserver may stay null and are tested where they are
    // used.
    if (!m_clock)
        m_clock = std::make_shared<SystemNotchClock>();
    const bool compositing =
        environment.compositing.value_or(platform::DesktopCompositor::isCompositing());
    // Both windows are made up front and m_panel starts on one of them, so isVisible() and
    // panelSize() can dereference it before the first present().
    m_keyPanel = makePanel(true, compositing);
    m_floatingPanel = makePanel(false, compositing);
    m_panel = m_keyPanel;
    // The panel's window spans its screen's width; it draws only its outline.
    for (NotchPanel* panel : {m_keyPanel, m_floatingPanel})
        TopCentreSurfaces::shared().track(panel, [this] { return footprint(); });

    // A focus loss counts only while the key panel is the current one. If the floating panel has
    // taken over, the signal concerns a surface that is already replaced.
    connect(m_keyPanel, &NotchPanel::resignedKey, this, [this] {
        if (m_panel == m_keyPanel)
            windowDidResignKey();
    });

    // Screen changes are looked at once the desktop finished rearranging itself.
    auto screensChanged = [this] {
        QMetaObject::invokeMethod(this, [this] { screenParametersChanged(); },
                                  Qt::QueuedConnection);
    };
    auto watchScreen = [this, screensChanged](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    // The loop above covers only the screens known at construction, so a screen plugged in later
    // gets its geometry connection here.
    connect(qApp, &QGuiApplication::screenAdded, this, [watchScreen, screensChanged](QScreen* s) {
        watchScreen(s);
        screensChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged);
}

NotchPanelController::~NotchPanelController()
{
    removeEscapeMonitors();
    // The focus check started by windowDidResignKey() keeps no task id and cannot be cancelled
    // here; its QPointer turns it into a no-op instead.
    for (NotchClock::TaskId* task : {&m_closeFallbackTask, &m_rasterizationResetTask})
        cancelTask(*task);
    // The panels are created without a parent, so the controller has to delete them. A hosting
    // widget still inside one goes with it as its child.
    delete m_keyPanel;
    delete m_floatingPanel;
}

NotchPanel* NotchPanelController::makePanel(bool takesFocus, bool compositing)
{
    auto* panel = new NotchPanel(takesFocus, compositing);
    // A controller that is gone cancels nothing.
    panel->onCancel = [self = QPointer<NotchPanelController>(this)] {
        if (self)
            self->performCancel();
    };
    // A starting size, so that panelSize() gives usable numbers before the first present()
    // replaces it with the placement area's frame.
    panel->resize(1000, int(NotchLayout::panelHeight));
    return panel;
}

bool NotchPanelController::isVisible() const
{
    return m_panel->isVisible();
}

// Null when no content is hosted. The callers test for that, so a late opacity or transform step
// after the content is gone has no effect.
NotchContentEffect* NotchPanelController::contentEffect() const
{
    return m_hostingView ? qobject_cast<NotchContentEffect*>(m_hostingView->graphicsEffect())
                         : nullptr;
}

// m_bloom is set while morphMask() animates and cleared by stopBloom() or by the animation's own
// completion.
bool NotchPanelController::isMorphing() const
{
    return !m_bloom.isNull();
}

QSizeF NotchPanelController::panelSize() const
{
    return m_panel->size();
}

bool NotchPanelController::reducesMotion() const
{
    return m_motion && m_motion->reducesMotion();
}

// Prefers the panel's screen, then the primary one, and falls back to 2 when there is no screen at
// all.
double NotchPanelController::fallbackBackingScale() const
{
    if (QScreen* screen = m_panel->screen())
        return screen->devicePixelRatio();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->devicePixelRatio();
    return 2;
}

// An id of 0 means that nothing is scheduled. The slot is cleared through the reference, so
// cancelling twice is harmless and an old id is not used again.
void NotchPanelController::cancelTask(NotchClock::TaskId& task)
{
    if (task != 0)
        m_clock->cancel(task);
    task = 0;
}

// MARK: presenting

void NotchPanelController::present(QWidget* content, const NotchGeometry& geometry,
                                   ContentPlacement placement, bool dismissesOnResignKey,
                                   std::function<void()> cancelHandler, double contentWidth,
                                   double contentHeight)
{
    qCDebug(Logger::ui) << "Notch present placement="
                        << (placement == ContentPlacement::belowNotch ? "belowNotch" : "notchBand")
                        << "width=" << contentWidth << "height=" << contentHeight
                        << "takesFocus=" << dismissesOnResignKey;
    // Raising the generation and clearing the hiding state come first: a hide still in progress
    // would otherwise reach finishHide() and close the surface that is being put up here.
    ++m_presentationGeneration;
    cancelTask(m_closeFallbackTask);
    m_isHiding = false;
    m_activeContentWidth = NotchLayout::cappedContentWidth(contentWidth);
    m_activeContentPlacement = placement;
    m_lastContentHeight = contentHeight;
    m_dismissesOnResignKey = dismissesOnResignKey;
    m_cancelHandler = std::move(cancelHandler);
    m_activeGeometry = geometry;
    m_activeScreenFrame = geometry.screenFrame;

    // A surface that takes the keyboard lives in the managed panel, the others in the one the
    // window manager never focuses; only one of them shows at a time.
    NotchPanel* previous = m_panel;
    m_panel = dismissesOnResignKey ? m_keyPanel : m_floatingPanel;
    // m_panel already points at the new window at this moment, so the focus loss caused by hiding
    // the key panel is ignored by the resignedKey connection.
    if (previous != m_panel && previous->isVisible())
        previous->hide();

    // The window gets its geometry before anything else is worked out, because the hosted layout,
    // the notch rectangle and the content frame are all computed from panelSize().
    m_panel->setGeometry(NotchPanelCoordinates::panelFrame(geometry.placementArea(),
                                                           NotchLayout::panelHeight)
                             .toRect());

    const NotchMetrics& metrics = geometry.metrics;
    // Content below the notch starts under the inset and takes the height it asks for. Content in
    // the band starts at the top edge and is held to the notch's height.
    if (placement == ContentPlacement::belowNotch)
        installHostedView(content, std::nullopt, geometry.belowNotchInset(), m_activeContentWidth);
    else
        installHostedView(content, metrics.notchHeight, 0, m_activeContentWidth);

    const QRectF notch = NotchLayout::notchRect(panelSize(), metrics.notchWidth,
                                                metrics.notchHeight);
    const QRectF target = contentFrame(activeBandHeight(), m_lastContentHeight);
    const double targetRadius = NotchLayout::targetCornerRadius(placement, target.height());

    // The first frame shows only the notch shape with the content invisible in it.
    setSurface(notch);
    // A morph left from the previous surface has to stop before the notch outline is set, or its
    // next step would draw over it.
    stopBloom();
    setMaskAt(notch, NotchLayout::notchCornerRadius);
    stopContentAnimations();
    setContentOpacity(0);
    setContentTransform(1, 0);

    if (dismissesOnResignKey) {
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
        // A surface with the keyboard gets Escape through its own window, so monitors left by an
        // earlier floating surface are taken down.
        removeEscapeMonitors();
    } else {
        m_panel->show();
        m_panel->raise();
        installEscapeMonitors();
    }

    // With reduced motion the outline and surface jump straight to the target and only the opacity
    // is animated. The content keeps the neutral transform set above, and rasterization is not
    // switched on.
    if (reducesMotion()) {
        setSurface(target);
        setMaskAt(target, targetRadius);
        const double from = contentEffect() ? contentEffect()->opacity() : 0;
        animateContent(m_opacityAnimation, from, 1, NotchTiming::reducedMotionFade, 0,
                       NotchTiming::easeOut(), [this](double v) { setContentOpacity(v); });
        return;
    }

    setRasterized(true, geometry.backingScale);
    // Passing presentMorph as the duration is what makes morphMask() choose the spring.
    morphMask(target, targetRadius, NotchTiming::presentMorph, NotchTiming::expand(), true, {});
    const double from = contentEffect() ? contentEffect()->opacity() : 0;
    animateContent(m_opacityAnimation, from, 1, NotchTiming::contentFadeIn,
                   NotchTiming::contentRevealDelay, NotchTiming::reveal(),
                   [this](double v) { setContentOpacity(v); });
    if (placement == ContentPlacement::belowNotch) {
        setContentTransform(NotchTiming::contentLiftScale, NotchTiming::contentLiftOffset);
        // The animated value is progress from 0 to 1, from which scale and offset are both
        // derived: at 0 they equal the lift constants, at 1 they are scale 1 and offset 0. One
        // animation thus keeps the two in step.
        animateContent(m_transformAnimation, 0, 1, NotchTiming::contentLift,
                       NotchTiming::contentRevealDelay, NotchTiming::reveal(), [this](double p) {
                           setContentTransform(
                               NotchTiming::contentLiftScale +
                                   (1 - NotchTiming::contentLiftScale) * p,
                               NotchTiming::contentLiftOffset * (1 - p));
                       });
    }
    scheduleRasterizationReset(NotchTiming::rasterizationReset);
}

void NotchPanelController::installHostedView(QWidget* content, std::optional<double> fixedHeight,
                                             double topInset, double width)
{
    // The old host is deleted later, not at once. Content that is presented again is therefore
    // moved to the new host before its former parent is destroyed.
    removeHostedView();
    auto* hosting = new QWidget(m_panel);
    hosting->setObjectName(QStringLiteral("notchHostingView"));
    auto* layout = new QVBoxLayout(hosting);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the content to the layout makes the host its parent, so it is destroyed together with
    // the host. Null content leaves an empty host.
    if (content)
        layout->addWidget(content);
    hosting->setGraphicsEffect(new NotchContentEffect(hosting));
    hosting->installEventFilter(this);
    m_hostingView = hosting;
    // The inputs are stored, not just used once, so that layoutHostedView() can repeat the
    // calculation when the content's size wishes change.
    m_hostedLayout = {fixedHeight, topInset, width};
    layoutHostedView();
    hosting->show();
}

void NotchPanelController::layoutHostedView()
{
    if (!m_hostingView)
        return;
    const QSizeF panel = panelSize();
    const double width = std::min(panel.width(), m_hostedLayout.width);
    double height = 0;
    if (m_hostedLayout.fixedHeight) {
        height = std::min(panel.height(), *m_hostedLayout.fixedHeight);
    } else {
        // Without a fixed height the view is as tall as its content wants to be.
        const int w = int(std::lround(width));
        height = m_hostingView->hasHeightForWidth() ? m_hostingView->heightForWidth(w)
                                                    : m_hostingView->sizeHint().height();
        // Limits the height to the room under the inset: in a panel 400 high with an inset of 32,
        // content that wants 500 gets 368. The inner max keeps the upper bound from dropping below
        // 0, which std::clamp does not allow.
        height = std::clamp(height, 0.0, std::max(0.0, panel.height() - m_hostedLayout.topInset));
    }
    // Centred horizontally, in window coordinates with y pointing down: a width of 640 in a panel
    // 1000 wide starts at x 180.
    const QRectF frame((panel.width() - width) / 2, m_hostedLayout.topInset, width, height);
    m_hostingView->setGeometry(frame.toRect());
}

// A LayoutRequest reaches the host when its content's size hints change. The filter runs before
// the host handles the event, so the new geometry is queued until afterwards, and the event is
// passed on. The host may be gone by then, which layoutHostedView() checks.
bool NotchPanelController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_hostingView && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, [this] { layoutHostedView(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void NotchPanelController::removeHostedView()
{
    stopContentAnimations();
    if (m_hostingView) {
        m_hostingView->removeEventFilter(this);
        m_hostingView->hide();
        // Deletion is deferred because a close can be triggered from inside the content's own
        // event handling. The pointer is cleared right away below, so contentEffect() does not
        // return the effect of a host that is on its way out.
        m_hostingView->deleteLater();
    }
    m_hostingView = nullptr;
}

// MARK: geometry and the outline

QRectF NotchPanelController::contentFrame(double notchHeight, double contentHeight) const
{
    return NotchLayout::contentFrame(panelSize(), m_activeContentPlacement, m_activeContentWidth,
                                     notchHeight, contentHeight);
}

double NotchPanelController::activeBandHeight() const
{
    if (!m_activeGeometry)
        return 0;
    return m_activeContentPlacement == ContentPlacement::belowNotch ? m_activeGeometry->belowNotchInset()
                                                                    : m_activeGeometry->metrics.notchHeight;
}

NotchMaskPath NotchPanelController::maskPath(double width, double height,
                                             double cornerRadius) const
{
    return NotchMaskPath::build(width, height, cornerRadius, m_activeContentPlacement);
}

// Takes a frame in panel coordinates and hands the panel its top and bottom edges in window
// coordinates, so the colours span the shape and not the whole window.
void NotchPanelController::setSurface(const QRectF& shapeFrame)
{
    const QRectF onWindow = NotchPanelCoordinates::toWindow(shapeFrame, panelSize().height());
    m_panel->setSurface(surfaceColours(m_opaqueSurface), onWindow.top(), onWindow.bottom());
}

// Sets the settled outline and the shown one together. morphMask() relies on this and then puts
// the shown one back to its starting shape.
void NotchPanelController::setMaskAt(const QRectF& frame, double cornerRadius)
{
    m_maskShape = {frame, maskPath(frame.width(), frame.height(), cornerRadius)};
    showMaskShape(m_maskShape);
    TopCentreSurfaces::shared().footprintChanged();
}

QRect NotchPanelController::footprint() const
{
    // Both the outline it settles on and the one on screen: a panel that closes or shrinks
    // still draws its larger outline for a moment.
    const double height = panelSize().height();
    // Uniting the two covers both directions: for a panel closing from 640 by 240 to a notch of
    // 200 by 32, the result stays 640 by 240 until the shown outline shrinks. toAlignedRect()
    // rounds outwards, so fractional edges remain inside.
    const QRectF drawn = NotchPanelCoordinates::toWindow(m_maskShape.frame, height)
                         | NotchPanelCoordinates::toWindow(m_shownMaskShape.frame, height);
    return drawn.translated(m_panel->geometry().topLeft()).toAlignedRect();
}

void NotchPanelController::showMaskShape(const NotchMaskShape& shape)
{
    m_shownMaskShape = shape;
    m_panel->setOutline(painterPath(shape, panelSize().height()));
}

void NotchPanelController::stopBloom()
{
    m_clock->discard(m_bloom);
    m_bloom = nullptr;
}

void NotchPanelController::morphMask(const QRectF& target, double cornerRadius, double duration,
                                     const QEasingCurve& timing, bool animated,
                                     std::function<void()> completion)
{
    setSurface(target);
    // Has to be copied before setMaskAt(), which overwrites m_shownMaskShape with the target.
    // Starting from the shown outline lets a morph that interrupts another continue without a
    // jump.
    const NotchMaskShape from = m_shownMaskShape;
    stopBloom();
    setMaskAt(target, cornerRadius);
    // Without animation the completion runs synchronously, before this call returns.
    if (!animated) {
        if (completion)
            completion();
        return;
    }

    // The spring is recognised by the duration being the presentMorph constant, so changing what
    // present() passes would silently select the plain morph. The spring gets linear progress and
    // ignores the timing argument; the plain morph uses it.
    const bool spring = duration == NotchTiming::presentMorph && !m_isHiding;
    auto morph = std::make_shared<NotchMorph>(
        spring ? NotchMorph::spring(from, target, cornerRadius, m_activeContentPlacement)
               : NotchMorph::plain(from, target, cornerRadius, m_activeContentPlacement));
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(milliseconds(duration));
    animation->setEasingCurve(spring ? QEasingCurve(QEasingCurve::Linear) : timing);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, morph](const QVariant& v) {
        showMaskShape(morph->shapeAt(v.toDouble()));
    });
    m_bloom = animation;
    // setMaskAt() has just shown the target outline, so the starting shape is put back before the
    // animation begins.
    showMaskShape(morph->shapeAt(0));
    QPointer<QVariantAnimation> guard(animation);
    m_clock->play(animation, 0, [this, guard, completion = std::move(completion)] {
        // The test tells whether this morph is still the current one; if a newer one has replaced
        // it, the outline and m_bloom are left alone. The completion below runs either way, so it
        // must judge for itself whether it still applies, as finishHide() does by generation.
        if (guard && guard == m_bloom) {
            showMaskShape(m_maskShape);
            m_bloom = nullptr;
            guard->deleteLater();
        }
        if (completion)
            completion();
    });
}

void NotchPanelController::updateContentHeight(double height, bool animated)
{
    // The comparison is with the last accepted height. A change too small to count leaves that
    // value as it is, so several small steps in one direction can add up to one that counts.
    if (!NotchLayout::isContentHeightChange(height, m_lastContentHeight))
        return;
    // Stored before the visibility check, so a height reported while the panel is hidden or
    // closing is remembered but moves nothing.
    m_lastContentHeight = height;
    if (!isVisible() || m_isHiding || !m_activeGeometry)
        return;
    const QRectF target = contentFrame(activeBandHeight(), height);
    const bool reduced = reducesMotion();
    const double duration = animated && !reduced ? NotchTiming::resizeMorph : 0;
    const double radius = NotchLayout::targetCornerRadius(m_activeContentPlacement,
                                                          target.height());
    morphMask(target, radius, duration, NotchTiming::expand(),
              animated && duration > 0 && !reduced, {});
}

// MARK: content animations

void NotchPanelController::setContentOpacity(double opacity)
{
    if (NotchContentEffect* effect = contentEffect())
        effect->setOpacity(opacity);
}

void NotchPanelController::setContentTransform(double scale, double lift)
{
    // Kept as fields because hide() starts its own animation from the scale and lift the content
    // has at that moment.
    m_contentScale = scale;
    m_contentLift = lift;
    if (NotchContentEffect* effect = contentEffect())
        effect->setTransform(scale, NotchPanelCoordinates::offsetToWindow({0, lift}));
}

QVariantAnimation* NotchPanelController::animateContent(QPointer<QVariantAnimation>& slot,
                                                        double from, double to, double duration,
                                                        double delay, const QEasingCurve& timing,
                                                        std::function<void(double)> apply)
{
    // A slot holds one animation at a time; discarding the earlier one keeps two from writing the
    // same property in turns.
    m_clock->discard(slot);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(milliseconds(duration));
    animation->setEasingCurve(timing);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [apply](const QVariant& v) { apply(v.toDouble()); });
    slot = animation;
    // Until a delayed animation begins, the content holds its starting value.
    apply(from);
    // On completion the end value is applied once more, so the content lands on it whatever the
    // last animation step delivered.
    m_clock->play(animation, delay, [apply, to] { apply(to); });
    return animation;
}

void NotchPanelController::stopContentAnimations()
{
    for (QPointer<QVariantAnimation>* slot : {&m_opacityAnimation, &m_transformAnimation}) {
        m_clock->discard(*slot);
        *slot = nullptr;
    }
}

// MARK: closing

void NotchPanelController::hide(bool immediately)
{
    if (!isVisible())
        return;
    if (immediately) {
        ++m_presentationGeneration;
        hideImmediately();
        return;
    }
    // A second request during the closing animation finishes the close at once.
    if (m_isHiding) {
        hideImmediately();
        return;
    }
    const qint64 generation = ++m_presentationGeneration;
    // Set before morphMask() is called, so that the spring is ruled out for the closing morph and
    // height updates are ignored while it runs.
    m_isHiding = true;
    if (reducesMotion() || !m_activeGeometry) {
        hideImmediately();
        return;
    }
    setRasterized(true, m_activeGeometry->backingScale);

    if (NotchContentEffect* effect = contentEffect()) {
        // Closing starts from the current values because the opening may still be running. Content
        // at opacity 0.4 fades from 0.4, and a scale of 0.98 passes 0.99 halfway on its way to 1.
        const double fromOpacity = effect->opacity();
        const double fromScale = m_contentScale;
        const double fromLift = m_contentLift;
        animateContent(m_opacityAnimation, fromOpacity, 0, NotchTiming::hideContentFade, 0,
                       NotchTiming::easeOut(), [this](double v) { setContentOpacity(v); });
        animateContent(m_transformAnimation, 0, 1, NotchTiming::hideContentFade, 0,
                       NotchTiming::easeOut(), [this, fromScale, fromLift](double p) {
                           setContentTransform(
                               fromScale + (1 - fromScale) * p,
                               fromLift + (NotchTiming::hideContentOffset - fromLift) * p);
                       });
    }

    const NotchMetrics& metrics = m_activeGeometry->metrics;
    const QRectF notch = NotchLayout::notchRect(panelSize(), metrics.notchWidth,
                                                metrics.notchHeight);
    QPointer<NotchPanelController> self(this);
    morphMask(notch, NotchLayout::notchCornerRadius, NotchTiming::hideMorph,
              NotchTiming::collapse(), true, [self, generation] {
                  if (self)
                      self->finishHide(generation);
              });
    // The morph's completion and this timer both call finishHide() with the same generation.
    // Whichever comes first closes the panel, so it does not stay open if the animation never
    // reports its end.
    scheduleCloseFallback(generation);
}

void NotchPanelController::scheduleCloseFallback(qint64 generation)
{
    cancelTask(m_closeFallbackTask);
    QPointer<NotchPanelController> self(this);
    m_closeFallbackTask = m_clock->schedule(NotchTiming::closeFallback, [self, generation] {
        if (!self)
            return;
        // The task is already running, so its id is cleared before finishHide() could try to
        // cancel it.
        self->m_closeFallbackTask = 0;
        self->finishHide(generation);
    });
}

// A different generation means a newer present or close owns the panel, and nothing happens. With
// the same generation the panel is closed if it is still hiding; otherwise it was closed already
// and just the leftover timer is cancelled.
void NotchPanelController::finishHide(qint64 generation)
{
    if (m_presentationGeneration != generation)
        return;
    if (m_isHiding)
        hideImmediately();
    else
        cancelTask(m_closeFallbackTask);
}

// Returns the per-surface settings to their defaults and drops the cancel handler with whatever it
// captured. The opaque setting and the last content height are not touched.
void NotchPanelController::resetSurfaceState()
{
    m_activeGeometry.reset();
    m_activeScreenFrame.reset();
    m_activeContentWidth = NotchLayout::contentWidthCap;
    m_activeContentPlacement = ContentPlacement::belowNotch;
    m_dismissesOnResignKey = true;
    m_cancelHandler = nullptr;
}

void NotchPanelController::hideImmediately()
{
    cancelTask(m_closeFallbackTask);
    removeEscapeMonitors();
    m_isHiding = false;
    resetSurfaceState();
    // Must come before the hosted view is removed, since it acts on the content's effect. It also
    // cancels a pending rasterization reset.
    setRasterized(false, fallbackBackingScale());
    stopBloom();
    // The window is hidden before its content is removed, so the panel is not seen empty.
    m_panel->hide();
    removeHostedView();
}

// Closes without animation and raises the generation itself, so delayed work of the closed surface
// drops out without a step by the caller.
void NotchPanelController::closeForInsert()
{
    ++m_presentationGeneration;
    cancelTask(m_closeFallbackTask);
    m_isHiding = false;
    setRasterized(false, fallbackBackingScale());
    removeEscapeMonitors();
    resetSurfaceState();
    m_panel->hide();
    removeHostedView();
}

// MARK: rasterization

void NotchPanelController::setRasterized(bool enabled, double scale)
{
    Q_UNUSED(scale); // offscreen images of the content follow the window's own pixel ratio
    // An explicit call overrides a reset that is still scheduled; otherwise the old timer could
    // switch rasterization off in the middle of a newer animation.
    cancelTask(m_rasterizationResetTask);
    if (NotchContentEffect* effect = contentEffect())
        effect->setRasterized(enabled);
}

void NotchPanelController::scheduleRasterizationReset(double delay)
{
    cancelTask(m_rasterizationResetTask);
    const qint64 generation = m_presentationGeneration;
    QPointer<NotchPanelController> self(this);
    m_rasterizationResetTask = m_clock->schedule(delay, [self, generation] {
        if (!self)
            return;
        // Cleared first because setRasterized() below cancels whatever id the slot still holds.
        self->m_rasterizationResetTask = 0;
        if (self->m_presentationGeneration != generation)
            return;
        self->setRasterized(false, self->m_activeGeometry ? self->m_activeGeometry->backingScale
                                                          : self->fallbackBackingScale());
    });
}

// MARK: dismissal rules

void NotchPanelController::performCancel()
{
    // With a handler set, closing is left to the handler and the panel stays up unless it acts.
    // Without one the panel closes at once, with no animation.
    if (m_cancelHandler) {
        // The handler may present or close, which replaces the handler while it runs.
        const std::function<void()> handler = m_cancelHandler;
        handler();
        return;
    }
    if (isVisible()) {
        ++m_presentationGeneration;
        hideImmediately();
    }
}

void NotchPanelController::installEscapeMonitors()
{
    // The flag keeps a second call from connecting the observer again, which would run the cancel
    // path twice for one key press. It is set even when there is no observer.
    if (m_escapeMonitorsInstalled)
        return;
    m_escapeMonitorsInstalled = true;
    if (!m_escapeObserver)
        return;
    m_escapeConnection = connect(m_escapeObserver.get(), &platform::EscapeKeyObserver::escapePressed,
                                 this, [this] { handleObservedEscape(); });
    m_escapeObserver->setActive(true);
}

void NotchPanelController::removeEscapeMonitors()
{
    if (!m_escapeMonitorsInstalled)
        return;
    m_escapeMonitorsInstalled = false;
    if (!m_escapeObserver)
        return;
    disconnect(m_escapeConnection);
    m_escapeObserver->setActive(false);
}

void NotchPanelController::handleObservedEscape()
{
    // Escape typed into one of our own ordinary windows belongs to that window.
    QWidget* active = QApplication::activeWindow();
    if (active && !qobject_cast<NotchPanel*>(active))
        return;
    // Reached when a notch panel is active or when none of the application's windows is, as when
    // the user is typing in another program.
    performCancel();
}

void NotchPanelController::windowDidResignKey()
{
    // The generation is taken now and the check made after a short delay, when it is known where
    // the focus went. If another surface has been presented in between, the numbers differ and it
    // is not closed.
    const qint64 generation = m_presentationGeneration;
    QPointer<NotchPanelController> self(this);
    m_clock->schedule(NotchTiming::resignKeyCheck, [self, generation] {
        if (self)
            self->dismissIfResigned(generation);
    });
}

void NotchPanelController::setAwaitingExternalPrompt(bool awaiting)
{
    if (m_awaitingExternalPrompt == awaiting)
        return;
    m_awaitingExternalPrompt = awaiting;
    // Focus is asked back only when the wait ends, and only for a visible, keyboard-taking panel
    // that is not closing and does not already have it.
    if (awaiting || !m_dismissesOnResignKey || !isVisible() || m_isHiding || m_panel->isActiveWindow())
        return;
    m_panel->raise();
    m_panel->activateWindow();
}

void NotchPanelController::dismissIfResigned(qint64 generation)
{
    if (m_presentationGeneration != generation || !m_dismissesOnResignKey || !isVisible() ||
        m_isHiding || m_awaitingExternalPrompt || m_panel->isActiveWindow())
        return;
    // Focus that moved to another of our windows keeps the panel; focus that left the
    // application closes it.
    if (QApplication::activeWindow() == nullptr)
        hide(false);
}

void NotchPanelController::screenParametersChanged()
{
    if (!isVisible() || !m_activeScreenFrame)
        return;
    // The panel stays as long as some screen still has the frame it was presented on, so
    // unplugging another monitor does not disturb it. If its 1920 by 1080 screen turns into 2560
    // by 1440, no frame matches and the panel closes.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (QRectF(screen->geometry()) == *m_activeScreenFrame)
            return;
    }
    qCInfo(Logger::ui) << "Notch panel closed: its screen changed";
    ++m_presentationGeneration;
    hideImmediately();
}

} // namespace kestrelink
