/*
 * Tests the shell around the main windows: app icon, About page, update notice, login item,
 * accessibility recovery, settings launcher, tray menu, stored settings and shortcut texts. Most
 * tests give a service a fake or a small lambda in place of the desktop, drive it through its
 * public calls, and then read back both the service and what the fake recorded. Work that finishes
 * through the event loop is polled with waitUntil; everything else is expected to be done when the
 * call returns. The log handler, the application's window icon and the installed translator are
 * shared by the whole process, so a test that changes one affects what runs after it. Widgets are
 * built directly, so a QApplication has to exist first.
 */
#include "app/shell/AboutPane.h"
#include "app/shell/AppDelegate.h"
#include "app/hotkeys/HotkeyShellBinding.h"
#include "app/shell/SettingsShellBinding.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "app/shell/AccessibilityRecoveryRunner.h"
#include "app/shell/AppIconController.h"
#include "app/shell/AppIconPicker.h"
#include "app/ui/AppResources.h"
#include "app/shell/LaunchAtLoginService.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/SuperKeyName.h"
#include "app/shell/UpdateService.h"
#include "platform/desktop/DesktopSettingsLauncher.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Collects the lines logged while it lives.
class LogCapture {
public:
    // Qt takes the message handler as a plain function pointer, so the lambda cannot capture this
    // object and reaches the list through the static s_lines instead. That allows one capture at a
    // time: a second one made while the first lives would take over the pointer and clear it when
    // it ends.
    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            s_lines->append(text);
        });
    }
    ~LogCapture()
    {
        // The old handler goes back before the pointer is cleared; the other way round, a message
        // logged in between would be appended through a null pointer.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    // Points into the living capture's m_lines and is null when there is none.
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

class ResourcesTest : public ::testing::Test {
protected:
    // Runs once before a suite's first test, not before each test, so the resources are set up
    // before an icon is asked for.
    static void SetUpTestSuite() { initAppResources(); }
};

} // namespace

// Adds nothing of its own, but TEST_F takes the suite name from the class, so the picker test
// further down joins this suite and gets the same resource setup.
class AppIconControllerTest : public ResourcesTest {};

TEST_F(AppIconControllerTest, EveryStyleHasItsImageAndPreview)
{
    for (AppIconStyle style : allCases<AppIconStyle>()) {
        // The expectations are the same on each pass, so the trace is what tells a failure which
        // style it belongs to.
        SCOPED_TRACE(appIconAssetName(style).toStdString());
        EXPECT_FALSE(AppIconController::iconFor(style).isNull());
        EXPECT_FALSE(AppIconController::previewFor(style).isNull());
    }
}

TEST_F(AppIconControllerTest, ChoosingAStyleStoresItAndChangesTheWindowIconAndTheAboutPage)
{
    FakeSettings settings;
    // Stored names are matched by case: "Mechanical01" with a capital M is not a known style, so
    // the controller falls back to light. The stored text is left as it was until a style is
    // applied.
    settings.iconStyle = QStringLiteral("Mechanical01");
    AppIconController controller(&settings);
    EXPECT_EQ(controller.style(), AppIconStyle::light);
    EXPECT_EQ(settings.iconStyle, QStringLiteral("Mechanical01")); // nothing written back

    UpdateService updates;
    AboutPane pane(&controller, &updates, AboutInfo{QStringLiteral("1.4"), QStringLiteral("52"), QString()});
    EXPECT_EQ(pane.iconLabel()->property("assetName").toString(), "AppIconLight");
    // Kept so that the later comparison looks at pixels too. A pane that changed only its
    // assetName property and went on showing the old picture would fail there.
    const QImage before = pane.iconLabel()->pixmap().toImage();

    // Only the controller is called here. The pane and the application's window icon have to
    // follow by themselves, before apply returns, because nothing below waits.
    controller.apply(AppIconStyle::mechanical05);
    EXPECT_EQ(controller.style(), AppIconStyle::mechanical05);
    EXPECT_EQ(settings.iconStyle, QStringLiteral("mechanical05"));
    EXPECT_EQ(pane.iconLabel()->property("assetName").toString(), "AppIconMechanical05");
    EXPECT_NE(pane.iconLabel()->pixmap().toImage(), before);
    // QIcon has no equality operator, so both icons are rendered at the same 32 by 32 size and
    // compared as images.
    const QImage expected = AppIconController::iconFor(AppIconStyle::mechanical05).pixmap(QSize(32, 32)).toImage();
    EXPECT_EQ(QApplication::windowIcon().pixmap(QSize(32, 32)).toImage(), expected);

    // A fresh controller starts from the stored choice.
    AppIconController again(&settings);
    EXPECT_EQ(again.style(), AppIconStyle::mechanical05);
}

