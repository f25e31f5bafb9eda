#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/hotkeys/SetupPracticeShortcut.h"
#include "app/shell/PlatformBackends.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeySymbols.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/OtherClientGrab.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Status = HotkeyService::RegistrationStatus;

namespace {

constexpr auto longWait = 30s;

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool pressKeys(const char* chord)
{
    return xdotool({QStringLiteral("key"), QString::fromLatin1(chord)});
}

// Lets go of a held chord's key before its modifiers. Releasing Ctrl first would leave
// Alt+Space repeating for a moment, which the window manager takes for its own Alt+Space: its
// window menu then holds the keyboard and later presses never reach anyone else.
bool releaseChord(const char* key, const char* modifiers)
{
    return xdotool({QStringLiteral("keyup"), QString::fromLatin1(key)})
        && xdotool({QStringLiteral("keyup"), QString::fromLatin1(modifiers)});
}

// Whether Num Lock is on, read from the server's indicator state.
bool numLockOn()
{
    QProcess xset;
    xset.start(QStringLiteral("xset"), {QStringLiteral("q")});
    xset.waitForFinished();
    return QString::fromLocal8Bit(xset.readAllStandardOutput())
        .contains(QRegularExpression(QStringLiteral("Num Lock:\\s+on")));
}

// A window that records the key presses it receives.
class KeyCatcher : public QWidget {
public:
    KeyCatcher() { setFocusPolicy(Qt::StrongFocus); resize(240, 120); }
    std::vector<std::pair<quint32, Qt::KeyboardModifiers>> presses;
    int repeats = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        presses.emplace_back(event->nativeScanCode(), event->modifiers());
        if (event->isAutoRepeat())
            ++repeats;
    }
};

bool showFocused(QWidget& window, QWidget& focus)
{
    window.show();
    window.raise();
    window.activateWindow();
    return waitUntil([&] {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            return false;
        }
        if (!focus.hasFocus())
            focus.setFocus(Qt::OtherFocusReason);
        return focus.hasFocus();
    }, longWait);
}

class X11HotkeyTest : public ::testing::Test {
protected:
    X11HotkeyTest()
    {
        // Keys outside the table read as the display's layout names them, as in the program.
        installPlatformBackends();
        auto owned = std::make_unique<platform::X11HotKeyRegistrar>();
        registrar = owned.get();
        service = std::make_unique<HotkeyService>(store, std::move(owned));
        for (const RegisteredHotkey kind : allRegisteredHotkeys) {
            service->setCallback(kind, [this, kind] {
                // Run inside the key event, the action would come before this fixture's
                // own handler of the same event had counted it.
                if (emissions <= totalFired())
                    firedDuringKeyEvent = true;
                ++fired[kind];
            });
        }
        QObject::connect(registrar, &platform::HotKeyRegistrar::hotKeyPressed,
                         [this] { ++emissions; });
    }

    ~X11HotkeyTest() override
    {
        service.reset();
        if (numLockOn())
            pressKeys("Num_Lock");
        setLayoutKeyNames({});
    }

    int totalFired()
    {
        int total = 0;
        for (const auto& [kind, count] : fired)
            total += count;
        return total;
    }

    bool waitFired(RegisteredHotkey kind, int count)
    {
        return waitUntil([&] { return fired[kind] >= count; }, longWait);
    }

    InMemoryShortcutStore store;
    platform::X11HotKeyRegistrar* registrar = nullptr;
    std::unique_ptr<HotkeyService> service;
    std::map<RegisteredHotkey, int> fired;
    bool firedDuringKeyEvent = false;
    int emissions = 0;
};

} // namespace

TEST_F(X11HotkeyTest, TheDefaultChordsFireTheirActionsOnceEachOnALaterTurn)
{
    service->registerAll();
    ASSERT_EQ(service->status(), Status{});

    ASSERT_TRUE(pressKeys("super+apostrophe"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::assistant, 1));
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
    ASSERT_TRUE(pressKeys("super+shift+2"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::screenshot, 1));
    // A chord with one modifier too many or too few is not ours.
    ASSERT_TRUE(pressKeys("super+shift+apostrophe"));
    ASSERT_TRUE(pressKeys("ctrl+space"));
    spinEventLoop(300ms);

    EXPECT_EQ(fired[RegisteredHotkey::assistant], 1);
    EXPECT_EQ(fired[RegisteredHotkey::dictation], 1);
    EXPECT_EQ(fired[RegisteredHotkey::screenshot], 1);
    EXPECT_FALSE(firedDuringKeyEvent) << "an action ran inside the key event handler";
}

