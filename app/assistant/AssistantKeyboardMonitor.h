#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace kestrelink {

// Watches every key press the application receives before it reaches its widget, for the
// assistant panel's digit shortcuts. At most one monitor is installed in the process: a new
// panel's monitor replaces an old one that was never stopped. Main thread only.
class AssistantKeyboardMonitor : public QObject {
    Q_OBJECT
public:
    // Gets the key press and the top-level window it is headed for (null when none); returns
    // true to consume it, false to let it through.
    using Handler = std::function<bool(QKeyEvent* event, QWidget* window)>;

    explicit AssistantKeyboardMonitor(QObject* parent = nullptr);
    ~AssistantKeyboardMonitor() override;

    void start(Handler handler);
    void stop();
    bool isInstalled() const { return m_installed; }

    // The monitor that installed the latest event monitor, while it is alive and installed.
    static AssistantKeyboardMonitor* current();

    // The digit a hardware key (X keycode, main row or keypad) stands for; 0 and every other
    // key have none.
    static std::optional<int> digitForKeyCode(quint32 nativeScanCode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_handler;
    bool m_installed = false;
};

} // namespace kestrelink