TEST(AboutPane, VersionLineAndCopyright)
{
    EXPECT_EQ(AboutPane::versionLine({"1.4", "52", ""}), "Version 1.4 (52)");
    EXPECT_EQ(AboutPane::versionLine({"", "52", ""}), "Version — (52)");
    EXPECT_EQ(AboutPane::versionLine({"", "", ""}), "Version —");
    // A build from source has no build number: no placeholder for it.
    EXPECT_EQ(AboutPane::versionLine({"0.1.0", "", ""}), "Version 0.1.0");

    UpdateService updates;
    AboutPane without(nullptr, &updates, AboutInfo{"1.4", "52", ""});
    EXPECT_EQ(without.copyrightLabel(), nullptr);
    AboutPane with(nullptr, &updates, AboutInfo{"1.4", "52", "© 2026 Kestrelink"});
    ASSERT_NE(with.copyrightLabel(), nullptr);
    EXPECT_EQ(with.copyrightLabel()->text(), "© 2026 Kestrelink");
    EXPECT_EQ(with.updateButton()->text(), "Check for Updates…");
    EXPECT_TRUE(with.updateButton()->isEnabled());
    // The short version comes from the KESTRELINK_VERSION macro, so it is fixed when the program
    // is compiled.
    EXPECT_EQ(AboutInfo::fromBuild().shortVersion, QStringLiteral(KESTRELINK_VERSION));
}

TEST(UpdateService, ExplainsThePackageManagerAndNeverDownloads)
{
    UpdateService updates;
    EXPECT_TRUE(updates.canCheckForUpdates());
    {
        // The inner block ends the capture before the dialog opens, so only lines from the
        // background check are counted.
        LogCapture log;
        updates.checkInBackground();
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(QStringLiteral("package manager")));
    }
    // The call returns while the dialog is still open, so it must not block in a nested loop; the
    // test could not go on to accept the box otherwise.
    QMessageBox* box = updates.checkForUpdates();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), UpdateService::dialogText());
    EXPECT_EQ(updates.checkForUpdates(), box); // a second request shows the same dialog
    box->accept();
    // The closed dialog is let go only some time after accept, so the test keeps asking until
    // another box comes back. The old pointer is only compared, not dereferenced, since its object
    // may be gone by then.
    ASSERT_TRUE(waitUntil([&] { return updates.checkForUpdates() != box; }));
}

TEST(LaunchAtLoginService, MirrorsTheLoginItemAndAppliesOutsideWrites)
{
    using Status = platform::LoginItem::Status;
    FakeLoginItem item;
    // Set before the service is built, because the service reads the status in its constructor.
    // The empty call list below shows that this reading registers nothing.
    item.current = Status::enabled;
    LaunchAtLoginService service(item);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_FALSE(service.requiresApproval());
    EXPECT_TRUE(item.calls.isEmpty());

    // refresh never registers or unregisters, even when the value changes.
    item.current = Status::notRegistered;
    service.refresh();
    EXPECT_FALSE(service.isEnabled());
    EXPECT_TRUE(item.calls.isEmpty());

    // Writing the value it already has still applies it.
    service.setIsEnabled(false);
    // The refresh had already made the value false, so this one "unregister" comes from a write
    // that changed nothing in the service. An early return for equal values would break it.
    EXPECT_EQ(item.calls, QStringList{"unregister"});

    service.setIsEnabled(true);
    EXPECT_EQ(item.calls.last(), "register");
    EXPECT_TRUE(service.isEnabled());

    // A system that waits for approval flips the switch back.
    item.afterRegister = Status::requiresApproval;
    // Makes the fake report requiresApproval once it has been registered. The switch is turned off
    // first so that the next write goes from off to on.
    service.setIsEnabled(false);
    // Connected after the switch was turned off, so only the write that follows can set the flag.
    bool approvalSignalled = false;
    QObject::connect(&service, &LaunchAtLoginService::requiresApprovalChanged,
                     [&](bool value) { approvalSignalled = value; });
    service.setIsEnabled(true);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_TRUE(service.requiresApproval());
    EXPECT_TRUE(approvalSignalled);
}

