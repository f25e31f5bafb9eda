/*
 * Drives the tray icon, its menu, the single-instance claim and the quit on a signal, for the most
 * part over a shell built on fakes, and in the last test with the built program as a child
 * process. `LaunchedShell` launches an `AppDelegate` over `fakeServices`, and its raw fake
 * pointers let a test change the state of a meeting or dictation, fire the callback and then look
 * at the icon, the menu or the counted exits. The tests need a display with an XEmbed tray host
 * and a session bus. They wait with `waitUntil`, since the X server, the bus and the window
 * manager answer later.
 */
#include "app/shell/AppDelegate.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StatusItem.h"
#include "platform/session/TerminationSignals.h"
#include "tests/shell/FakeStatusNotifierHost.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <csignal>
#include <thread>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The factories hand each fake to their caller in a `unique_ptr` and leave a raw pointer behind in
// the test's variable, which stays null until that factory runs. Both variables and `settings` are
// held by reference or address, so they must outlive whatever receives the services. No factory
// for a setup window is set: callers mark setup as done first.
ShellServices fakeServices(FakeSettings& settings, FakeMeeting*& meeting, FakeDictation*& dictation)
{
    ShellServices s;
    s.settings = &settings;
    s.makeMeetingCoordinator = [&meeting] {
        auto made = std::make_unique<FakeMeeting>();
        meeting = made.get();
        return made;
    };
    s.makeDictationController = [&dictation] {
        auto made = std::make_unique<FakeDictation>();
        dictation = made.get();
        return made;
    };
    s.makeLibraryWindow = [](const LibraryWindowContext&) { return makePlainWindow(QStringLiteral("library")); };
    return s;
}

// The shell after setup was finished, launched over fakes of the parts it drives; its exits
// are counted instead of ending the test.
struct LaunchedShell {
    // Setup is marked done and the exit replaced before `applicationDidFinishLaunching()`, so the
    // launch already runs with both. The lambdas keep `this` and references to members, so a shell
    // has to stay at the address where it was built.
    LaunchedShell()
    {
        settings.onboardingDone = true;
        ShellServices services = fakeServices(settings, meeting, dictation);
        services.toggleDirectDictation = [this] { ++dictationToggles; };
        delegate = std::make_unique<AppDelegate>(std::move(services));
        delegate->exitApplication = [this] { ++exits; };
        delegate->applicationDidFinishLaunching();
    }

    // Declared before `delegate`, hence destroyed after it: the services point at these settings.
    FakeSettings settings;
    // Not owned here. It dangles once the owner of the fake lets it go.
    FakeMeeting* meeting = nullptr;
    FakeDictation* dictation = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    int exits = 0;
    int dictationToggles = 0;
};

// Asks the bus daemon and blocks for the answer. A query that fails yields the default value,
// false, and so reads as a name without an owner.
bool busNameOwned(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// The XEmbed icons of this process that a tray host shows.
int embeddedIcons()
{
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The widget's class is private to Qt and has no public header to cast with, so it is
        // recognised by its class name. A hidden one is not counted.
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible())
            ++shown;
    }
    return shown;
}

} // namespace

TEST(Tray, IconSitsInTheTrayHostAndAClickOpensTheMenu)
{
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15s))
        << "no tray host on the display";
    LaunchedShell shell;
    AppDelegate& delegate = *shell.delegate;
    FakeMeeting*& meeting = shell.meeting;
    StatusItem* item = delegate.statusItem();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    // The embedded icon is a small top-level window of ours inside the tray host.
    QWidget* icon = nullptr;
    // A visible widget alone is not enough: the tray must also report a width, since the click
    // below is aimed by the icon's size.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible())
                icon = widget;
        }
        return icon != nullptr && item->tray().geometry().width() > 0;
    }, 15s)) << "the tray host did not embed the icon";

    // Hidden so that the "Open Library" press further down can be seen to show it.
    delegate.libraryWindow()->hide();
    QMenu* menu = item->menu();
    ASSERT_NE(menu, nullptr);
    const QString window = QString::number(icon->winId());
    // Serves as both x and y, which fits a square icon: a width of 22 gives the point 11, 11.
    const QString half = QString::number(icon->width() / 2);
    // A real pointer click sent through the X server, at a point relative to the icon's window.
    // `execute` blocks until the tool ends; a click that went nowhere shows in the wait that
    // follows.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--window"), window, half, half,
                       QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 10s)) << "a left click did not open the menu";
    // Seven items and three separators, as no meeting is recording.
    EXPECT_EQ(menu->actions().size(), 10);
    menu->hide();

    // An item pressed as an assistive tool presses it does what it says, and the menu goes
    // away as after a click, whether or not the item opens a window it would stay drawn over.
    const struct {
        const char* item;
        // Checked straight after the press with no wait, so the item's action has to be finished
        // when `doAction` returns.
        std::function<bool()> done;
    } presses[] = {
        {"Start Dictation", [&] { return shell.dictationToggles == 1; }},
        {"Open Library", [&] { return delegate.libraryWindow()->isVisible(); }},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.item);
        // `popup` returns at once, where `exec` would block the test until the menu closed.
        menu->popup(icon->mapToGlobal(QPoint(0, icon->height())));
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 10s));
        QAccessibleInterface* menuNode = QAccessible::queryAccessibleInterface(menu);
        ASSERT_NE(menuNode, nullptr);
        EXPECT_EQ(menuNode->text(QAccessible::Name), item->accessibilityLabel()) << "the menu is named as its icon";
        QAccessibleInterface* node = nullptr;
        for (int i = 0; i < menuNode->childCount() && !node; ++i) {
            if (menuNode->child(i)->text(QAccessible::Name) == QLatin1String(press.item))
                node = menuNode->child(i);
        }
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->actionInterface(), nullptr);
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(press.done());
        // The press itself must have closed the menu. The `hide()` after it only makes the next
        // pass start from a closed menu if this failed.
        EXPECT_FALSE(menu->isVisible());
        menu->hide();
    }
    delegate.libraryWindow()->hide();

    // A recording meeting changes what the tray shows.
    const int updates = item->iconUpdates();
    meeting->recording = QUuid::createUuid();
    // 65 seconds are one minute and five seconds, the 01:05 of the tooltip.
    meeting->elapsed = 65;
    // Comes after the fields are set, so that whoever is told reads the new state.
    meeting->onRecordingChanged();
    ASSERT_TRUE(waitUntil([&] { return item->iconUpdates() > updates; }, 30s));
    EXPECT_EQ(item->tray().toolTip(), "Kestrelink — recording meeting · 01:05");
}

