#include "app/shell/AccessibilityRecoveryRunner.h"
#include "app/shell/AppIconController.h"
#include "app/ui/AppResources.h"
#include "platform/accessibility/AtspiAccessibilityBus.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestHelpers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

void setBusEnabled(bool enabled)
{
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(set);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// The _NET_WM_ICON property of a window: width, height, then ARGB pixels.
std::vector<unsigned long> windowIconProperty(WId window)
{
    Display* display = XOpenDisplay(nullptr);
    std::vector<unsigned long> values;
    if (!display)
        return values;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, Window(window), property, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                           &items, &remaining, &data) == Success && data && format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + items);
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return values;
}

} // namespace

// A stock desktop runs with the accessibility bus off: the synthetic copy and paste still
// work there, so trust is theirs alone. The desktop-wide setting stays as the user left it,
// also when the launch recovery finds that trust was lost.
TEST(AccessibilityBus, TrustIsSyntheticInputAndRecoveryLeavesTheBusAsTheUserSetIt)
{
    platform::AtspiAccessibilityBus bus;
    // Later suites on this session expect the bus on, whatever happens here.
    struct Restore {
        ~Restore() { setBusEnabled(true); }
    } restore;
    setBusEnabled(false);
    ASSERT_FALSE(bus.isBusEnabled());
    EXPECT_TRUE(bus.isTrusted()) << "an X11 display with XTEST is all the capture needs";

    FakeAccessibilityBus lost; // an earlier launch was trusted, this one is not
    FakeSettings settings;
    settings.setBool(QStringLiteral("hasEverHadAccessibility"), true);
    AccessibilityRecoveryRunner runner(lost, settings, QStringLiteral("id:2:2"));
    std::optional<AccessibilityRecoveryResult> result;
    QObject::connect(&runner, &AccessibilityRecoveryRunner::finished,
                     [&](AccessibilityRecoveryResult r) { result = r; });
    runner.start();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, AccessibilityRecoveryResult::recoveryStarted);
    spinEventLoop(300ms);
    EXPECT_FALSE(bus.isBusEnabled()) << "the recovery switched the desktop's accessibility on";
}

TEST(AppIconStyles, WindowIconFollowsTheChosenStyle)
{
    initAppResources();
    FakeSettings settings;
    AppIconController controller(&settings);
    QWidget window;
    window.resize(200, 120);
    window.show();
    controller.apply(AppIconStyle::dark);
    std::vector<unsigned long> dark;
    ASSERT_TRUE(waitUntil([&] {
        dark = windowIconProperty(window.winId());
        return dark.size() > 2;
    }));
    controller.apply(AppIconStyle::tangerine);
    std::vector<unsigned long> tangerine;
    ASSERT_TRUE(waitUntil([&] {
        tangerine = windowIconProperty(window.winId());
        return tangerine.size() > 2 && tangerine != dark;
    })) << "the window's icon did not change with the style";
    EXPECT_EQ(settings.iconStyle, QStringLiteral("tangerine"));
}