TEST_F(X11HotkeyTest, ChordsStillFireWithNumLockOrCapsLockOn)
{
    service->registerAll();
    ASSERT_TRUE(pressKeys("Num_Lock"));
    ASSERT_TRUE(waitUntil(numLockOn, longWait));
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::dictation, 1));

    ASSERT_TRUE(pressKeys("Caps_Lock"));
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(pressKeys("Caps_Lock"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::dictation, 2));
}

TEST_F(X11HotkeyTest, AHeldChordFiresOnce)
{
    service->registerAll();
    // Quick repeats, so the hold below produces many of them.
    ASSERT_TRUE(QProcess::execute(QStringLiteral("xset"),
                                  {QStringLiteral("r"), QStringLiteral("rate"),
                                   QStringLiteral("150"), QStringLiteral("40")}) == 0);
    const auto restoreRate = qScopeGuard([] {
        QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate")});
    });
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("super+apostrophe")}));
    ASSERT_TRUE(waitFired(RegisteredHotkey::assistant, 1));
    spinEventLoop(800ms);
    ASSERT_TRUE(releaseChord("apostrophe", "super"));
    spinEventLoop(200ms);
    EXPECT_EQ(fired[RegisteredHotkey::assistant], 1);

    // Released and pressed again, it fires again.
    ASSERT_TRUE(pressKeys("super+apostrophe"));
    EXPECT_TRUE(waitFired(RegisteredHotkey::assistant, 2));
}

TEST_F(X11HotkeyTest, AChordHeldByAnotherClientFlagsThatShortcutAlone)
{
    {
        // Super+' is X keycode 48 with Mod4.
        OtherClientGrab other(48, XCB_MOD_MASK_4);
        ASSERT_TRUE(other.held());
        service->registerAll();
        EXPECT_EQ(service->status(), (Status{true, false, false}));
        ASSERT_TRUE(pressKeys("ctrl+alt+space"));
        EXPECT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
    }
    // Once the other program lets go, the next registration succeeds.
    service->hotkeySettingsChanged();
    EXPECT_EQ(service->status(), Status{});
    ASSERT_TRUE(pressKeys("super+apostrophe"));
    EXPECT_TRUE(waitFired(RegisteredHotkey::assistant, 1));
}

TEST_F(X11HotkeyTest, TheSameChordTwiceFlagsTheLaterKind)
{
    store.setShortcut(RegisteredHotkey::screenshot, store.shortcut(RegisteredHotkey::dictation));
    service->registerAll();
    EXPECT_EQ(service->status(), (Status{false, false, true}));
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
    spinEventLoop(200ms);
    EXPECT_EQ(fired[RegisteredHotkey::screenshot], 0);
}

TEST_F(X11HotkeyTest, WhileSuspendedTheChordReachesTheFocusedWindow)
{
    service->registerAll();
    KeyCatcher window;
    ASSERT_TRUE(showFocused(window, window));

    store.postRecordingStarted();
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::any_of(window.presses, [](const auto& press) {
            return press.first == 65
                && press.second == (Qt::ControlModifier | Qt::AltModifier);
        });
    }, longWait));
    spinEventLoop(200ms);
    EXPECT_EQ(totalFired(), 0);

    store.postRecordingEnded();
    window.presses.clear();
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
    EXPECT_TRUE(std::ranges::none_of(window.presses,
                                     [](const auto& press) { return press.first == 65; }));
}

