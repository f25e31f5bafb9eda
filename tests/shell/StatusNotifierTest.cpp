#include "app/shell/AppDelegate.h"
#include "app/shell/StatusItem.h"
#include "tests/shell/FakeStatusNotifierHost.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestHelpers.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The panel of a desktop whose tray speaks the status-notifier protocol. Qt decides once per
// process, when the first tray icon is made, whether a watcher is there to export to: the
// watcher is registered for the whole suite before any icon exists.
class StatusNotifierTray : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_watcher = new FakeStatusNotifierWatcher; }
    static void TearDownTestSuite()
    {
        delete s_watcher;
        s_watcher = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(s_watcher->isRegistered()) << "the watcher's name is taken on this bus"; }

    void launch(bool onboarded)
    {
        settings.onboardingDone = onboarded;
        ShellServices s;
        s.settings = &settings;
        s.makeMeetingCoordinator = [this] {
            auto made = std::make_unique<FakeMeeting>();
            meeting = made.get();
            return made;
        };
        s.makeDictationController = [this] {
            auto made = std::make_unique<FakeDictation>();
            dictation = made.get();
            return made;
        };
        s.makeLibraryWindow = [](const LibraryWindowContext&) { return makePlainWindow(QStringLiteral("library")); };
        s.makeOnboardingWindow = [this](std::function<void()> completion) {
            finishSetup = std::move(completion);
            return makePlainWindow(QStringLiteral("setup"));
        };
        s.keyLabels.label = [](std::uint32_t code) -> std::optional<QString> {
            if (code == 40)
                return QStringLiteral("K");
            if (code == 39)
                return QStringLiteral("'");
            if (code == 49)
                return QStringLiteral("Space");
            return std::nullopt;
        };
        s.keyLabels.isFunctionKey = [](std::uint32_t) { return false; };
        delegate = std::make_unique<AppDelegate>(std::move(s));
        delegate->exitApplication = [this] { ++exits; };
        const int before = s_watcher->items().size();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return s_watcher->items().size() > before; }, 60s))
            << "the tray icon never registered with the watcher";
        host = std::make_unique<FakeStatusNotifierHost>(s_watcher->items().last());
        ASSERT_FALSE(host->menuPath().isEmpty()) << "the item exports no menu";
    }

    QStringList labels()
    {
        QStringList shown;
        if (const auto menu = host->readMenu()) {
            for (const ExportedMenuItem& item : *menu)
                shown << (item.isSeparator() ? QStringLiteral("---") : item.label());
        }
        return shown;
    }

    static inline FakeStatusNotifierWatcher* s_watcher = nullptr;
    FakeSettings settings;
    FakeMeeting* meeting = nullptr;
    FakeDictation* dictation = nullptr;
    std::function<void()> finishSetup;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<FakeStatusNotifierHost> host;
    int exits = 0;
};

const QStringList idleAfterSetup{"Open Library", "---", "Open Assistant", "Ask About Screen…", "Start Dictation",
                                 "---", "Settings…", "Check for Updates…", "---", "Quit Kestrelink"};

QStringList recordingMenu(bool paused)
{
    return {"Open Library",
            paused ? "Meeting recording paused" : "Recording meeting",
            paused ? "Resume Meeting Recording" : "Pause Meeting Recording",
            "Stop Meeting Recording",
            "---", "Open Assistant", "Ask About Screen…", "Start Dictation",
            "---", "Settings…", "Check for Updates…", "---", "Quit Kestrelink"};
}

