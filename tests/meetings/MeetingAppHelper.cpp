// Stands in for a meeting program on the rig: it records the microphone and/or plays into the
// system output, and may show a window with a title, under whatever name it is started as.
// The sound server learns that name from the executable (so a copy named "zoom" is Zoom to
// it), and the window carries it as its class and the process id as _NET_WM_PID.
//
//   meeting_app_helper [--record] [--play] [--corked] [--window TITLE]
//
// It prints "ready" once every stream runs and the window is mapped. Lines on its standard
// input: "cork" and "uncork" pause and resume its streams; the end of input ends it.
#include <pulse/pulseaudio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

pa_threaded_mainloop* loop = nullptr;

void contextState(pa_context*, void*)
{
    pa_threaded_mainloop_signal(loop, 0);
}

void streamState(pa_stream*, void*)
{
    pa_threaded_mainloop_signal(loop, 0);
}

// Drops what it records: only the stream's existence matters.
void readable(pa_stream* stream, size_t, void*)
{
    const void* data = nullptr;
    size_t size = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0) {
        if (size == 0)
            break;
        pa_stream_drop(stream);
    }
}

// Plays silence.
void writable(pa_stream* stream, size_t size, void*)
{
    std::vector<char> silence(size, 0);
    pa_stream_write(stream, silence.data(), size, nullptr, 0, PA_SEEK_RELATIVE);
}

void corked(pa_stream*, int, void*)
{
    pa_threaded_mainloop_signal(loop, 0);
}

bool waitForStream(pa_stream* stream)
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(loop);
    }
}

Display* showWindow(const std::string& name, const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
    XClassHint hint;
    std::string instance = name;
    std::string className = name;
    hint.res_name = instance.data();
    hint.res_class = className.data();
    XSetClassHint(display, window, &hint);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    const long pid = long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    // The window manager lists a client once it has managed it; the map is what it waits for.
    XSync(display, False);
    return display;
}

} // namespace

int main(int argc, char* argv[])
{
    bool record = false;
    bool play = false;
    bool startCorked = false;
    std::string title;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--record"))
            record = true;
        else if (!std::strcmp(argv[i], "--play"))
            play = true;
        else if (!std::strcmp(argv[i], "--corked"))
            startCorked = true;
        else if (!std::strcmp(argv[i], "--window") && i + 1 < argc)
            title = argv[++i];
    }
    std::string name = argv[0];
    name = name.substr(name.find_last_of('/') + 1);

    Display* display = title.empty() ? nullptr : showWindow(name, title);
    if (!title.empty() && !display) {
        std::fprintf(stderr, "meeting helper: no X display\n");
        return 1;
    }

    loop = pa_threaded_mainloop_new();
    // The context's name stays neutral, so the executable's name alone says who this is.
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "rig helper");
    pa_context_set_state_callback(context, contextState, nullptr);
    pa_threaded_mainloop_lock(loop);
    pa_threaded_mainloop_start(loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "meeting helper: no sound server\n");
        return 1;
    }
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            std::fprintf(stderr, "meeting helper: no sound server\n");
            return 1;
        }
        pa_threaded_mainloop_wait(loop);
    }

    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 16000, 1};
    const pa_stream_flags_t flags = startCorked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
    std::vector<pa_stream*> streams;
    if (record) {
        pa_stream* stream = pa_stream_new(context, "microphone", &sampleFormat, nullptr);
        pa_stream_set_state_callback(stream, streamState, nullptr);
        pa_stream_set_read_callback(stream, readable, nullptr);
        pa_stream_connect_record(stream, nullptr, nullptr, flags);
        streams.push_back(stream);
    }
    if (play) {
        pa_stream* stream = pa_stream_new(context, "meeting audio", &sampleFormat, nullptr);
        pa_stream_set_state_callback(stream, streamState, nullptr);
        pa_stream_set_write_callback(stream, writable, nullptr);
        pa_stream_connect_playback(stream, "sys_out", nullptr, flags, nullptr, nullptr);
        streams.push_back(stream);
    }
    for (pa_stream* stream : streams) {
        if (!waitForStream(stream)) {
            std::fprintf(stderr, "meeting helper: stream failed\n");
            return 1;
        }
    }
    pa_threaded_mainloop_unlock(loop);
    std::printf("ready\n");
    std::fflush(stdout);

    for (std::string line; std::getline(std::cin, line);) {
        if (line != "cork" && line != "uncork")
            continue;
        pa_threaded_mainloop_lock(loop);
        std::vector<pa_operation*> operations;
        for (pa_stream* stream : streams)
            operations.push_back(pa_stream_cork(stream, line == "cork" ? 1 : 0, corked, nullptr));
        for (pa_operation* operation : operations) {
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop);
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_unlock(loop);
        std::printf("%sed\n", line.c_str());
        std::fflush(stdout);
    }

    pa_threaded_mainloop_lock(loop);
    for (pa_stream* stream : streams) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    if (display)
        XCloseDisplay(display);
    return 0;
}
