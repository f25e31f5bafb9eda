#pragma once

#include <functional>

namespace kestrelink::platform {

// The X server going away (an X11 session that ends without asking its programs to quit, or a
// display that dies with the session) ends the process from inside the toolkit: Qt's xcb
// platform calls exit(1) as soon as it finds its connection broken, from its event dispatcher
// ("The X11 connection broke (error 1)") or from Xlib's I/O error handler, which every X
// connection of the process shares. No event loop runs again, so nothing connected to the end
// of the run (`QCoreApplication::aboutToQuit`) would happen.
//
// This watch runs the program's own end of the run before that, on the interface thread, with
// every object still alive, and never inside other code's work: whoever first finds the
// connection broken (a message logged, an Xlib request on the toolkit's connection, which then
// fails and returns) only has the end posted for the interface thread's next turn, after which
// the process ends as the toolkit would have ended it. Where the toolkit finds the break first,
// in its event dispatcher, the end runs from its last warning, just before its exit; an Xlib
// request on another X connection of the program, after which Xlib ends the process, ends the
// run at once. A request the end makes on the toolkit's dead connection fails and the end goes
// on; the end must use no other X connection.
class DisplayConnectionLoss {
public:
    // Watches the application's X connection; once per process, after the QGuiApplication
    // exists and after the program's log handler is installed. `onLoss` runs at most once, and
    // not at all once the event loop has ended by itself (aboutToQuit has run). False, watching
    // nothing, when the application does not run on X11.
    static bool install(std::function<void()> onLoss);

    // What the application does when its event loop ends, run without one: every handler of
    // `QCoreApplication::aboutToQuit`, in the order they were connected.
    static void runEndOfRun();
};

} // namespace kestrelink::platform
