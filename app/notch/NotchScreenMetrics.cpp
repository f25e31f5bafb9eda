/*
 * Turns a screen's full and usable rectangles into the measurements NotchMetrics::measure() takes,
 * and returns the result with the screen's name, rectangles and pixel ratio. underMouse() only
 * picks the screen; geometry() measures it.
 */
#include "app/notch/NotchScreenMetrics.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace kestrelink {

std::optional<NotchGeometry> NotchScreenMetrics::geometry(QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.isEmpty())
            return std::nullopt;
        screen = screens.first();
    }
    const QRect frame = screen->geometry();
    // Both rectangles are in desktop coordinates, so the difference of their tops holds on a lower
    // screen too: tops of 1112 and 1080 give a bar of 32.
    const QRect available = screen->availableGeometry();
    NotchMetrics::ScreenMeasurements measurements;
    measurements.screenWidth = frame.width();
    // A top bar shows as the usable area starting lower than the screen.
    measurements.topBarHeight = std::max(0, available.top() - frame.top());
    NotchGeometry result;
    result.screenName = screen->name();
    result.screenFrame = frame;
    result.workArea = available;
    result.backingScale = screen->devicePixelRatio();
    result.metrics = NotchMetrics::measure(measurements);
    return result;
}

std::optional<NotchGeometry> NotchScreenMetrics::underMouse()
{
    const QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(pointer))
            return geometry(screen);
    }
    // Screens of unequal size can leave the pointer outside every frame.
    return geometry(nullptr);
}

} // namespace kestrelink
