#include "app/assistant/AssistantKeyboardMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <array>

namespace kestrelink {

namespace {

QPointer<AssistantKeyboardMonitor>& currentMonitor()
{
    static QPointer<AssistantKeyboardMonitor> monitor;
    return monitor;
}

} // namespace

AssistantKeyboardMonitor::AssistantKeyboardMonitor(QObject* parent) : QObject(parent) {}

AssistantKeyboardMonitor::~AssistantKeyboardMonitor()
{
    stop();
}

AssistantKeyboardMonitor* AssistantKeyboardMonitor::current()
{
    return currentMonitor().data();
}

void AssistantKeyboardMonitor::start(Handler handler)
{
    if (AssistantKeyboardMonitor* previous = currentMonitor().data())
        previous->stop();
    stop();
    currentMonitor() = this;
    m_handler = std::move(handler);
    qApp->installEventFilter(this);
    m_installed = true;
}

void AssistantKeyboardMonitor::stop()
{
    if (m_installed) {
        qApp->removeEventFilter(this);
        m_installed = false;
        m_handler = {};
    }
    if (currentMonitor().data() == this)
        currentMonitor().clear();
}

std::optional<int> AssistantKeyboardMonitor::digitForKeyCode(quint32 nativeScanCode)
{
    // X keycodes of the physical keys (evdev numbering plus 8), independent of the layout
    // and of the modifiers: Shift+1 produces "!" but is still key 1.
    struct Entry {
        quint32 keyCode;
        int digit;
    };
    static constexpr std::array<Entry, 18> table{{
        {10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {15, 6}, {16, 7}, {17, 8}, {18, 9},
        {87, 1}, {88, 2}, {89, 3}, {83, 4}, {84, 5}, {85, 6}, {79, 7}, {80, 8}, {81, 9},
    }};
    for (const Entry& entry : table) {
        if (entry.keyCode == nativeScanCode)
            return entry.digit;
    }
    return std::nullopt;
}

bool AssistantKeyboardMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses on their way to a widget: the same press also passes its window's
    // platform object first, and a press a widget ignores comes back for each parent.
    if (event->type() != QEvent::KeyPress || !m_handler || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* window = widget->window();
    if (!window)
        window = QApplication::activeWindow();
    // Keep the handler alive even if it stops this monitor.
    const Handler handler = m_handler;
    return handler(static_cast<QKeyEvent*>(event), window);
}

} // namespace kestrelink
