#include "platform/accessibility/InputTrust.h"

#include "platform/session/DisplaySession.h"

// Xlib's macros (Bool, Status…) collide with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrelink::platform {

namespace {

bool displayHasXTest()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool present = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    XCloseDisplay(display);
    return present;
}

} // namespace

bool canSynthesizeInput()
{
    static const bool answer =
        currentDisplaySessionType() == DisplaySessionType::X11 && displayHasXTest();
    return answer;
}

} // namespace kestrelink::platform
