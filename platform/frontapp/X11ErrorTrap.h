#pragma once

struct _XDisplay;

namespace kestrelink::platform {

// Catches the protocol errors of one display connection for its lifetime. Xlib's default
// handler ends the process, and windows of other programs can vanish between two requests,
// so every request about a foreign window runs inside a trap.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to answer every request sent so far; true when one failed.
    bool hadError();

private:
    _XDisplay* m_display;
    X11ErrorTrap* m_outer;
    bool m_failed = false;

    friend struct X11ErrorTrapAccess;
};

} // namespace kestrelink::platform
