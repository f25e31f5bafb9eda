#include "app/hotkeys/HotkeyShellBinding.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PlatformBackends.h"
#include "app/shell/StatusItem.h"
#include "core/shell/MenuKeyEquivalent.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/tray/DBusMenuExporter.h"
#include "tests/shell/FakeStatusNotifierHost.h"
#include "tests/shell/GtkPanelShortcuts.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestHelpers.h"

#include <QAction>
#include <QSet>
#include <QMenu>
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

    void SetUp() override
    {
        ASSERT_TRUE(s_watcher->isRegistered()) << "the watcher's name is taken on this bus";
        // Keys outside the table named by the display's layout, as the program starts.
        installPlatformBackends();
    }
    void TearDown() override { setLayoutKeyNames({}); }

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
        // The keyboard's own labels, as the program has them.
        s.keyLabels = HotkeyShellBinding::keyLabels();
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

    // The text of the tray's own menu item whose title is `title`: the title, and after a tab
    // the shortcut the menu shows beside it.
    QString trayItemText(const QString& title) const
    {
        for (QAction* action : delegate->statusItem()->menu()->actions()) {
            if (action->text().section(QLatin1Char('\t'), 0, 0) == title)
                return action->text();
        }
        return {};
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
// the assistant's beside its own, in key names a GTK panel reads.
TEST_F(StatusNotifierTray, ThePanelsMenuFollowsEveryRebuildAndItsItemsDoWhatTheySay)
{
    settings.dictation = {49, HotkeyModifierMask::control | HotkeyModifierMask::option};
    launch(false);
    EXPECT_TRUE(labels().contains(QStringLiteral("Finish Setup…")));
    const PanelShortcut dictationShortcut{"space", " ", {"Control", "Alt"}};

    struct Case {
        const char* cause;
        std::function<void()> change;
        QStringList expected;
        QString click;
        std::function<bool()> clicked;
        PanelShortcut dictationShortcut;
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
         {"apostrophe", "'", {"Control", "Shift"}}},
    };
    QList<QList<QStringList>> exported;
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
        exported << dictation->shortcut();
        updates = host->layoutUpdates();
        ASSERT_TRUE(host->click(c.click));
        EXPECT_TRUE(waitUntil(c.clicked, 30s)) << "a click on " << c.click.toStdString() << " did nothing";
        if (delegate->libraryWindow())
            delegate->libraryWindow()->hide();
    }
    const std::optional<ExportedMenuItem> assistant = host->item(QStringLiteral("Open Assistant"));
    ASSERT_TRUE(assistant);
    exported << assistant->shortcut();

    const std::optional<QList<PanelShortcut>> read = readAsGtkPanel(exported);
    ASSERT_TRUE(read) << "GTK could not be run";
    for (qsizetype i = 0; i < qsizetype(cases.size()); ++i)
        EXPECT_EQ(read->at(i), cases[i].dictationShortcut) << cases[i].cause;
    EXPECT_EQ(read->last(), (PanelShortcut{"k", "k", {"Control", "Alt"}})) << "the assistant's";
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
    std::optional<ExportedMenuItem> item;
    EXPECT_TRUE(waitUntil([&] {
        item = host->item(QStringLiteral("Ask About Screen…"));
        return item && !item->shortcut().isEmpty();
    }, 30s));
    ASSERT_TRUE(item);
    QList<QList<QStringList>> exported{item->shortcut()};

    // A panel that starts again (its watcher comes back) has the icon register anew, and reads
    // the same menu.
    delete s_watcher;
    s_watcher = new FakeStatusNotifierWatcher;
    ASSERT_TRUE(s_watcher->isRegistered());
    ASSERT_TRUE(waitUntil([&] { return !s_watcher->items().isEmpty(); }, 30s)) << "the icon did not register again";
    host = std::make_unique<FakeStatusNotifierHost>(s_watcher->items().last());
    item = host->item(QStringLiteral("Ask About Screen…"));
    ASSERT_TRUE(item);
    exported << item->shortcut();

    const std::optional<QList<PanelShortcut>> read = readAsGtkPanel(exported);
    ASSERT_TRUE(read) << "GTK could not be run";
    for (const PanelShortcut& shortcut : *read)
        EXPECT_EQ(shortcut, (PanelShortcut{"k", "k", {"Shift", "Super"}}));
}

