#include "app/hotkeys/HotkeyService.h"
#include "app/hotkeys/SetupPracticeShortcut.h"
#include "core/shortcuts/Shortcut.h"
#include "tests/hotkeys/FakeHotKeyRegistrar.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

constexpr quint32 spaceXKeycode = 65;
constexpr quint32 spaceKeyCode = 49;

void send(QWidget& target, QEvent::Type type, ulong time, bool autoRepeat = false)
{
    QKeyEvent event(type, Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, spaceXKeycode, 0,
                    0, QStringLiteral(" "), autoRepeat);
    event.setTimestamp(time);
    QApplication::sendEvent(&target, &event);
}

} // namespace

// On a busy machine the toolkit cannot always tell a held key's repeats from presses; the
// practice still runs once per press because a repeat's release and press share a time.
TEST(SetupPracticeShortcut, RunsOncePerPressEvenWhenRepeatsArriveUnmarked)
{
    InMemoryShortcutStore store;
    HotkeyService service(store, std::make_unique<FakeHotKeyRegistrar>());
    QWidget window;
    int practiced = 0;
    new SetupPracticeShortcut(service, spaceKeyCode, CarbonModifier::control | CarbonModifier::option,
                              [&] { ++practiced; }, &window);
    window.show();

    send(window, QEvent::KeyPress, 1000);
    EXPECT_EQ(practiced, 1);
    // Held: release and press pairs at one time each, marked or not.
    send(window, QEvent::KeyRelease, 1500);
    send(window, QEvent::KeyPress, 1500);
    send(window, QEvent::KeyRelease, 1533, true);
    send(window, QEvent::KeyPress, 1533, true);
    send(window, QEvent::KeyRelease, 1566);
    send(window, QEvent::KeyPress, 1566);
    EXPECT_EQ(practiced, 1);
    // Let go, then pressed again.
    send(window, QEvent::KeyRelease, 1600);
    send(window, QEvent::KeyPress, 2400);
    EXPECT_EQ(practiced, 2);
}
