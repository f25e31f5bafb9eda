/*
 * Checks the General settings page and the hotkeys and login entry behind it against a running X
 * display, at two levels. The in-process tests build the page over real settings, a hotkey service
 * and an X11 registrar, then follow a chord from the recorder to the stored setting, the
 * registration and the warning on the page. The later tests start the program itself, send it keys
 * and clicks with xdotool and read the outcome from the accessibility tree, its windows and its
 * log. Results that arrive through an event loop or another process are polled with waitUntil, so
 * a step must be seen to finish before the next one begins.
 */
#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/ToggleSwitch.h"
#include "app/shell/PlatformBackends.h"
#include "app/shell/LaunchAtLoginService.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/UserDefaults.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "platform/loginitem/AutostartLoginItem.h"
#include "tests/support/AtspiTree.h"
#include "tests/support/OtherClientGrab.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QLabel>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Wires the objects a GeneralPane needs inside the test process. The pane reaches them through the
// plain pointers in services, so a pane must not outlive the fixture; the tests keep theirs as
// locals of the test body.
class GeneralPaneX11Test : public XdgTest {
protected:
    GeneralPaneX11Test()
    {
        // Empty callbacks are enough here, since the tests of this fixture look at registration
        // status and not at a shortcut firing.
        for (const RegisteredHotkey kind : allRegisteredHotkeys)
            hotkeys.setCallback(kind, [] {});
        hotkeys.registerAll();
        // Leaving off the first letter lets one test match names ending in either "hotkeyChanged"
        // or "HotkeyChanged". With hotkeys as the context object, the connection ends when the
        // service is destroyed.
        QObject::connect(&notifications, &NotificationCenter::posted, &hotkeys, [this](const QString& name) {
            if (name.endsWith(QLatin1String("otkeyChanged")))
                hotkeys.hotkeySettingsChanged();
        });
        services.settings = &settings;
        services.defaults = &defaults;
        services.shortcuts = &shortcuts;
        services.hotkeys = &hotkeys;
        services.launchAtLogin = &launchAtLogin;
    }
    // Runs while the service and its registrar still exist, and gives the chords back so that a
    // later test in this process can take them.
    ~GeneralPaneX11Test() override { hotkeys.unregisterAll(); }