TEST_F(X11HotkeyTest, TheRecorderStoresTheTypedChordAsStoredKeyCodes)
{
    service->registerAll();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* recorderView = new HotkeyRecorderView(store, RegisteredHotkey::assistant, &window);
    layout->addWidget(recorderView);
    ASSERT_TRUE(showFocused(window, recorderView->field()));
    // The field may have come into focus with its window; the user's click starts recording.
    QTest::mouseClick(&recorderView->field(), Qt::LeftButton);
    ASSERT_TRUE(recorderView->recorder().isRecording());
    EXPECT_TRUE(service->isSuspended());
    EXPECT_EQ(store.startsPosted, 1);

    // The current chord is recorded rather than fired... once it is acceptable.
    ASSERT_TRUE(pressKeys("alt+shift+k"));
    ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().showRejection(); }, longWait));
    EXPECT_TRUE(recorderView->recorder().isRecording());
    EXPECT_EQ(recorderView->field().accessibleText(), QStringLiteral("Use Super or Ctrl"));

    ASSERT_TRUE(pressKeys("super+k"));
    ASSERT_TRUE(waitUntil([&] {
        return store.shortcut(RegisteredHotkey::assistant)
            == Shortcut{40, CarbonModifier::command};
    }, longWait));
    EXPECT_FALSE(recorderView->recorder().isRecording());
    EXPECT_TRUE(recorderView->field().hasFocus()) << "the next Tab goes on from the field";
    EXPECT_EQ(store.endsPosted, 1);
    EXPECT_FALSE(service->isSuspended());
    EXPECT_EQ(recorderView->field().accessibleText(), QStringLiteral("Super+K"));
    EXPECT_EQ(totalFired(), 0);

    // The new chord is live at once.
    ASSERT_TRUE(pressKeys("super+k"));
    EXPECT_TRUE(waitFired(RegisteredHotkey::assistant, 1));

    // Recording again from the keyboard (focus alone does not record; Space does), and typing
    // Escape keeps the chord.
    recorderView->field().setFocus(Qt::TabFocusReason);
    spinEventLoop(100ms);
    EXPECT_FALSE(recorderView->recorder().isRecording());
    ASSERT_TRUE(pressKeys("space"));
    ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().isRecording(); }, longWait));
    ASSERT_TRUE(pressKeys("ctrl+Escape"));
    ASSERT_TRUE(waitUntil([&] { return !recorderView->recorder().isRecording(); }, longWait));
    EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), (Shortcut{40, CarbonModifier::command}));
    EXPECT_FALSE(service->isSuspended());
}

// A chord another program holds as a key grab (as a window manager holds its own) would go to
// that program and leave the field waiting: while it records, the field holds the keyboard, gets
// the chord, finds it held and says so. Once let go of, the same chord records.
TEST_F(X11HotkeyTest, AChordAnotherProgramHoldsIsRefusedWhileRecording)
{
    service->registerAll();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* recorderView = new HotkeyRecorderView(store, RegisteredHotkey::assistant, &window);
    layout->addWidget(recorderView);
    ASSERT_TRUE(showFocused(window, recorderView->field()));
    const Shortcut before = store.shortcut(RegisteredHotkey::assistant);
    const struct {
        const char* chord;
        quint8 keycode;
        quint16 modifiers;
        const char* says;
    } held[] = {
        {"ctrl+alt+Home", 110, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, "Ctrl+Alt+Home is held by another program"},
        {"super+Print", 107, XCB_MOD_MASK_4, "Super+Print is held by another program"},
    };
    for (const auto& chord : held) {
        SCOPED_TRACE(chord.chord);
        OtherClientGrab other(chord.keycode, chord.modifiers);
        ASSERT_TRUE(other.held());
        QTest::mouseClick(&recorderView->field(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().isRecording(); }, longWait));
        ASSERT_TRUE(pressKeys(chord.chord));
        EXPECT_TRUE(waitUntil([&] { return recorderView->field().accessibleText() == QString::fromUtf8(chord.says); },
                              longWait))
            << recorderView->field().accessibleText().toStdString();
        EXPECT_TRUE(recorderView->recorder().isRecording());
        EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), before);
        ASSERT_TRUE(pressKeys("Escape"));
        ASSERT_TRUE(waitUntil([&] { return !recorderView->recorder().isRecording(); }, longWait));
    }

    // Let go of, Ctrl+Alt+Home records as any chord.
    QTest::mouseClick(&recorderView->field(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().isRecording(); }, longWait));
    ASSERT_TRUE(pressKeys("ctrl+alt+Home"));
    EXPECT_TRUE(waitUntil([&] {
        return store.shortcut(RegisteredHotkey::assistant) == Shortcut{115, CarbonModifier::control | CarbonModifier::option};
    }, longWait));
    EXPECT_EQ(totalFired(), 0);
}