// Every key of the keyboard's table as the assistant's shortcut: the tray's menu shows it as the
// shortcut's field writes it, and a GTK panel reads the key, each a key of its own, the keys
// that type a character as that character.
TEST_F(StatusNotifierTray, APanelReadsTheShortcutOfEveryKey)
{
    launch(true);
    const std::uint32_t modifiers = HotkeyModifierMask::control | HotkeyModifierMask::option;
    QList<std::uint32_t> shown;
    QList<QList<QStringList>> exported;
    for (auto it = keyCodeLabels().cbegin(); it != keyCodeLabels().cend(); ++it) {
        const std::uint32_t code = it.key();
        SCOPED_TRACE(it.value().toStdString());
        // The menu is rebuilt at once, and the panel reads the menu as it is.
        settings.assistant = {code, modifiers};
        settings.shortcutObserver();
        const std::optional<ExportedMenuItem> assistant = host->item(QStringLiteral("Open Assistant"));
        ASSERT_TRUE(assistant);
        EXPECT_EQ(trayItemText(QStringLiteral("Open Assistant")), QStringLiteral("Open Assistant\tCtrl+Alt+") + it.value());
        EXPECT_FALSE(assistant->shortcut().isEmpty());
        shown << code;
        exported << assistant->shortcut();
    }
    ASSERT_EQ(shown.size(), 108) << "every key of the table";
    const std::optional<QList<PanelShortcut>> read = readAsGtkPanel(exported);
    ASSERT_TRUE(read) << "GTK could not be run";
    QSet<QString> keys;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString label = *keyLabel(shown[i]);
        SCOPED_TRACE(label.toStdString());
        EXPECT_FALSE(read->at(i).key.isEmpty()) << "GTK did not read the key";
        keys.insert(read->at(i).key);
        if (label.size() == 1 || label == QLatin1String("Space"))
            EXPECT_EQ(read->at(i).character, label == QLatin1String("Space") ? QStringLiteral(" ") : label.toLower());
        EXPECT_EQ(read->at(i).modifiers, (QStringList{"Control", "Alt"}));
    }
    EXPECT_EQ(keys.size(), shown.size()) << "two keys of the table read as one";
}

// Shortcuts on an F-key, a named key, the keypad or a key outside the table, which have no
// one-character equivalent: the tray's menu shows each as its field writes it, and a panel's
// menu has it too, in key names GTK reads, also after the menu is rebuilt. A key the
// layout gives no keysym shows in the tray's menu by its number, and reaches the panel without a
// shortcut, which the panel could not name.
TEST_F(StatusNotifierTray, TheMenusShowShortcutsWithNamedKeysAsTheirFieldWritesThem)
{
    launch(true);
    const quint32 raw = Shortcut::rawKeyCodeBase;
    const struct {
        HotkeyChord chord;
        const char* text;
        PanelShortcut panel;
    } cases[] = {
        {{96, 0}, "F5", {"F5", "", {}}},
        {{96, HotkeyModifierMask::command}, "Super+F5", {"F5", "", {"Super"}}},
        {{121, HotkeyModifierMask::command | HotkeyModifierMask::shift}, "Super+Shift+Page Down",
         {"Page_Down", "", {"Shift", "Super"}}},
        {{114, HotkeyModifierMask::control | HotkeyModifierMask::option | HotkeyModifierMask::shift},
         "Ctrl+Alt+Shift+Insert", {"Insert", "", {"Control", "Alt", "Shift"}}},
        {{83, HotkeyModifierMask::control | HotkeyModifierMask::option}, "Ctrl+Alt+Keypad 1",
         {"KP_1", "1", {"Control", "Alt"}}},
        // Keys outside the table, by the names of the display's layout.
        {{raw + 107, HotkeyModifierMask::control}, "Ctrl+Print", {"Print", "", {"Control"}}},
        {{raw + 135, HotkeyModifierMask::command}, "Super+Menu", {"Menu", "", {"Super"}}},
    };
    QList<QList<QStringList>> exported;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        settings.assistant = c.chord;
        settings.shortcutObserver();
        EXPECT_EQ(trayItemText(QStringLiteral("Open Assistant")), QStringLiteral("Open Assistant\t") + QString::fromUtf8(c.text));
        const std::optional<ExportedMenuItem> item = host->item(QStringLiteral("Open Assistant"));
        ASSERT_TRUE(item) << "the panel's item is not labelled by its title alone";
        exported << item->shortcut();
    }

    // A rebuild of the menu (a meeting starts) keeps the shortcut beside the rebuilt item.
    settings.assistant = cases[2].chord;
    settings.shortcutObserver();
    const int updates = host->layoutUpdates();
    meeting->recording = QUuid::createUuid();
    meeting->onRecordingChanged();
    ASSERT_TRUE(waitUntil([&] { return host->layoutUpdates() > updates && labels() == recordingMenu(false); }, 30s))
        << labels().join(u'|').toStdString();
    EXPECT_EQ(trayItemText(QStringLiteral("Open Assistant")), QStringLiteral("Open Assistant\tSuper+Shift+Page Down"));
    const std::optional<ExportedMenuItem> rebuilt = host->item(QStringLiteral("Open Assistant"));
    ASSERT_TRUE(rebuilt);
    exported << rebuilt->shortcut();

    const std::optional<QList<PanelShortcut>> read = readAsGtkPanel(exported);
    ASSERT_TRUE(read) << "GTK could not be run";
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
        EXPECT_EQ(read->at(i), cases[i].panel) << cases[i].text;
    EXPECT_EQ(read->last(), cases[2].panel) << "after the rebuild";

    // The US layout leaves the Zenkaku/Hankaku key (X keycode 93) empty.
    settings.assistant = {raw + 93, HotkeyModifierMask::control};
    settings.shortcutObserver();
    EXPECT_EQ(trayItemText(QStringLiteral("Open Assistant")), QStringLiteral("Open Assistant\tCtrl+Key 93"));
    const std::optional<ExportedMenuItem> unnamed = host->item(QStringLiteral("Open Assistant"));
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->shortcut().isEmpty());
}