    // The order of declaration matters: each object is built from references to ones above it, and
    // destruction runs the other way round.
    UserDefaults defaults{QStringLiteral("general-pane-x11-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    SettingsShortcutStore shortcuts{settings, notifications};
    HotkeyService hotkeys{shortcuts, std::make_unique<platform::X11HotKeyRegistrar>()};
    platform::AutostartLoginItem loginItem{QStringLiteral("/usr/bin/kestrelink")};
    LaunchAtLoginService launchAtLogin{loginItem};
    SettingsPageServices services;
};

} // namespace

// A chord another program holds is refused while it is recorded, and the field says so; one
// that another program takes after it was stored stays stored and is flagged.
TEST_F(GeneralPaneX11Test, AChordAnotherProgramHoldsIsRefusedOrFlagged)
{
    // Ctrl+Shift+K.
    const quint32 kKey = 40;
    // 0x1000 is Ctrl, as in the Ctrl+Alt chord of the next test, and 0x200 is Shift, together
    // 0x1200. These are the bits the settings store, not X masks, so the grabs below name the same
    // chord with XModifier values.
    const quint32 chord = 0x1000 | 0x200;
    // A grab needs the X keycode, which is a different number from the stored key code. The
    // assertion stops the test before an empty optional is dereferenced.
    const std::optional<quint8> xKeycode = platform::xKeycodeForKeyCode(kKey);
    ASSERT_TRUE(xKeycode.has_value());
    GeneralPane page(services);
    page.show();
    // isVisibleTo asks whether the label would show along with the page, so the answer does not
    // depend on the window already being on screen.
    EXPECT_FALSE(page.shortcutWarning(RegisteredHotkey::screenshot)->isVisibleTo(&page));
    HotkeyRecorderView* view = page.recorder(RegisteredHotkey::screenshot);
    ShortcutRecorder& recorder = view->recorder();
    const quint32 before = settings.screenshotHotkeyKeyCode();
    {
        // The grab lives for this block only, so the same chord is free again for the second
        // recording.
        OtherClientGrab other(*xKeycode, platform::XModifier::control | platform::XModifier::shift);
        // Without a grab really in place, the refusal expected below would prove nothing.
        ASSERT_TRUE(other.held());
        recorder.beginRecording();
        EXPECT_EQ(recorder.handleKeyPress(kKey, chord), ShortcutRecorder::KeyOutcome::refused);
        EXPECT_EQ(view->field().accessibleText(), QStringLiteral("Ctrl+Shift+K is held by another program"));
        // A refused chord leaves the recording to be ended by hand, after which the setting must
        // still have its earlier value.
        recorder.endRecording();
        EXPECT_EQ(settings.screenshotHotkeyKeyCode(), before) << "a held chord was stored";
    }

    recorder.beginRecording();
    EXPECT_EQ(recorder.handleKeyPress(kKey, chord), ShortcutRecorder::KeyOutcome::accepted);
    EXPECT_EQ(settings.screenshotHotkeyKeyCode(), kKey);
    // No endRecording() on this path: the accepted chord itself has to bring the service out of
    // suspension. That may take a moment, and the status is worth reading only afterwards.
    ASSERT_TRUE(waitUntil([&] { return !hotkeys.isSuspended(); }));
    EXPECT_FALSE(hotkeys.status().screenshotFailed);

    // Another program takes the stored chord; the next registration finds it held.
    hotkeys.unregisterAll();
    // X lets one client at a time hold a given key and modifier combination, so the service had to
    // let go of its own grab before this one could succeed.
    OtherClientGrab later(*xKeycode, platform::XModifier::control | platform::XModifier::shift);
    ASSERT_TRUE(later.held());
    // Called directly because no setting changed, so no notification would prompt the service to
    // register again.
    hotkeys.hotkeySettingsChanged();
    EXPECT_EQ(settings.screenshotHotkeyKeyCode(), kKey) << "a chord the desktop refused stays stored";
    EXPECT_TRUE(hotkeys.status().screenshotFailed);
    ASSERT_TRUE(waitUntil([&] { return page.shortcutWarning(RegisteredHotkey::screenshot)->isVisibleTo(&page); }));
    EXPECT_EQ(page.shortcutWarning(RegisteredHotkey::screenshot)->text(),
              QStringLiteral("This shortcut may be in use by another app."));
    // The warning belongs to a single shortcut: the failed screenshot chord must not flag the
    // assistant's.
    EXPECT_FALSE(page.shortcutWarning(RegisteredHotkey::assistant)->isVisibleTo(&page));
}

// A shortcut with a key outside the table, as the settings file has kept it since it was
// recorded (the key's X keycode counted from 0x10000): it still registers and fires, and the
// General page's field now reads it by the key's name.
TEST(StoredShortcutX11Test, AKeyOutsideTheTableStoredEarlierStillFiresAndReadsByItsName)
{
    // This test does without the fixture, which builds its settings and registers its hotkeys
    // before a test body runs; here the values have to be on disk first.
    TempXdg xdg;
    const QString file = QStringLiteral("stored-shortcut-x11-test");
    {
        // The writer has its own scope and is flushed, so the second UserDefaults below reads what
        // the file holds and not a shared object.
        UserDefaults earlier(file);
        earlier.set(QStringLiteral("hotkeyKeyCode"), 0x10000 + 107);
        earlier.set(QStringLiteral("hotkeyModifiers"), 0x1000 | 0x800);
        ASSERT_TRUE(earlier.flush());
    }
    // The program's names of keys, as it starts.
    installPlatformBackends();
    // The key names outlive this test's objects, so they are emptied at the end and other tests in
    // the process do not inherit them.
    const auto forget = qScopeGuard([] { setLayoutKeyNames({}); });
    UserDefaults defaults(file);
    NotificationCenter notifications;
    SettingsManager settings(defaults, notifications);
    SettingsShortcutStore shortcuts(settings, notifications);
    HotkeyService hotkeys(shortcuts, std::make_unique<platform::X11HotKeyRegistrar>());
    int fired = 0;
    hotkeys.setCallback(RegisteredHotkey::assistant, [&] { ++fired; });
    hotkeys.registerAll();
    // Declared after fired and hotkeys, so it runs before either is destroyed and no callback can
    // reach a counter that is gone.
    const auto unregister = qScopeGuard([&] { hotkeys.unregisterAll(); });
    EXPECT_FALSE(hotkeys.status().assistantFailed);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+Print")}));
    EXPECT_TRUE(waitUntil([&] { return fired == 1; })) << "the stored shortcut did not fire";

    SettingsPageServices services;
    services.settings = &settings;
    services.defaults = &defaults;
    services.shortcuts = &shortcuts;
    services.hotkeys = &hotkeys;
    GeneralPane page(services);
    page.show();
    EXPECT_EQ(page.recorder(RegisteredHotkey::assistant)->field().accessibleText(), QStringLiteral("Ctrl+Alt+Print"));
    // The code is 65536 + 107 = 65643. Showing it by name must not rewrite it to some other form.
    EXPECT_EQ(settings.hotkeyKeyCode(), 0x10000u + 107) << "the stored code changed";
}

// Three routes to the same state: a mouse-style click, the accessibility action, and an entry made
// outside the page. After each change the file on disk is compared with the switch, so neither can
// drift from the other unnoticed.
TEST_F(GeneralPaneX11Test, TheLoginSwitchWritesAndRemovesTheAutostartEntry)
{
    GeneralPane page(services);
    page.show();
    ToggleSwitch* toggle = page.launchAtLoginToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());

