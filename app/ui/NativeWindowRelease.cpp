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
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (child->isWindow() && child->isVisible())
            return;
    }
    WindowDestroyer::destroyNative(window);
}

bool hasNativeWindow(const QWidget* window)
{
    return window && window->windowHandle() && window->testAttribute(Qt::WA_WState_Created)
        && window->internalWinId() != 0;
}

} // namespace kestrelink