TEST(LaunchAtLoginService, FailuresAreLoggedAndTheSwitchReturns)
{
    using Status = platform::LoginItem::Status;
    FakeLoginItem item;
    item.failRegister = true;
    LaunchAtLoginService service(item);
    // Records each published value in order, because the end state alone could not show that the
    // switch moved and came back.
    std::vector<bool> published;
    QObject::connect(&service, &LaunchAtLoginService::isEnabledChanged, [&](bool v) { published.push_back(v); });
    {
        LogCapture log;
        service.setIsEnabled(true);
        EXPECT_FALSE(service.isEnabled());
        // The service publishes the wanted value first and takes it back when registering fails,
        // so a bound switch sees true and then false.
        EXPECT_EQ(published, (std::vector<bool>{true, false}));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Failed to enable launch at login")));
        EXPECT_FALSE(log.lines().first().contains(QStringLiteral("refused"))); // the reason stays private
    }
    // The failed attempt left the service off. The item is set to enabled and read again so that
    // there is something to switch off.
    item.current = Status::enabled;
    item.failUnregister = true;
    service.refresh();
    // Created after the refresh, so the single expected line can only come from the failed
    // switch-off. It starts empty, since each capture has its own list.
    LogCapture log;
    service.setIsEnabled(false);
    EXPECT_TRUE(service.isEnabled());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Failed to disable launch at login")));
}

TEST(AccessibilityRecoveryRunner, DecidesOnTheUiThreadOncePerBuildAfterTrustWasLost)
{
    FakeAccessibilityBus bus;
    FakeSettings settings;
    // Plays one launch of the app. Each call builds a new runner, so what carries over from one
    // call to the next is what was written to settings.
    auto runOnce = [&](bool trusted, const QString& identity) {
        bus.trusted = trusted;
        AccessibilityRecoveryRunner runner(bus, settings, identity);
        std::optional<AccessibilityRecoveryResult> result;
        // Connected before start, so the result cannot be missed however soon it arrives.
        QObject::connect(&runner, &AccessibilityRecoveryRunner::finished,
                         [&](AccessibilityRecoveryResult r) { result = r; });
        runner.start();
        // An ASSERT macro returns without a value and would not compile in a lambda that returns
        // one. A timeout is therefore reported by this EXPECT, and value_or supplies something to
        // return.
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(AccessibilityRecoveryResult::neverTrusted);
    };
    // The four runs build on each other and must keep this order. Without trust on record there is
    // nothing to recover; the trusted run stores the flag; the next loss starts recovery; and a
    // second loss with the same identity is turned down because that build has had its attempt.
    EXPECT_EQ(runOnce(false, "id:1:1"), AccessibilityRecoveryResult::neverTrusted);
    EXPECT_EQ(runOnce(true, "id:1:1"), AccessibilityRecoveryResult::trusted);
    EXPECT_TRUE(settings.boolValue(QStringLiteral("hasEverHadAccessibility")));
    EXPECT_EQ(runOnce(false, "id:1:1"), AccessibilityRecoveryResult::recoveryStarted);
    EXPECT_EQ(runOnce(false, "id:1:1"), AccessibilityRecoveryResult::alreadyAttempted);
    EXPECT_TRUE(AccessibilityRecoveryRunner::currentBuildIdentity().startsWith(QStringLiteral("com.kestrelink.app:")));
}

