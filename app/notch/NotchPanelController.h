#pragma once

#include "core/notch/NotchClock.h"
#include "core/notch/NotchContentPlacement.h"
#include "core/notch/NotchGeometry.h"
#include "core/notch/NotchMaskShape.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;
class QWidget;

namespace kestrelink {

namespace platform {
class EscapeKeyObserver;
class MotionPreference;
} // namespace platform

class NotchContentEffect;
class NotchPanel;

// Owns the notch panel and every surface shown in it: puts new content in with its opening
// animation, reshapes the outline when the content's height changes, and closes the panel on
// request, on Escape, when focus goes to another application or when its screen goes away.
// Delayed work (animation completions, fallbacks, checks) remembers the presentation generation
// it was scheduled under and does nothing once a newer presentation or close happened.
// Main thread only.
class NotchPanelController : public QObject {
    Q_OBJECT
public:
    using ContentPlacement = NotchContentPlacement;

    // What the controller stands on; the defaults are the desktop's own.
    struct Environment {
        std::shared_ptr<NotchClock> clock;
        std::shared_ptr<platform::MotionPreference> motion;
        // May be null where no observer can run (no X11 session): Escape then only reaches a
        // surface that has the keyboard.
        std::shared_ptr<platform::EscapeKeyObserver> escapeObserver;
        // Unset: ask the desktop whether a compositing manager runs.
        std::optional<bool> compositing;
    };
    static Environment desktopEnvironment();

    explicit NotchPanelController(QObject* parent = nullptr);
    explicit NotchPanelController(Environment environment, QObject* parent = nullptr);
    ~NotchPanelController() override;

    // Shows `content` (the panel takes it over) hanging from the top centre of the geometry's
    // screen. A surface that dismisses on resign key takes the keyboard; the others never do,
    // and Escape typed anywhere reaches `cancelHandler` instead.
    void present(QWidget* content, const NotchGeometry& geometry, ContentPlacement placement,
                 bool dismissesOnResignKey, std::function<void()> cancelHandler,
                 double contentWidth, double contentHeight);

    // Solid black instead of the fading gradient; set by the presenter before present().
    void setOpaqueSurface(bool opaque) { m_opaqueSurface = opaque; }
    bool opaqueSurface() const { return m_opaqueSurface; }

    void updateContentHeight(double height, bool animated);
    void hide(bool immediately);
    void hideImmediately();
    void closeForInsert();

    // While another program's prompt that our own work raised is up (the keyring's unlock
    // prompt), the focus it takes does not close the panel; once the prompt is gone, a panel
    // that takes the keyboard asks for it back.
    void setAwaitingExternalPrompt(bool awaiting);
    bool isAwaitingExternalPrompt() const { return m_awaitingExternalPrompt; }

    // Geometry of the current surface, in panel coordinates (origin bottom-left, y up).
    QRectF contentFrame(double notchHeight, double contentHeight) const;
    // The height above the content of the current surface, or the band's own height.
    double activeBandHeight() const;
    NotchMaskPath maskPath(double width, double height, double cornerRadius) const;

    void morphMask(const QRectF& target, double cornerRadius, double duration,
                   const QEasingCurve& timing, bool animated, std::function<void()> completion);
    void setRasterized(bool enabled, double scale);
    void scheduleRasterizationReset(double delay);
    void installEscapeMonitors();
    void removeEscapeMonitors();
    void removeHostedView();
    void screenParametersChanged();

    NotchPanel* panel() const { return m_panel; }
    bool isVisible() const;
    QWidget* hostingView() const { return m_hostingView; }
    NotchContentEffect* contentEffect() const;
    qint64 presentationGeneration() const { return m_presentationGeneration; }
    bool isHiding() const { return m_isHiding; }
    double lastContentHeight() const { return m_lastContentHeight; }
    double activeContentWidth() const { return m_activeContentWidth; }
    ContentPlacement activeContentPlacement() const { return m_activeContentPlacement; }
    bool dismissesOnResignKey() const { return m_dismissesOnResignKey; }
    bool hasCancelHandler() const { return bool(m_cancelHandler); }
    const std::optional<NotchGeometry>& activeGeometry() const { return m_activeGeometry; }
    const std::optional<QRectF>& activeScreenFrame() const { return m_activeScreenFrame; }
    bool hasEscapeMonitors() const { return m_escapeMonitorsInstalled; }
    // The outline the panel settles on, and the one on screen right now.
    const NotchMaskShape& maskShape() const { return m_maskShape; }
    const NotchMaskShape& shownMaskShape() const { return m_shownMaskShape; }
    bool isMorphing() const;
    // Where the shown panel draws on the screen, in global coordinates.
    QRect footprint() const;

private:
    struct HostedLayout {
        std::optional<double> fixedHeight;
        double topInset = 0;
        double width = 0;
    };

    void installHostedView(QWidget* content, std::optional<double> fixedHeight, double topInset,
                           double width);
    void layoutHostedView();
    bool eventFilter(QObject* watched, QEvent* event) override;

    void performCancel();
    void handleObservedEscape();
    void windowDidResignKey();
    void dismissIfResigned(qint64 generation);
    void finishHide(qint64 generation);
    void scheduleCloseFallback(qint64 generation);
    void cancelTask(NotchClock::TaskId& task);

    void setSurface(const QRectF& shapeFrame);
    void setMaskAt(const QRectF& frame, double cornerRadius);
    void showMaskShape(const NotchMaskShape& shape);
    void stopBloom();
    void stopContentAnimations();
    void setContentOpacity(double opacity);
    void setContentTransform(double scale, double lift);
    QVariantAnimation* animateContent(QPointer<QVariantAnimation>& slot, double from, double to,
                                      double duration, double delay, const QEasingCurve& timing,
                                      std::function<void(double)> apply);
    void resetSurfaceState();
    QSizeF panelSize() const;
    double fallbackBackingScale() const;
    bool reducesMotion() const;
    NotchPanel* makePanel(bool takesFocus, bool compositing);

    std::shared_ptr<NotchClock> m_clock;
    std::shared_ptr<platform::MotionPreference> m_motion;
    std::shared_ptr<platform::EscapeKeyObserver> m_escapeObserver;

    NotchPanel* m_keyPanel = nullptr;
    NotchPanel* m_floatingPanel = nullptr;
    NotchPanel* m_panel = nullptr;
    QPointer<QWidget> m_hostingView;
    HostedLayout m_hostedLayout;

    NotchMaskShape m_maskShape;
    NotchMaskShape m_shownMaskShape;
    QPointer<QVariantAnimation> m_bloom;
    QPointer<QVariantAnimation> m_opacityAnimation;
    QPointer<QVariantAnimation> m_transformAnimation;
    double m_contentScale = 1;
    double m_contentLift = 0;

    std::optional<NotchGeometry> m_activeGeometry;
    NotchClock::TaskId m_rasterizationResetTask = 0;
    NotchClock::TaskId m_closeFallbackTask = 0;
    bool m_isHiding = false;
    double m_lastContentHeight = 200;
    double m_activeContentWidth = 640;
    ContentPlacement m_activeContentPlacement = ContentPlacement::belowNotch;
    bool m_opaqueSurface = false;
    bool m_dismissesOnResignKey = true;
    std::function<void()> m_cancelHandler;
    qint64 m_presentationGeneration = 0;
    std::optional<QRectF> m_activeScreenFrame;
    bool m_escapeMonitorsInstalled = false;
    bool m_awaitingExternalPrompt = false;
    QMetaObject::Connection m_escapeConnection;
};

} // namespace kestrelink