    toggle->click();
    EXPECT_TRUE(QFile::exists(loginItem.entryPath()));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(launchAtLogin.isEnabled());

    toggle->click();
    EXPECT_FALSE(QFile::exists(loginItem.entryPath()));
    EXPECT_FALSE(toggle->isChecked());

    // Turned through an assistive tool's toggle action, as a screen reader does it: the entry
    // follows the switch both ways.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    // The clicks above left the switch off and each toggle action flips it, so the first pass must
    // turn it on and the second off.
    for (const bool on : {true, false}) {
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        ASSERT_TRUE(waitUntil([&] { return toggle->isChecked() == on; }));
        EXPECT_EQ(QFile::exists(loginItem.entryPath()), on);
        EXPECT_EQ(launchAtLogin.isEnabled(), on);
        EXPECT_EQ(bool(accessible->state().checked), on);
    }

    // Turned on elsewhere, seen when the page appears again.
    ASSERT_TRUE(loginItem.registerItem());
    // The entry was registered on loginItem directly, past the service and the first page, so a
    // checked switch here shows that a new pane reads the actual state.
    GeneralPane again(services);
    EXPECT_TRUE(again.launchAtLoginToggle()->isChecked());
}

// ---- the real program

namespace {

// Runs the built program as a separate process. start() is left to the test body, so that SetUp
// can store settings before the program reads them.
class SettingsProgramTest : public XdgTest {
protected:
    void SetUp() override
    {
        // atspi_init returns 0 the first time and 1 when it is already initialised, which happens
        // once a second test runs in the same process; both are fine.
        ASSERT_GE(atspi_init(), 0);
        UserDefaults defaults(QStringLiteral("com.kestrelink.app"));
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    }
    void start() { ASSERT_TRUE(app.start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root())); }

    // The library window in front with the keyboard's focus: keys sent before the window
    // manager has made it active would go nowhere.
    void activateLibrary()
    {
        // value(0) gives an empty id while the program has no window yet, which keeps the wait
        // going.
        QByteArray window;
        ASSERT_TRUE(waitUntil([&] {
            window = visibleWindowsOf(app.processId()).value(0);
            return !window.isEmpty();
        }, 30s)) << "the library window opens after setup";
        // Activation is requested again on each poll, and success is judged by the frame's active
        // state on the accessibility bus, not by what xdotool returns.
        ASSERT_TRUE(waitUntil([&] {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
            const Node shown = findShowing(app.processId(), ATSPI_ROLE_FRAME, QStringLiteral("Kestrelink"));
            return shown && shown.hasState(ATSPI_STATE_ACTIVE);
        }, 30s)) << "the library window never became active";
    }

    // The General page is on screen: its shortcut section shows.
    bool showsGeneralPage()
    {
        const Node root = applicationOf(app.processId());
        if (!root)
            return false;
        const Node section = find(root, [](const Node& node) {
            return node.name() == QLatin1String("Keyboard Shortcuts") && node.role() == ATSPI_ROLE_LABEL;
        }, 0, 30);
        // Finding the label is not enough, as a node can be in the tree without being on screen;
        // the showing state decides.
        return section && section.hasState(ATSPI_STATE_SHOWING);
    }

    // The program's tray icon: its smallest visible window.
    QString trayIcon()
    {
        for (const QByteArray& window : visibleWindowsOf(app.processId())) {
            QProcess geometry;
            geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::fromLatin1(window)});
            geometry.waitForFinished(30000);
            const auto size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)"))
                                  .match(QString::fromLatin1(geometry.readAllStandardOutput()));
            // Takes the first window at most 64 pixels wide; the height is not compared.
            // "Geometry: 22x22" gives 22 and is taken, "Geometry: 960x640" gives 960 and is passed
            // over. Output that does not match skips the window.
            if (size.hasMatch() && size.captured(1).toInt() <= 64)
                return QString::fromLatin1(window);
        }
        // An empty string means no icon yet, so callers poll until they get an id.
        return {};
    }

    RunningProgram app;
};

} // namespace