TEST(DesktopSettingsLauncher, PicksTheInstalledToolOrExplains)
{
    using platform::DesktopSettingsLauncher;
    using platform::DesktopSettingsPage;
    // One row of the table: the tools present, the page asked for and the command expected. An
    // empty program means that no command may be found.
    struct Case {
        QStringList installed;
        DesktopSettingsPage page;
        QString program;
        QStringList arguments;
    };
    // Where both tools are installed, the order of preference depends on the page: the microphone
    // page goes to gnome-control-center first, sound input and system audio to pavucontrol. Rows
    // with one tool check the fallback, and the last three check that tools being present does not
    // help a page that has no command.
    const Case cases[] = {
        {{"gnome-control-center", "pavucontrol"}, DesktopSettingsPage::microphone, "/usr/bin/gnome-control-center", {"microphone"}},
        {{"pavucontrol"}, DesktopSettingsPage::microphone, "/usr/bin/pavucontrol", {"--tab=4"}},
        {{"gnome-control-center", "pavucontrol"}, DesktopSettingsPage::soundInput, "/usr/bin/pavucontrol", {"--tab=4"}},
        {{"gnome-control-center"}, DesktopSettingsPage::soundInput, "/usr/bin/gnome-control-center", {"sound"}},
        {{"gnome-control-center", "pavucontrol"}, DesktopSettingsPage::systemAudio, "/usr/bin/pavucontrol", {"--tab=3"}},
        {{"gnome-control-center"}, DesktopSettingsPage::systemAudio, "/usr/bin/gnome-control-center", {"sound"}},
        {{}, DesktopSettingsPage::systemAudio, "", {}},
        {{"gnome-control-center"}, DesktopSettingsPage::accessibility, "", {}}, // a session, not a setting
        {{"gnome-control-center", "pavucontrol"}, DesktopSettingsPage::screenRecording, "", {}},
        {{"gnome-control-center", "pavucontrol"}, DesktopSettingsPage::onDeviceModel, "", {}},
        {{"gnome-control-center", "pavucontrol"}, DesktopSettingsPage::speechRecognition, "", {}},
    };
    for (const Case& c : cases) {
        // Replaces the search for installed programs: a listed name gives its path under /usr/bin,
        // and an empty string means not installed. The result so does not depend on the machine
        // running the test.
        DesktopSettingsLauncher launcher([&](const QString& name) {
            return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        });
        const auto command = launcher.commandFor(c.page);
        if (c.program.isEmpty()) {
            EXPECT_FALSE(command.has_value());
            // open is tried only for pages without a command, so the test does not launch the
            // tools it names. The error it returns is the text meant for the user, hence the check
            // for a full sentence.
            const auto opened = launcher.open(c.page);
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error(), DesktopSettingsLauncher::manualInstructions(c.page));
            EXPECT_TRUE(opened.error().endsWith(QLatin1Char('.')));
        } else {
            // Has to be an ASSERT, because the next lines dereference the optional.
            ASSERT_TRUE(command.has_value());
            EXPECT_EQ(command->program, c.program);
            EXPECT_EQ(command->arguments, c.arguments);
        }
    }
}