// Every rebuild of the menu reaches the panel, with the dictation shortcut beside its item as
// the assistant's beside its own.
TEST_F(StatusNotifierTray, ThePanelsMenuFollowsEveryRebuildAndItsItemsDoWhatTheySay)
{
    settings.dictation = {49, HotkeyModifierMask::control | HotkeyModifierMask::option};
    launch(false);
    EXPECT_TRUE(labels().contains(QStringLiteral("Finish Setup…")));
    const QList<QStringList> dictationShortcut{{"Control", "Alt", "Space"}};

    struct Case {
        const char* cause;
        std::function<void()> change;
        QStringList expected;
        QString click;
        std::function<bool()> clicked;
        QList<QStringList> dictationShortcut;
    };
    const std::vector<Case> cases{
        {"setup finished", [&] {
             settings.onboardingDone = true;
             finishSetup();
             delegate->libraryWindow()->hide();
         },
         idleAfterSetup, "Open Library", [&] { return delegate->libraryWindow()->isVisible(); }, dictationShortcut},
        {"meeting recording", [&] {
             meeting->recording = QUuid::createUuid();
             meeting->onRecordingChanged();
         },
         recordingMenu(false), "Pause Meeting Recording", [&] { return meeting->paused; }, dictationShortcut},
        {"paused", [] {}, recordingMenu(true), "Stop Meeting Recording",
         [&] { return meeting->calls.contains(QStringLiteral("stop transcribe=1")); }, dictationShortcut},
        {"stopped", [&] { meeting->finishStop(); }, idleAfterSetup, "Quit Kestrelink", [&] { return exits == 1; },
         dictationShortcut},
        {"shortcut changed", [&] {
             settings.assistant = {40, HotkeyModifierMask::control | HotkeyModifierMask::option};
             settings.shortcutObserver();
         },
         idleAfterSetup, "Open Library", [&] { return delegate->libraryWindow()->isVisible(); }, dictationShortcut},
        {"dictation shortcut changed", [&] {
             settings.dictation = {39, HotkeyModifierMask::control | HotkeyModifierMask::shift};
             settings.shortcutObserver();
         },
         idleAfterSetup, "Open Library", [&] { return delegate->libraryWindow()->isVisible(); },
         {{"Control", "Shift", "'"}}},
    };
    // A cause is the row's change, or the click of the row before it (Pause pauses).
    int updates = host->layoutUpdates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        c.change();
        EXPECT_TRUE(waitUntil([&] { return host->layoutUpdates() > updates; }, 30s))
            << "no LayoutUpdated announced the change";
        EXPECT_TRUE(waitUntil([&] { return labels() == c.expected; }, 30s)) << labels().join(u'|').toStdString();
        const std::optional<ExportedMenuItem> dictation = host->item(QStringLiteral("Start Dictation"));
        ASSERT_TRUE(dictation);
        EXPECT_EQ(dictation->shortcut(), c.dictationShortcut);
        updates = host->layoutUpdates();
        ASSERT_TRUE(host->click(c.click));
        EXPECT_TRUE(waitUntil(c.clicked, 30s)) << "a click on " << c.click.toStdString() << " did nothing";
        if (delegate->libraryWindow())
            delegate->libraryWindow()->hide();
    }
    const std::optional<ExportedMenuItem> assistant = host->item(QStringLiteral("Open Assistant"));
    ASSERT_TRUE(assistant);
    EXPECT_EQ(assistant->shortcut(), (QList<QStringList>{{"Control", "Alt", "K"}}));
}

// The library's own Ctrl+L and Ctrl+, do nothing while the panel's menu is open: the panel
// shows no shortcut for them.
TEST_F(StatusNotifierTray, ThePanelsMenuShowsOnlyShortcutsThatWorkFromIt)
{
    launch(true);
    for (const char* label : {"Open Library", "Settings…", "Quit Kestrelink"}) {
        const std::optional<ExportedMenuItem> item = host->item(QString::fromUtf8(label));
        ASSERT_TRUE(item) << label;
        EXPECT_TRUE(item->shortcut().isEmpty()) << label;
    }
    settings.screenshot = {40, HotkeyModifierMask::command | HotkeyModifierMask::shift};
    settings.shortcutObserver();
    EXPECT_TRUE(waitUntil([&] {
        const auto item = host->item(QStringLiteral("Ask About Screen…"));
        return item && item->shortcut() == QList<QStringList>{{"Super", "Shift", "K"}};
    }, 30s));
}

} // namespace
