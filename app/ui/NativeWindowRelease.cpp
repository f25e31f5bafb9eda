#include "app/ui/NativeWindowRelease.h"

#include <QWidget>
#include <QWindow>

namespace kestrelink {

namespace {

// QWidget::destroy() is protected; naming it through a derived class yields a member pointer
// of QWidget that may be used on any widget. It is what Qt itself does when a window moves.
struct WindowDestroyer : QWidget {
    static void destroyNative(QWidget* widget) { (widget->*(&WindowDestroyer::destroy))(true, true); }
};

} // namespace

void releaseNativeWindow(QWidget* window)
{
    if (!window || !window->isWindow() || window->isVisible() || !window->windowHandle())
        return;
    WindowDestroyer::destroyNative(window);
}

} // namespace kestrelink