TEST_F(SettingsProgramTest, SettingsFromTheShortcutAndTheTrayMenuOpenGeneral)
{
    start();
    activateLibrary();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma")}));
    ASSERT_TRUE(waitUntil([&] { return showsGeneralPage(); }, 20s)) << "Ctrl+, shows the General page";

    Node back;
    ASSERT_TRUE(waitUntil([&] {
        back = find(applicationOf(app.processId()),
                    [](const Node& node) { return node.name() == QLatin1String("Back to library"); }, 0, 30);
        return bool(back);
    }, 10s));
    ASSERT_TRUE(back.press());
    // The page has to be gone before the tray is tried, or the last check would pass on the page
    // opened by the shortcut.
    ASSERT_TRUE(waitUntil([&] { return !showsGeneralPage(); }, 10s)) << "leaving settings removes the page";

    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 20s)) << "the tray icon shows";
    // The menu is noticed only as one more visible window, so the count is taken before the click.
    const qsizetype windowsBefore = visibleWindowsOf(app.processId()).size();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("4"),
                         QStringLiteral("4"), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return visibleWindowsOf(app.processId()).size() > windowsBefore; }, 10s))
        << "a click on the icon opens the menu";
    // Open Library, Open Assistant, Ask About Screen…, Start Dictation, Settings…; menus are
    // not on the accessibility bus, so the keyboard picks the item.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("Down"),
                         QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                         QStringLiteral("Return")}));
    // The menu opens with no item selected: the first Down lands on Open Library and the fifth on
    // Settings…, which Return then opens.
    ASSERT_TRUE(waitUntil([&] { return showsGeneralPage(); }, 20s)) << "the tray's Settings… shows the General page";

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
    // Read after the process has ended, so that messages written during shutdown are included.
    const QByteArray log = app.output();
    for (const char* missing : {"The library window is not available", "Settings is not available"})
        EXPECT_FALSE(log.contains(missing)) << missing;
    // Guards the two checks above, which an empty log would also satisfy.
    EXPECT_TRUE(log.contains("com.kestrelink.app[")) << "the program's log was read";
}

// "Add Provider" with a screen reader: the focus it hears of goes into the menu, on its first
// provider, and comes back to the button when Escape closes the menu.
TEST_F(SettingsProgramTest, AScreenReaderFollowsTheFocusIntoTheAddProviderMenuAndBack)
{
    start();
    activateLibrary();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma")}));
    ASSERT_TRUE(waitUntil([&] { return showsGeneralPage(); }, 20s));
    Node page;
    ASSERT_TRUE(waitUntil([&] { return bool(page = findShowing(app.processId(), ATSPI_ROLE_LIST_ITEM, QStringLiteral("AI Provider"))); }, 10s));
    ASSERT_TRUE(page.press());
    const QString add = QStringLiteral("Add Provider");
    Node button;
    ASSERT_TRUE(waitUntil([&] { return bool(button = findShowing(app.processId(), ATSPI_ROLE_PUSH_BUTTON, add)); }, 10s));

    // Tab to the button, as a keyboard user goes, each step heard of.
    FocusEvents focus;
    // The limit of 40 presses ends the loop if the focus goes round without meeting the button.
    for (int presses = 0; presses < 40 && !focus.lastIs(ATSPI_ROLE_PUSH_BUTTON, add); ++presses) {
        // Counting the events before the key lets the wait tell a new focus event from the earlier
        // ones, so each Tab is sent only after the last one was heard of.
        const qsizetype heard = focus.gained().size();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Tab")}));
        ASSERT_TRUE(waitUntil([&] { return focus.gained().size() > heard; }, 10s)) << "Tab moved no focus";
    }
    ASSERT_TRUE(focus.lastIs(ATSPI_ROLE_PUSH_BUTTON, add)) << "Tab never reached the button";
    // The event and the button's own state must agree before Space is sent to whatever has the
    // focus.
    ASSERT_TRUE(button.hasState(ATSPI_STATE_FOCUSED));
    focus.clear();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("space")}));
    EXPECT_TRUE(waitUntil([&] { return focus.lastIs(ATSPI_ROLE_MENU_ITEM, QStringLiteral("Claude")); }, 10s))
        << "the focus was not said to go to the first provider";
    // The expectation above does not stop the test when it fails, so the list may be empty here,
    // and last() needs at least one element.
    if (!focus.gained().isEmpty())
        EXPECT_TRUE(focus.gained().last().isInside(ATSPI_ROLE_POPUP_MENU, add));

    // Cleared so that the button can be matched only by an event that follows Escape.
    focus.clear();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return focus.lastIs(ATSPI_ROLE_PUSH_BUTTON, add); }, 10s))
        << "the focus was not said to come back to the button";

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
}
