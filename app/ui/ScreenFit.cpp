#include "app/ui/ScreenFit.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrelink {

QSize fittedWindowSize(QSize preferred, const QScreen& screen, QMargins frame)
{
    const QSize room = screen.availableGeometry().size().shrunkBy(frame);
    return preferred.boundedTo(room.expandedTo(QSize(1, 1)));
}

namespace {

QScreen* screenOf(const QWidget& window)
{
    return window.screen() ? window.screen() : QGuiApplication::primaryScreen();
}

bool isFramed(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return handle && !handle->frameMargins().isNull();
}

QMargins frameOf(const QWidget& window)
{
    return isFramed(window) ? window.windowHandle()->frameMargins() : assumedWindowFrame;
}

// The outer rectangle moved, as little as it takes, inside `available`.
QRect clampedInto(QRect outer, const QRect& available)
{
    outer.moveRight(qMin(outer.right(), available.right()));
    outer.moveBottom(qMin(outer.bottom(), available.bottom()));
    outer.moveLeft(qMax(outer.left(), available.left()));
    outer.moveTop(qMax(outer.top(), available.top()));
    return outer;
}

void resizeWithin(QWidget& window, QSize preferred, const QScreen& screen, QMargins frame)
{
    const QSize size = fittedWindowSize(preferred, screen, frame);
    window.setMinimumSize(window.minimumSize().boundedTo(size));
    window.resize(size);
}

} // namespace

void fitResizableWindowToScreen(QWidget& window, QSize preferred)
{
    QScreen* screen = screenOf(window);
    if (!screen) {
        window.resize(preferred);
        return;
    }
    const QMargins frame = frameOf(window);
    resizeWithin(window, preferred, *screen, frame);
    const QRect available = screen->availableGeometry();
    QRect outer(QPoint(), window.size().grownBy(frame));
    outer.moveCenter(available.center());
    window.move(clampedInto(outer, available).topLeft());
}

namespace {

const char* const framedPlaceKeeperName = "kestrelink-framed-place-keeper";

// Keeps a window's frame inside the usable area at the first exposure after it shows: by then
// the window manager has framed it and said how (its _NET_FRAME_EXTENTS, which Qt reads).
class FramedPlaceKeeper : public QObject {
public:
    explicit FramedPlaceKeeper(QWidget& window)
        : QObject(&window)
        , m_window(window)
    {
        setObjectName(QLatin1String(framedPlaceKeeperName));
        window.installEventFilter(this);
        watchHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show) {
            watchHandle();
        } else if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed()) {
            // After the exposure is handled: the place may change with it.
            QTimer::singleShot(0, this, [this] {
                if (isFramed(m_window) && !(m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                    keepWindowOnScreen(m_window);
                deleteLater();
            });
            m_handle->removeEventFilter(this);
            m_handle = nullptr;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchHandle()
    {
        QWindow* handle = m_window.windowHandle();
        if (!handle || handle == m_handle)
            return;
        if (m_handle)
            m_handle->removeEventFilter(this);
        m_handle = handle;
        m_handle->installEventFilter(this);
    }

    QWidget& m_window;
    QPointer<QWindow> m_handle;
};

} // namespace

void keepWindowOnScreen(QWidget& window)
{
    QScreen* screen = screenOf(window);
    if (!screen)
        return;
    const bool framed = isFramed(window);
    // The restored place is the inside of the window. Before the window manager has framed it,
    // pos() is that same point, and move() would put the frame's corner there: the window would
    // come back lower by its title bar at every start. It stays the inside's place here.
    const QPoint inside = window.geometry().topLeft();
    resizeWithin(window, window.size(), *screen, frameOf(window));
    // Only the window manager's own frame places the window: one assumed taller or wider than
    // it would move a window kept against an edge of the work area away from it by the
    // difference at every start. Until the window is framed its inside is kept in the usable
    // area, and its frame once the window manager has drawn it.
    const QMargins frame = framed ? frameOf(window) : QMargins();
    QRect outer(QPoint(), window.size().grownBy(frame));
    outer.moveTopLeft(inside - QPoint(frame.left(), frame.top()));
    const QRect kept = clampedInto(outer, screen->availableGeometry());
    window.setGeometry(QRect(kept.topLeft() + QPoint(frame.left(), frame.top()), window.size()));
    if (!framed && !window.findChild<QObject*>(QLatin1String(framedPlaceKeeperName), Qt::FindDirectChildrenOnly))
        new FramedPlaceKeeper(window);
}

void fitWindowToScreen(QWidget& window, QSize preferred)
{
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window.setFixedSize(preferred);
        return;
    }
    const QWindow* handle = window.windowHandle();
    const QMargins frame = handle && !handle->frameMargins().isNull() ? handle->frameMargins() : assumedWindowFrame;
    const QSize size = fittedWindowSize(preferred, *screen, frame);
    window.setFixedSize(size);
    // Centred over the window it belongs to, if any, else on the screen; inside the usable area.
    const QRect available = screen->availableGeometry();
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : available.center());
    window.move(clampedInto(outer, available).topLeft());
}

} // namespace kestrelink
