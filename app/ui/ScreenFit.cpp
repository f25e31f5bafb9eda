#include "app/ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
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

QMargins frameOf(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return handle && !handle->frameMargins().isNull() ? handle->frameMargins() : assumedWindowFrame;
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

void keepWindowOnScreen(QWidget& window)
{
    QScreen* screen = screenOf(window);
    if (!screen)
        return;
    const QMargins frame = frameOf(window);
    // The restored place is the inside of the window. Before the window manager has framed it,
    // pos() is that same point, and move() would put the frame's corner there: the window would
    // come back lower by its title bar at every start. It stays the inside's place here.
    const QPoint inside = window.geometry().topLeft();
    resizeWithin(window, window.size(), *screen, frame);
    QRect outer(QPoint(), window.size().grownBy(frame));
    outer.moveTopLeft(inside - QPoint(frame.left(), frame.top()));
    const QRect kept = clampedInto(outer, screen->availableGeometry());
    window.setGeometry(QRect(kept.topLeft() + QPoint(frame.left(), frame.top()), window.size()));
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
