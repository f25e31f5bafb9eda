// Time from a key event entering the X server to the shortcut's action: the chord is sent
// with XTest from a connection of its own, and each iteration waits for the callback.
#include "app/hotkeys/HotkeyService.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace kestrelink;

static void BM_KeyEventToAction(benchmark::State& state)
{
    test::InMemoryShortcutStore store;
    HotkeyService service(store, std::make_unique<platform::X11HotKeyRegistrar>());
    QEventLoop loop;
    int fired = 0;
    // The two ways out of the loop differ by exit code: quit() here makes exec() return 0, while
    // the timeout below returns 1.
    service.setCallback(RegisteredHotkey::assistant, [&] {
        ++fired;
        loop.quit();
    });
    service.registerAll();
    if (service.status().assistantFailed) {
        state.SkipWithError("assistant chord could not be grabbed");
        return;
    }

    Display* sender = XOpenDisplay(nullptr);
    const KeyCode super = XKeysymToKeycode(sender, XStringToKeysym("Super_L"));
    const KeyCode apostrophe = 48; // the stored key 39 sits here
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] { loop.exit(1); });

    for (auto _ : state) {
        // The modifier goes down before the key and comes up after it, so the key press arrives
        // with Super held and no key stays down for the next iteration.
        XTestFakeKeyEvent(sender, super, True, CurrentTime);
        XTestFakeKeyEvent(sender, apostrophe, True, CurrentTime);
        XTestFakeKeyEvent(sender, apostrophe, False, CurrentTime);
        XTestFakeKeyEvent(sender, super, False, CurrentTime);
        // Xlib buffers requests, so without the flush the events could sit in this process while
        // the loop waits.
        XFlush(sender);
        // Restarting the single-shot timer gives each iteration a full 5 s.
        timeout.start(5000);
        if (loop.exec() != 0) {
            state.SkipWithError("the action did not run");
            break;
        }
    }
    state.counters["actions"] = fired;
    XCloseDisplay(sender);
}
// Wall time is needed because the thread mostly sleeps in the event loop, which CPU time would not
// count.
BENCHMARK(BM_KeyEventToAction)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "hotkey_latency_bench needs an X display\n");
        return 0;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this must come first; it
    // also replaces an inherited value.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