// Keys outside the table read as the display's layout names them (the rig's US layout on a PC
// keyboard's keycodes), in the field and to a screen reader: Print, Pause and Menu once read
// "Key 107", "Key 127" and "Key 135". A key the layout leaves empty reads by its number.
TEST_F(X11HotkeyTest, KeysOutsideTheTableReadAsTheDisplaysLayoutNamesThem)
{
    const struct {
        quint32 xKeycode;
        const char* text;
    } keys[] = {
        {107, "Ctrl+Print"},
        {127, "Ctrl+Pause"},
        {135, "Ctrl+Menu"},
        {100, "Ctrl+Henkan Mode"},
        {101, "Ctrl+Hiragana Katakana"},
        {191, "Ctrl+Tools"},
        // Zenkaku/Hankaku, which the US layout leaves without a keysym.
        {93, "Ctrl+Key 93"},
    };
    HotkeyRecorderView view(store, RegisteredHotkey::screenshot);
    view.show();
    for (const auto& key : keys) {
        SCOPED_TRACE(key.text);
        store.setShortcut(RegisteredHotkey::screenshot, {Shortcut::rawKeyCodeBase + key.xKeycode, CarbonModifier::control});
        EXPECT_EQ(view.field().accessibleText(), QString::fromUtf8(key.text));
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&view.field());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(key.text));
    }
    EXPECT_FALSE(platform::layoutKeyName(93).has_value());
    EXPECT_FALSE(platform::layoutKeyName(7).has_value()) << "below the keycodes X has";
}

TEST_F(X11HotkeyTest, ARecorderRemovedWhileRecordingResumesTheShortcuts)
{
    service->registerAll();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* recorderView = new HotkeyRecorderView(store, RegisteredHotkey::dictation, &window);
    layout->addWidget(recorderView);
    ASSERT_TRUE(showFocused(window, recorderView->field()));
    QTest::mouseClick(&recorderView->field(), Qt::LeftButton);
    ASSERT_TRUE(service->isSuspended());

    delete recorderView;
    EXPECT_FALSE(service->isSuspended());
    EXPECT_EQ(store.endsPosted, store.startsPosted);
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    EXPECT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
}

TEST_F(X11HotkeyTest, WhileRecordingApplicationShortcutsAreRecordedInsteadOfRun)
{
    service->registerAll();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* recorderView = new HotkeyRecorderView(store, RegisteredHotkey::screenshot, &window);
    layout->addWidget(recorderView);
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(other);
    int quitTriggered = 0;
    auto* quit = new QAction(&window);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QObject::connect(quit, &QAction::triggered, [&] { ++quitTriggered; });
    window.addAction(quit);

    // The application shortcut works while the recorder is idle.
    ASSERT_TRUE(showFocused(window, *other));
    ASSERT_TRUE(pressKeys("ctrl+q"));
    ASSERT_TRUE(waitUntil([&] { return quitTriggered == 1; }, longWait));

    // Recording, Ctrl+Q and Ctrl+Tab are chords to record, not a command or a focus move.
    QTest::mouseClick(&recorderView->field(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().isRecording(); }, longWait));
    ASSERT_TRUE(pressKeys("ctrl+q"));
    ASSERT_TRUE(waitUntil([&] {
        return store.shortcut(RegisteredHotkey::screenshot) == Shortcut{12, CarbonModifier::control};
    }, longWait));
    EXPECT_EQ(quitTriggered, 1);

    recorderView->field().setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pressKeys("Return"));
    ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().isRecording(); }, longWait));
    ASSERT_TRUE(pressKeys("ctrl+Tab"));
    ASSERT_TRUE(waitUntil([&] {
        return store.shortcut(RegisteredHotkey::screenshot) == Shortcut{48, CarbonModifier::control};
    }, longWait));
    EXPECT_FALSE(other->hasFocus());

    // Tab alone is no chord: it leaves the field, and the recorded shortcut stays.
    QTest::mouseClick(&recorderView->field(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return recorderView->recorder().isRecording(); }, longWait));
    ASSERT_TRUE(pressKeys("Tab"));
    ASSERT_TRUE(waitUntil([&] { return !recorderView->recorder().isRecording(); }, longWait));
    EXPECT_FALSE(recorderView->field().hasFocus());
    EXPECT_EQ(store.shortcut(RegisteredHotkey::screenshot), (Shortcut{48, CarbonModifier::control}));
    EXPECT_EQ(store.startsPosted, store.endsPosted);
}