TEST(StatusMenu, ReplacesItsItemsAndShowsOnlyShortcutsThatWorkFromTheTray)
{
    StatusMenuInput input;
    // Key code 40 is the one code the lookup below knows, as "K", so this shortcut must come out
    // as Ctrl+Alt+K: control becomes CTRL and option becomes ALT.
    input.assistantShortcut = {40, HotkeyModifierMask::control | HotkeyModifierMask::option};
    KeyLabelLookup labels;
    labels.label = [](std::uint32_t code) { return code == 40 ? std::optional<QString>(QStringLiteral("K")) : std::nullopt; };
    labels.isFunctionKey = [](std::uint32_t) { return false; };
    QMenu menu;
    QList<StatusMenuAction> chosen;
    // Connected once to the menu rather than to its items, so it keeps working when update
    // replaces them.
    QObject::connect(&menu, &QMenu::triggered, [&](QAction* item) { chosen << StatusMenu::actionOf(item); });

    StatusMenu::update(menu, buildStatusMenuModel(input, labels));
    // A copy of the pointers, kept to check later that none of these items is used again. The size
    // check below guards the fixed indexes.
    const QList<QAction*> idle = menu.actions();
    ASSERT_EQ(idle.size(), 10);
    // Ctrl+L and Ctrl+, are the library window's commands: pressed while the tray's menu is
    // open they do nothing, so the tray's menu does not offer them.
    EXPECT_EQ(idle[0]->text(), "Open Library");
    EXPECT_TRUE(idle[0]->shortcut().isEmpty());
    EXPECT_EQ(idle[6]->text(), "Finish Setup…");
    EXPECT_TRUE(idle[6]->shortcut().isEmpty());
    EXPECT_EQ(idle[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));

    // A recording meeting that is being stopped: the same menu shows it with new items; the
    // old ones go once their signals are over.
    input.hasCompletedOnboarding = true;
    input.meetingRecording = true;
    input.meetingStopping = true;
    StatusMenu::update(menu, buildStatusMenuModel(input, labels));
    const QList<QAction*> recording = menu.actions();
    // Recording adds three rows at the top, so later rows move down by three: the assistant from 2
    // to 5, quit from 9 to 12. Row 6 becomes row 9 and now reads "Settings…", because onboarding
    // was completed as well.
    ASSERT_EQ(recording.size(), 13);
    // Only addresses are compared here, because the old items are on their way to being deleted.
    for (QAction* old : idle)
        EXPECT_FALSE(recording.contains(old));
    EXPECT_FALSE(recording[1]->isEnabled());
    EXPECT_FALSE(recording[2]->isEnabled());
    EXPECT_TRUE(recording[4]->isSeparator());
    EXPECT_EQ(recording[5]->text(), "Open Assistant");
    EXPECT_EQ(recording[5]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    EXPECT_TRUE(recording[2]->shortcut().isEmpty());
    EXPECT_EQ(recording[9]->text(), "Settings…");
    EXPECT_TRUE(recording[9]->shortcut().isEmpty());
    recording[9]->trigger();
    recording[12]->trigger();
    recording[1]->trigger(); // the status line does nothing
    // Three rows were triggered but two actions arrive: row 1 is disabled, and a disabled QAction
    // does not emit triggered.
    EXPECT_EQ(chosen, (QList<StatusMenuAction>{StatusMenuAction::openSettings, StatusMenuAction::quitApp}));
    EXPECT_EQ(StatusMenu::actionOf(recording[1]), StatusMenuAction::none);

    // Back to idle: the rows that went away are deleted once their signals are over.
    input.meetingRecording = false;
    StatusMenu::update(menu, buildStatusMenuModel(input, labels));
    ASSERT_EQ(menu.actions().size(), 10);
    // QPointer turns null when its object is destroyed. It has to be taken now, while the item
    // still exists and before waitUntil lets events run.
    QPointer<QAction> gone = recording[12];
    EXPECT_FALSE(menu.actions().contains(recording[12]));
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }, 30s));
    // The items are fetched from the menu again, because the pointers in recording may be dangling
    // by now. Quit is back at 12 - 3 = 9.
    EXPECT_EQ(StatusMenu::actionOf(menu.actions()[9]), StatusMenuAction::quitApp);
    // Command maps to META, unlike control, which maps to CTRL. The digit and the space below
    // become the matching Qt keys.
    EXPECT_EQ(StatusMenu::keySequence({QLatin1Char('1'), MenuKeyEquivalent::command | MenuKeyEquivalent::shift}),
              QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_1));
    EXPECT_EQ(StatusMenu::keySequence({QLatin1Char(' '), MenuKeyEquivalent::control | MenuKeyEquivalent::option}),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Space));
}

// The test writes a real store named "shell" and expects no stored values at the start, so it
// depends on the fixture for a fresh place to keep it.
class SettingsShellBindingTest : public XdgTest {};

