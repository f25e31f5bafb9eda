// Another program of the X11 tests that owns the clipboard and answers for it badly, as a hung
// or a crawling program does. It takes the clipboard when a line "take" arrives on its standard
// input, and then, with
//   --hang                       answers no request at all;
//   --crawl PIECES BYTES MS      answers TARGETS at once and UTF8_STRING in PIECES pieces of
//                                BYTES bytes each (an INCR transfer), one piece MS ms after the
//                                requestor asked for it.
// It reports on its standard output "ready", "owner" once it owns the clipboard, "request
// TARGET" for each request, "piece N" for each piece sent and "done" when a transfer ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

void report(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A requestor that gave up may destroy its window before our next piece reaches it.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

struct Crawl {
    int pieces = 0;
    int bytes = 0;
    int intervalMs = 0;
};

// One INCR transfer under way: the requestor's property gets the next piece each time the
// requestor deletes it.
struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    int sent = 0;
};

std::string atomName(Display* display, Atom atom)
{
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "";
    if (name)
        XFree(name);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    std::optional<Crawl> crawl;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hang") == 0) {
            crawl.reset();
        } else if (std::strcmp(argv[i], "--crawl") == 0 && i + 3 < argc) {
            crawl = Crawl{std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3])};
            i += 3;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    XSetErrorHandler(ignoreErrors);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const long pid = long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    XSync(display, False);
    report("ready");

    std::optional<Transfer> transfer;
    std::string input;
    for (;;) {
        pollfd descriptors[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (XPending(display) == 0)
            ::poll(descriptors, 2, 50);
        if (descriptors[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0)
                break;
            input.append(buffer, size_t(count));
            for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
                if (input.compare(0, end, "take") != 0)
                    continue;
                XSetSelectionOwner(display, clipboard, window, CurrentTime);
                XSync(display, False);
                if (XGetSelectionOwner(display, clipboard) == window)
                    report("owner");
            }
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                report("request " + atomName(display, request.target));
                if (!crawl)
                    continue;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = None;
                if (request.target == targets) {
                    Atom offered[] = {targets, utf8};
                    XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 2);
                    reply.xselection.property = request.property;
                } else if (request.target == utf8) {
                    const long size = long(crawl->pieces) * crawl->bytes;
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    reply.xselection.property = request.property;
                    transfer = Transfer{request.requestor, request.property, utf8, 0};
                }
                XSendEvent(display, request.requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (event.type == PropertyNotify && transfer && event.xproperty.window == transfer->requestor
                       && event.xproperty.atom == transfer->property && event.xproperty.state == PropertyDelete) {
                // The requestor took the last piece and asks for the next one.
                std::this_thread::sleep_for(std::chrono::milliseconds(crawl->intervalMs));
                const bool last = transfer->sent == crawl->pieces;
                const std::string piece(last ? 0 : size_t(crawl->bytes), 'w');
                XChangeProperty(display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(piece.data()), int(piece.size()));
                XFlush(display);
                if (last) {
                    XSelectInput(display, transfer->requestor, NoEventMask);
                    transfer.reset();
                    report("done");
                } else {
                    report("piece " + std::to_string(++transfer->sent));
                }
            }
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