// Login: the program starts before the panel has registered its status-notifier watcher, and Qt
// embeds an XEmbed icon for the process's life. The watcher registered half a second later, and
// again after the panel restarts, gets the icon with the program's menu, and the XEmbed icon
// goes: one icon at a time.
TEST(Tray, APanelThatRegistersItsWatcherLaterShowsTheIconAndItsMenu)
{
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15s))
        << "no tray host on the display";
    // The test depends on the icon starting out as an XEmbed one, and the fake watcher below needs
    // the name to be free.
    ASSERT_FALSE(busNameOwned(QStringLiteral("org.kde.StatusNotifierWatcher"))) << "a watcher runs already";
    LaunchedShell shell;
    StatusItem* item = shell.delegate->statusItem();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(waitUntil([] { return embeddedIcons() == 1; }, 15s)) << "the tray host did not embed the icon";
    shell.delegate->libraryWindow()->hide();
    spinEventLoop(500ms);

    const QStringList menu{"Open Library", "---", "Open Assistant", "Ask About Screen…", "Start Dictation",
                           "---", "Settings…", "Check for Updates…", "---", "Quit Kestrelink"};
    for (const char* start : {"the panel starts after the program", "the panel starts again"}) {
        SCOPED_TRACE(start);
        // Lives for one pass of the loop: its destruction at the end is the panel going away, and
        // the next pass brings it back under the same name.
        FakeStatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.isRegistered()) << "the watcher's name is taken on this bus";
        ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }, 30s))
            << "the icon never registered with the watcher";
        EXPECT_TRUE(waitUntil([] { return embeddedIcons() == 0; }, 15s)) << "the XEmbed icon stayed";
        EXPECT_TRUE(item->isVisible());

        FakeStatusNotifierHost host(watcher.items().first());
        ASSERT_FALSE(host.menuPath().isEmpty()) << "the item exports no menu";
        EXPECT_EQ(host.iconSizes(), QList<QSize>{QSize(StatusItem::iconPixels, StatusItem::iconPixels)});
        QStringList shown;
        if (const auto items = host.readMenu()) {
            for (const ExportedMenuItem& entry : *items)
                shown << (entry.isSeparator() ? QStringLiteral("---") : entry.label());
        }
        EXPECT_EQ(shown, menu);
        ASSERT_TRUE(host.click(QStringLiteral("Open Library")));
        EXPECT_TRUE(waitUntil([&] { return shell.delegate->libraryWindow()->isVisible(); }, 30s))
            << "a click in the panel's menu did nothing";
        shell.delegate->libraryWindow()->hide();
        // Looks once more after the click, so that using the menu has not brought back the XEmbed
        // icon or registered a second item.
        EXPECT_TRUE(waitUntil([&] { return watcher.items().size() == 1 && embeddedIcons() == 0; }, 2s))
            << "more than one icon";
    }
    // The panel gone for good: the XEmbed tray shows the icon again.
    EXPECT_TRUE(waitUntil([] { return embeddedIcons() == 1; }, 15s)) << "no icon left";
    EXPECT_TRUE(item->isVisible());
}