TEST_F(SettingsShellBindingTest, ReadsAndWritesThroughTheSettingsObjectAndItsStore)
{
    // The order matters: locals are destroyed in reverse, so the binding goes first, then the
    // manager, then the notification centre and the store they were given.
    UserDefaults defaults(QStringLiteral("shell"));
    NotificationCenter notifications;
    SettingsManager manager(defaults, notifications);
    SettingsShellBinding binding(manager, defaults, notifications);

    EXPECT_FALSE(binding.hasCompletedOnboarding());
    // Written through the manager and read through the binding, which shows that the binding looks
    // at the live value and not at a copy from its construction.
    manager.setHasCompletedOnboarding(true);
    EXPECT_TRUE(binding.hasCompletedOnboarding());

    int menuRebuilds = 0;
    // The observer has to run before the setter returns, once for each shortcut change, as the
    // counts 1, 2 and 3 are checked without waiting.
    binding.observeMenuShortcutChanges([&] { ++menuRebuilds; });
    manager.setHotkey(40, HotkeyModifierMask::control | HotkeyModifierMask::option);
    EXPECT_EQ(menuRebuilds, 1);
    EXPECT_EQ(binding.assistantShortcut().keyCode, 40u);
    EXPECT_EQ(binding.assistantShortcut().modifiers, HotkeyModifierMask::control | HotkeyModifierMask::option);
    manager.setScreenshotHotkey(18, HotkeyModifierMask::command | HotkeyModifierMask::shift);
    EXPECT_EQ(menuRebuilds, 2);
    EXPECT_EQ(binding.screenshotShortcut().keyCode, 18u);
    // The dictation shortcut is in the menu too.
    manager.setDictationHotkey(49, HotkeyModifierMask::control | HotkeyModifierMask::option);
    EXPECT_EQ(menuRebuilds, 3);
    EXPECT_EQ(binding.dictationShortcut().keyCode, 49u);
    EXPECT_EQ(binding.dictationShortcut().modifiers, HotkeyModifierMask::control | HotkeyModifierMask::option);

    // A style that was never stored reads as nullopt, not as an empty string, so the caller can
    // tell when to use its default.
    EXPECT_FALSE(binding.appIconStyle().has_value());
    binding.setAppIconStyle(QStringLiteral("mechanical05"));
    binding.setWindowFrame(AppDelegate::libraryFrameName(), QByteArray("frame"));
    binding.setBool(QStringLiteral("hasEverHadAccessibility"), true);
    binding.setString(QStringLiteral("accessibilityRecoveryAttemptedIdentity"), QStringLiteral("id:1:2"));

    // A new store over the same file reads everything back.
    UserDefaults reopened(QStringLiteral("shell"));
    NotificationCenter otherNotifications;
    SettingsManager otherManager(reopened, otherNotifications);
    SettingsShellBinding again(otherManager, reopened, otherNotifications);
    // The first store and its manager are still alive here, so their values must be readable
    // without waiting for a destructor to save them.
    EXPECT_EQ(again.appIconStyle(), QStringLiteral("mechanical05"));
    EXPECT_EQ(again.windowFrame(AppDelegate::libraryFrameName()), QByteArray("frame"));
    EXPECT_TRUE(again.boolValue(QStringLiteral("hasEverHadAccessibility")));
    EXPECT_EQ(again.stringValue(QStringLiteral("accessibilityRecoveryAttemptedIdentity")), QStringLiteral("id:1:2"));
    // This one was set through the manager, not the binding, so both write to the same store.
    EXPECT_TRUE(again.hasCompletedOnboarding());
}

TEST(HotkeyShellBinding, MenuKeyEquivalentsFromTheShortcutVocabulary)
{
    // The app's own lookup, unlike the two small lambdas in the status menu test, so the key codes
    // below are checked against the real labels.
    const KeyLabelLookup labels = HotkeyShellBinding::keyLabels();
    using M = MenuKeyEquivalent;
    // Control-Option-K and Command-Shift-1.
    EXPECT_EQ(menuKeyEquivalent(40, HotkeyModifierMask::control | HotkeyModifierMask::option, labels),
              (M{QLatin1Char('k'), M::control | M::option}));
    // The equivalent names the key and not the typed character: with Shift held it stays "1".
    // Letters are lower case for the same reason, with Shift kept in the modifiers.
    EXPECT_EQ(menuKeyEquivalent(18, HotkeyModifierMask::command | HotkeyModifierMask::shift, labels),
              (M{QLatin1Char('1'), M::command | M::shift}));
    // Control-Option-Space, the dictation shortcut as set up.
    EXPECT_EQ(menuKeyEquivalent(49, HotkeyModifierMask::control | HotkeyModifierMask::option, labels),
              (M{QLatin1Char(' '), M::control | M::option}));
    // Return, Left arrow and F5 have none.
    for (std::uint32_t keyCode : {36u, 123u, 96u})
        EXPECT_FALSE(menuKeyEquivalent(keyCode, HotkeyModifierMask::command, labels).has_value()) << keyCode;
}

