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
    outer.moveRight(qMin(outer.right(), available.right()));
    outer.moveBottom(qMin(outer.bottom(), available.bottom()));
    outer.moveLeft(qMax(outer.left(), available.left()));
    outer.moveTop(qMax(outer.top(), available.top()));
    window.move(outer.topLeft());
}

} // namespace kestrelink
