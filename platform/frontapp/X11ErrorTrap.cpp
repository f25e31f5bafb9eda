#include "platform/frontapp/X11ErrorTrap.h"

#include <X11/Xlib.h>

namespace kestrelink::platform {

namespace {
// Traps nest per thread; the innermost one for a display gets that display's errors.
thread_local X11ErrorTrap* innermostTrap = nullptr;
XErrorHandler installedPrevious = nullptr;
} // namespace

struct X11ErrorTrapAccess {
    static int handle(Display* display, XErrorEvent* event)
    {
        for (X11ErrorTrap* trap = innermostTrap; trap; trap = trap->m_outer) {
            if (trap->m_display == display) {
                trap->m_failed = true;
                return 0;
            }
        }
        // An error of a connection we do not own (the toolkit's): leave it to its handler.
        return installedPrevious ? installedPrevious(display, event) : 0;
    }
};

X11ErrorTrap::X11ErrorTrap(_XDisplay* display)
    : m_display(display), m_outer(innermostTrap)
{
    XSync(m_display, False);
    // Installed once and kept: it hands every error outside a trap to the handler it replaced.
    static const bool installed = [] {
        installedPrevious = XSetErrorHandler(&X11ErrorTrapAccess::handle);
        return true;
    }();
    (void)installed;
    innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(m_display, False);
    innermostTrap = m_outer;
}

bool X11ErrorTrap::hadError()
{
    XSync(m_display, False);
    const bool failed = m_failed;
    m_failed = false;
    return failed;
}

} // namespace kestrelink::platform
