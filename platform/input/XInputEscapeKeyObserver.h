#pragma once

#include "platform/input/EscapeKeyObserver.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace kestrelink::platform {

// Raw key presses of every keyboard, selected on the root window through XInput 2 over a
// connection of its own, open while the watch runs. Raw events are copies: the focused window
// still gets its key.
class XInputEscapeKeyObserver : public EscapeKeyObserver {
    Q_OBJECT
public:
    explicit XInputEscapeKeyObserver(QObject* parent = nullptr);
    ~XInputEscapeKeyObserver() override;

    // False without an X display or without XInput 2.
    bool isAvailable() const { return m_available; }
    void setActive(bool active) override;
    bool isActive() const override { return m_active; }

private:
    void readEvents();
    void closeConnection();

    bool m_available = false;
    Display* m_display = nullptr;
    int m_opcode = 0;
    unsigned int m_escapeKeycode = 0;
    bool m_active = false;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrelink::platform