TEST(Tray, SecondInstanceOnTheBusRaisesTheFirst)
{
    // The process id keeps the name apart from the real program's and from other test runs on the
    // same bus.
    const QString name = QStringLiteral("com.kestrelink.app.test%1").arg(QCoreApplication::applicationPid());
    FakeSettings settings;
    settings.onboardingDone = true;
    FakeMeeting* meeting = nullptr;
    FakeDictation* dictation = nullptr;
    AppDelegate delegate(fakeServices(settings, meeting, dictation));
    delegate.exitApplication = [] {};

    SingleInstance first(QDBusConnection::sessionBus(), name);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
    QObject::connect(&first, &SingleInstance::reopenRequested, &delegate, &AppDelegate::reopen);
    // `applicationDidFinishLaunching()` was not called, so there is no window yet; the one found
    // at the end can only come from the reopen request.
    EXPECT_EQ(delegate.libraryWindow(), nullptr);

    // A second process is a second bus connection.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second-launch"));
    ASSERT_TRUE(other.isConnected());
    {
        // Scoped so that it is gone before its connection is closed at the end of the test.
        SingleInstance second(other, name);
        ASSERT_EQ(second.claim(), SingleInstance::Claim::secondary);
        // The call blocks this thread; the first answers from a thread of its own.
        std::atomic<bool> answered{false};
        // Meanwhile this thread keeps its event loop running in `waitUntil`, so the request can
        // reach the delegate. The call gives up after 10 s, inside the 15 s wait, and `answered`
        // turns true only if it reports success.
        std::thread caller([&] { answered = second.askPrimaryToReopen(10s); });
        ASSERT_TRUE(waitUntil([&] { return answered.load(); }, 15s));
        caller.join();
    }
    ASSERT_NE(delegate.libraryWindow(), nullptr);
    EXPECT_TRUE(delegate.libraryWindow()->isVisible());
    QDBusConnection::disconnectFromBus(QStringLiteral("second-launch"));
}

TEST(Tray, AMinimizedLibraryComesBackOnEveryWayOfOpeningIt)
{
    LaunchedShell shell;
    AppDelegate& delegate = *shell.delegate;
    QWidget* library = delegate.libraryWindow();
    ASSERT_NE(library, nullptr);
    // Wait for the first activation to settle, or it could arrive late and be taken for the effect
    // of a reopening.
    ASSERT_TRUE(waitUntil([&] { return library->isActiveWindow(); }, 10s));

    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"Open Library", [&] { delegate.openLibrary(); }},
        {"a reopen or a second launch", [&] { delegate.reopen(); }},
    };
    for (const auto& [name, open] : ways) {
        SCOPED_TRACE(name);
        library->showMinimized();
        // Both must hold before opening, or the check after it could pass on the state from before
        // the window was minimized.
        ASSERT_TRUE(waitUntil([&] { return library->isMinimized() && !library->isActiveWindow(); }, 10s));
        open();
        EXPECT_TRUE(waitUntil([&] { return !library->isMinimized() && library->isActiveWindow(); }, 10s))
            << "the library stayed minimized";
    }
}

// A termination, or the end of the terminal or session that started the program.
TEST(Tray, TerminationSignalDuringARecordingSavesItBeforeExiting)
{
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        LaunchedShell shell;
        AppDelegate& delegate = *shell.delegate;
        FakeMeeting*& meeting = shell.meeting;
        FakeDictation*& dictation = shell.dictation;
        int& exits = shell.exits;
        platform::TerminationSignals termination;
        // With no handler in place, the default action of either signal would end the test process
        // at `raise`.
        ASSERT_TRUE(termination.isInstalled());
        QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &delegate,
                         [&](int) { delegate.forceQuit(); });

        meeting->recording = QUuid::createUuid();
        meeting->onRecordingChanged();
        // Dictation runs beside the meeting, so the quit has both to deal with: it must end
        // dictation once and wait for the meeting.
        dictation->current = DictationMenuState::recording;
        ASSERT_EQ(::raise(signalNumber), 0);
        // A forced quit stops the meeting without transcription.
        ASSERT_TRUE(waitUntil([&] { return meeting->calls.contains(QStringLiteral("stop transcribe=0")); }));
        EXPECT_EQ(dictation->terminations, 1);
        // The fake's stop stays pending until `finishStop()`, which opens a gap in which an early
        // exit would be counted.
        EXPECT_EQ(exits, 0) << "exited before the recording was saved";
        meeting->finishStop();
        EXPECT_TRUE(meeting->savedWithoutTranscription);
        EXPECT_EQ(exits, 1);
    }
}

TEST(Tray, ProgramSurvivesASecondLaunchAndQuitsOnTermination)
{
    const QString program = QStringLiteral(KESTRELINK_APP_BINARY);
    ASSERT_FALSE(busNameOwned(SingleInstance::defaultServiceName())) << "another instance runs on this bus";
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Owning the name is the sign that the first instance is up; a second one started earlier
    // could win the name itself.
    ASSERT_TRUE(waitUntil([] { return busNameOwned(SingleInstance::defaultServiceName()); }, 20s));

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Gives the first instance time to fall over or quit because of the second launch before its
    // state is checked.
    spinEventLoop(200ms);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(busNameOwned(SingleInstance::defaultServiceName()));

    first.terminate(); // SIGTERM
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 30s));
    // `QProcess` reports a process killed by a signal as `CrashExit`, so a normal exit shows that
    // the program handled SIGTERM and left by itself.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "the signal ended the process instead of the quit path";
    EXPECT_EQ(first.exitCode(), 0);
}
