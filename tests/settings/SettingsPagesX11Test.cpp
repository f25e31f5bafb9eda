#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/ToggleSwitch.h"
#include "app/shell/LaunchAtLoginService.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/UserDefaults.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "platform/loginitem/AutostartLoginItem.h"
#include "tests/support/OtherClientGrab.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

class GeneralPaneX11Test : public XdgTest {
protected:
    GeneralPaneX11Test()
    {
        for (const RegisteredHotkey kind : allRegisteredHotkeys)
            hotkeys.setCallback(kind, [] {});
        hotkeys.registerAll();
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
    ~GeneralPaneX11Test() override { hotkeys.unregisterAll(); }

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

TEST_F(GeneralPaneX11Test, AChordAnotherProgramHoldsIsStoredAndFlagged)
{
    // Ctrl+Shift+K, held by another client before the user picks it.
    const quint32 kKey = 40;
    const std::optional<quint8> xKeycode = platform::xKeycodeForKeyCode(kKey);
    ASSERT_TRUE(xKeycode.has_value());
    OtherClientGrab other(*xKeycode, platform::XModifier::control | platform::XModifier::shift);
    ASSERT_TRUE(other.held());

    GeneralPane page(services);
    page.show();
    EXPECT_FALSE(page.shortcutWarning(RegisteredHotkey::screenshot)->isVisibleTo(&page));
    ShortcutRecorder& recorder = page.recorder(RegisteredHotkey::screenshot)->recorder();
    recorder.beginRecording();
    recorder.handleKeyPress(kKey, 0x1000 | 0x200);
    recorder.endRecording();

    EXPECT_EQ(settings.screenshotHotkeyKeyCode(), kKey) << "a chord the desktop refused stays stored";
    EXPECT_TRUE(hotkeys.status().screenshotFailed);
    ASSERT_TRUE(waitUntil([&] { return page.shortcutWarning(RegisteredHotkey::screenshot)->isVisibleTo(&page); }));
    EXPECT_EQ(page.shortcutWarning(RegisteredHotkey::screenshot)->text(),
              QStringLiteral("This shortcut may be in use by another app."));
    EXPECT_FALSE(page.shortcutWarning(RegisteredHotkey::assistant)->isVisibleTo(&page));
}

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

    // Turned on elsewhere, seen when the page appears again.
    ASSERT_TRUE(loginItem.registerItem());
    GeneralPane again(services);
    EXPECT_TRUE(again.launchAtLoginToggle()->isChecked());
}