// The menu's export writes every key a shortcut may have in names a GTK panel reads, the named
// keys and the F-keys too.
TEST(DBusMenuExport, APanelReadsEveryNamedKey)
{
    const struct {
        Qt::Key key;
        const char* gtkName;
    } keys[] = {
        {Qt::Key_Return, "Return"},   {Qt::Key_Enter, "KP_Enter"}, {Qt::Key_Escape, "Escape"},
        {Qt::Key_Tab, "Tab"},         {Qt::Key_Backspace, "BackSpace"}, {Qt::Key_Space, "space"},
        {Qt::Key_Delete, "Delete"},   {Qt::Key_Insert, "Insert"},  {Qt::Key_Home, "Home"},
        {Qt::Key_End, "End"},         {Qt::Key_PageUp, "Page_Up"}, {Qt::Key_PageDown, "Page_Down"},
        {Qt::Key_Left, "Left"},       {Qt::Key_Right, "Right"},    {Qt::Key_Up, "Up"},
        {Qt::Key_Down, "Down"},       {Qt::Key_F1, "F1"},          {Qt::Key_F12, "F12"},
        {Qt::Key_F13, "F13"},         {Qt::Key_F20, "F20"},        {Qt::Key_Apostrophe, "apostrophe"},
        {Qt::Key_Comma, "comma"},     {Qt::Key_Period, "period"},  {Qt::Key_Slash, "slash"},
        {Qt::Key_Semicolon, "semicolon"}, {Qt::Key_Minus, "minus"}, {Qt::Key_Equal, "equal"},
        {Qt::Key_BracketLeft, "bracketleft"}, {Qt::Key_BracketRight, "bracketright"},
        {Qt::Key_Backslash, "backslash"}, {Qt::Key_QuoteLeft, "grave"}, {Qt::Key_7, "7"},
        {Qt::Key_Z, "z"},
    };
    QMenu menu;
    for (const auto& key : keys) {
        auto* item = menu.addAction(QString::fromLatin1(key.gtkName));
        item->setShortcut(QKeySequence(Qt::SHIFT | Qt::META | key.key));
    }
    platform::DBusMenuExporter exporter(menu);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QStringLiteral("/KeyTable");
    ASSERT_TRUE(exporter.exportAt(bus, path));
    FakeStatusNotifierHost host(bus.baseService(), path);
    const std::optional<QList<ExportedMenuItem>> items = host.readMenu();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), qsizetype(std::size(keys)));
    QList<QList<QStringList>> exported;
    for (const ExportedMenuItem& item : *items)
        exported << item.shortcut();
    const std::optional<QList<PanelShortcut>> read = readAsGtkPanel(exported);
    ASSERT_TRUE(read) << "GTK could not be run";
    for (qsizetype i = 0; i < items->size(); ++i) {
        SCOPED_TRACE(items->at(i).label().toStdString());
        EXPECT_EQ(read->at(i).key, items->at(i).label());
        EXPECT_EQ(read->at(i).modifiers, (QStringList{"Shift", "Super"}));
    }
    bus.unregisterObject(path);
}

} // namespace