namespace {

// Quick key repeats for the test's lifetime, so that a short hold produces many of them.
auto fastKeyRepeat()
{
    QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"),
                                               QStringLiteral("150"), QStringLiteral("40")});
    return qScopeGuard([] {
        QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate")});
    });
}

bool caughtSpace(const KeyCatcher& window)
{
    // X keycode 65 is the space bar.
    return std::ranges::any_of(window.presses, [](const auto& press) { return press.first == 65; });
}

} // namespace

TEST_F(X11HotkeyTest, ThePracticeListenerRunsExactlyTheChosenChordOncePerPress)
{
    service->registerAll();
    KeyCatcher window;
    int practiced = 0;
    auto* listener = new SetupPracticeShortcut(
        *service, 49, CarbonModifier::control | CarbonModifier::option, [&] { ++practiced; }, &window);
    // The window's own shortcut on the same chord does not take the practice press.
    int windowShortcut = 0;
    auto* same = new QAction(&window);
    same->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Space")));
    QObject::connect(same, &QAction::triggered, [&] { ++windowShortcut; });
    window.addAction(same);
    ASSERT_TRUE(showFocused(window, window));
    ASSERT_TRUE(listener->isListening());
    ASSERT_TRUE(service->isSuspended());

    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitUntil([&] { return practiced == 1; }, longWait));
    // One modifier too many is another chord: it goes on to the window.
    ASSERT_TRUE(pressKeys("ctrl+alt+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return caughtSpace(window); }, longWait));
    EXPECT_EQ(practiced, 1);
    window.presses.clear();

    // Caps Lock is not a modifier of the chord.
    ASSERT_TRUE(pressKeys("Caps_Lock"));
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(pressKeys("Caps_Lock"));
    ASSERT_TRUE(waitUntil([&] { return practiced == 2; }, longWait));

    EXPECT_EQ(windowShortcut, 0);

    // Held down, it practises once; the repeats go where they would without the listener.
    window.removeAction(same);
    {
        const auto restoreRate = fastKeyRepeat();
        const auto release = qScopeGuard([] { releaseChord("space", "ctrl+alt"); });
        ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+space")}));
        ASSERT_TRUE(waitUntil([&] { return practiced == 3; }, longWait));
        ASSERT_TRUE(waitUntil([&] { return window.repeats >= 3; }, longWait));
        ASSERT_TRUE(releaseChord("space", "ctrl+alt"));
        spinEventLoop(200ms);
    }
    EXPECT_EQ(practiced, 3);
    EXPECT_EQ(totalFired(), 0) << "the real shortcut ran during practice";

    // Gone from the screen, the real shortcut is back.
    delete listener;
    EXPECT_FALSE(service->isSuspended());
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
    EXPECT_EQ(practiced, 3);
}

TEST_F(X11HotkeyTest, ThePracticeListenerSuspendsTheShortcutsOnlyWhileShown)
{
    service->registerAll();
    // A shortcut recording already holds one level of suspension.
    service->recordingStarted();
    QWidget window;
    int practiced = 0;
    auto* listener = new SetupPracticeShortcut(*service, 40, CarbonModifier::command,
                                               [&] { ++practiced; }, &window);
    EXPECT_FALSE(listener->isListening()) << "nothing is on screen yet";
    ASSERT_TRUE(showFocused(window, window));
    EXPECT_TRUE(listener->isListening());

    // A new shortcut applies to the next press without reinstalling anything.
    listener->setConfiguration(49, CarbonModifier::control | CarbonModifier::option, [&] { practiced += 10; });
    ASSERT_TRUE(pressKeys("super+k"));
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    ASSERT_TRUE(waitUntil([&] { return practiced == 10; }, longWait));

    window.hide();
    EXPECT_FALSE(listener->isListening());
    EXPECT_TRUE(service->isSuspended()) << "the recording's level is not the listener's to end";
    service->recordingEnded();
    EXPECT_FALSE(service->isSuspended());

    window.show();
    EXPECT_TRUE(listener->isListening());
    EXPECT_TRUE(service->isSuspended());
    // A shortcut change while practising clears every suspension; the listener's later
    // teardown finds nothing left to end.
    service->hotkeySettingsChanged();
    EXPECT_FALSE(service->isSuspended());
    delete listener;
    EXPECT_FALSE(service->isSuspended());
    ASSERT_TRUE(pressKeys("ctrl+alt+space"));
    EXPECT_TRUE(waitFired(RegisteredHotkey::dictation, 1));
}