TEST_F(AppIconControllerTest, PickerShowsOneCollectionAndMarksTheCurrentStyleOnly)
{
    FakeSettings settings;
    AppIconController controller(&settings);
    AppIconPicker picker(controller);
    // Width decides the columns: with at least 120 for each tile, 600 holds five at the very most
    // and fewer once there are gaps. The picker is shown so that its layout runs.
    picker.resize(600, 800);
    picker.show();
    // Asks for the tiles on each call, because switching the collection changes them and a kept
    // list would go stale.
    auto names = [&] {
        QStringList result;
        for (AppIconTile* tile : picker.tiles())
            result << appIconDisplayName(tile->style());
        return result;
    };
    // Returns a list instead of a single name, so that no mark and several marks both show up as
    // failures.
    auto marked = [&] {
        QStringList result;
        for (AppIconTile* tile : picker.tiles()) {
            if (tile->isCurrent())
                result << appIconDisplayName(tile->style());
        }
        return result;
    };
    // It opens on the collection that holds the current icon, which the line above names.
    EXPECT_FALSE(picker.showMechanical());
    EXPECT_TRUE(picker.originalButton()->isChecked());
    EXPECT_EQ(picker.currentLabel()->text(), "Current icon: Ivory");
    EXPECT_EQ(marked(), QStringList{"Ivory"});

    // Changes only which collection is shown. The current icon is still Ivory, which is not among
    // these tiles, so nothing is marked.
    picker.keyboardButton()->click();
    EXPECT_TRUE(picker.showMechanical());
    // Stops the test here if tiles are missing, since tiles 3 and 4 are read by index further
    // down.
    ASSERT_EQ(picker.tiles().size(), 20);
    EXPECT_EQ(names().first(), "Classic Mechanical");
    EXPECT_EQ(names().last(), "Monochrome Flat");
    EXPECT_TRUE(marked().isEmpty());

    // Indexes start at 0, so tile 4 is the fifth one, mechanical05. The click goes through the
    // controller to the settings, and label, mark and accessible texts are all updated before it
    // returns.
    picker.tiles()[4]->click(); // Mint Mechanical
    EXPECT_EQ(settings.iconStyle, QStringLiteral("mechanical05"));
    EXPECT_EQ(picker.currentLabel()->text(), "Current icon: Mint Mechanical");
    EXPECT_EQ(marked(), QStringList{"Mint Mechanical"});
    EXPECT_EQ(picker.tiles()[4]->accessibleName(), "Mint Mechanical app icon");
    EXPECT_EQ(picker.tiles()[4]->accessibleDescription(), "Selected");
    // The neighbour is checked too, so a picker that described each tile as selected would fail.
    EXPECT_EQ(picker.tiles()[3]->accessibleDescription(), "Not selected");

    // Going to the other collection and back must not alter the choice: no mark here, and Mint
    // Mechanical marked again on return.
    picker.originalButton()->click();
    EXPECT_EQ(names(), (QStringList{"Ivory", "Midnight", "Blue Glass", "Lilac", "Tangerine"}));
    EXPECT_TRUE(marked().isEmpty());
    picker.keyboardButton()->click();
    EXPECT_EQ(marked(), QStringList{"Mint Mechanical"});

    // Tiles flow into as many 120-point columns as fit.
    ASSERT_TRUE(waitUntil([&] { return picker.tiles()[1]->y() == picker.tiles()[0]->y(); }));
    EXPECT_GE(picker.tiles()[0]->width(), 120);
    EXPECT_EQ(picker.tiles()[0]->height(), 118);

    // A mechanical icon current, the picker opens on the keyboard collection.
    AppIconPicker again(controller);
    // The new picker is never shown or clicked, so it takes its collection from the controller's
    // style while it is being built.
    EXPECT_TRUE(again.showMechanical());
    EXPECT_TRUE(again.keyboardButton()->isChecked());
}

// The tray menu writes its shortcuts with Qt's names; the logo key then reads as everywhere else.
TEST(SuperKeyName, QtShortcutTextsNameTheLogoKeySuper)
{
    SuperKeyName names;
    // Qt looks up key names through the installed translators each time it makes a native text, so
    // existing sequences need no change. The application does not take ownership, so the object
    // has to live while it is installed.
    QCoreApplication::installTranslator(&names);
    EXPECT_EQ(QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_K).toString(QKeySequence::NativeText), "Super+Shift+K");
    // A shortcut without the logo key keeps Qt's own wording.
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText), "Ctrl+,");
    // The portable form is what settings store: unchanged.
    EXPECT_EQ(QKeySequence(Qt::META | Qt::Key_K).toString(QKeySequence::PortableText), "Meta+K");
    // Removed so that the rename does not reach later tests. The last check shows that the same
    // call gives "Meta+K" again, so nothing of the translation is kept.
    QCoreApplication::removeTranslator(&names);
    EXPECT_EQ(QKeySequence(Qt::META | Qt::Key_K).toString(QKeySequence::NativeText), "Meta+K");
}
