/*
 * Runs a real AppDelegate on fake services and reads the outcome from its windows, its tray menu
 * and a list of recorded events. The fixture's launch builds the delegate from callbacks that log
 * an event or keep what they were handed, then finishes launching it. Tests go on by changing a
 * fake's state and calling the callbacks the delegate installed, or the delegate's own commands.
 * The fake meeting and dictation are made anew for each launched delegate, while settings, events
 * and the exit count belong to the fixture and carry over, which is how a test plays a second run
 * of the program.
 */
#include "app/shell/AppDelegate.h"
#include "app/shell/MeetingPillWindow.h"
#include "app/shell/MeetingStatusPill.h"
#include "app/shell/StatusItem.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "app/ui/ScreenFit.h"
#include "core/library/LibraryNavigation.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestHelpers.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Policy = AppDelegate::ActivationPolicy;

namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    FakeSettings settings;
    // Set by the factory in services(), which hands the object itself to the delegate. A new
    // launch points it at a new fake, so state and call counts start afresh, and it must not be
    // used once the delegate is reset.
    FakeMeeting* meeting = nullptr;
    FakeDictation* dictation = nullptr;
    FakeDetector detector;
    FakeHotkeys hotkeys;
    QStringList events;
    // The callback the delegate passes to the setup window; calling it plays the user finishing
    // the setup.
    std::function<void()> onboardingCompletion;
    LibraryWindowContext libraryContext;
    int exits = 0;
    // Declared last, so destroyed first: the service callbacks reach into the members above, which
    // must still exist while the delegate goes down.
    std::unique_ptr<AppDelegate> delegate;

    // Every callback captures the fixture, so the result must not be used after the test's fixture
    // is gone.
    ShellServices services()
    {
        ShellServices s;
        s.settings = &settings;
        s.makeMeetingCoordinator = [this] {
            auto made = std::make_unique<FakeMeeting>();
            // Moving the unique_ptr out to the delegate leaves the object at its address, so this
            // pointer stays good for as long as the object lives.
            meeting = made.get();
            return made;
        };
        s.makeDictationController = [this] {
            auto made = std::make_unique<FakeDictation>();
            dictation = made.get();
            return made;
        };
        s.meetingDetector = &detector;
        s.hotkeys = &hotkeys;
        s.makeLibraryWindow = [this](const LibraryWindowContext& context) {
            events << QStringLiteral("make library");
            // A copy is kept so that a test can call the actions in it just as the library's own
            // widgets would.
            libraryContext = context;
            return makePlainWindow(QStringLiteral("library"));
        };
        s.makeOnboardingWindow = [this](std::function<void()> onComplete) {
            events << QStringLiteral("make setup");
            onboardingCompletion = std::move(onComplete);
            return makePlainWindow(QStringLiteral("setup"));
        };
        s.closeTransientNotchSurface = [this] { events << QStringLiteral("close notch"); };
        s.toggleAssistant = [this] { events << QStringLiteral("assistant"); };
        s.toggleScreenshotAssistant = [this] { events << QStringLiteral("screenshot"); };
        s.toggleDirectDictation = [this] { events << QStringLiteral("dictation"); };
        s.preloadKeys = [this] { events << QStringLiteral("preload keys"); };
        s.startCloudLibrary = [this] { events << QStringLiteral("cloud"); };
        return s;
    }

    // Starts the program as a first run (false, the setup opens) or a later one (true, the library
    // opens). The setting has to be in place before the delegate launches, since it decides which
    // window is made.
    void launch(bool onboarded)
    {
        settings.onboardingDone = onboarded;
        // The assignment builds the new delegate before it would destroy an old one, so a test
        // that launches twice resets the delegate in between; otherwise two would share the fakes
        // for a moment.
        delegate = std::make_unique<AppDelegate>(services());
        // Replaced before launching, so that a quit is counted and the test process goes on.
        delegate->exitApplication = [this] { ++exits; };
        // Connected before the launch finishes, so page changes land in the same list as the
        // service events and their order can be compared.
        QObject::connect(&delegate->libraryNavigation(), &LibraryNavigation::showingSettingsChanged, [this] {
            events << (delegate->libraryNavigation().showingSettings() ? QStringLiteral("show settings")
                                                                       : QStringLiteral("show library"));
        });
        delegate->applicationDidFinishLaunching();
    }

    // Separators are listed too, so the row counts the tests compare include them.
    QStringList menuTitles() const
    {
        QStringList titles;
        for (QAction* action : delegate->statusItem()->menu()->actions())
            titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return titles;
    }

    // Finds a row by its present text and gives null when there is none. Titles change with the
    // state (Pause becomes Resume), so tests look a row up again after a change and do not keep
    // the pointer.
    QAction* menuAction(const QString& title) const
    {
        for (QAction* action : delegate->statusItem()->menu()->actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    void startRecording()
    {
        // The state is set before the callback runs, because the delegate reads the coordinator
        // when it is told of a change.
        meeting->recording = QUuid::createUuid();
        // In seconds: 425 is 7 × 60 + 5, which the tray's tooltip shows as 07:05.
        meeting->elapsed = 425;
        meeting->onRecordingChanged();
    }
};

} // namespace

TEST_F(AppDelegateTest, FirstLaunchShowsOnlyTheGuidedSetupAndWiresEveryService)
{
    launch(false);
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    EXPECT_TRUE(delegate->onboardingWindow()->isVisible());
    // 640 × 740 where the screen has room, less where it has not: the window and a title bar
    // fit the screen's usable area.
    const QWidget* setup = delegate->onboardingWindow();
    const QRect area = setup->screen()->availableGeometry();
    // boundedTo takes the smaller value of each dimension by itself: with 1200 × 700 left after
    // the frame, the expected size is 640 × 700.
    EXPECT_EQ(setup->size(), QSize(640, 740).boundedTo(area.size().shrunkBy(assumedWindowFrame)));
    // For a top-level widget pos() is the corner of the frame while size() leaves the frame out,
    // so the size is grown by the assumed frame to get the whole outer rectangle.
    EXPECT_TRUE(area.contains(QRect(setup->pos(), setup->size().grownBy(assumedWindowFrame))));
    EXPECT_EQ(delegate->libraryWindow(), nullptr);
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
    EXPECT_FALSE(events.contains(QStringLiteral("make library")));

    // Wiring done before the window opened, in launch order.
    EXPECT_EQ(events.indexOf(QStringLiteral("cloud")), 0);
    EXPECT_LT(events.indexOf(QStringLiteral("preload keys")), events.indexOf(QStringLiteral("make setup")));
    EXPECT_EQ(detector.starts, 1);
    EXPECT_EQ(hotkeys.registrations, 1);
    EXPECT_EQ(hotkeys.callbacks.size(), 3u);
    ASSERT_NE(meeting, nullptr);
    EXPECT_TRUE(meeting->canStart);
    EXPECT_TRUE(settings.shortcutObserver);

    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(menuTitles().size(), 10);
    EXPECT_TRUE(menuTitles().contains(QStringLiteral("Finish Setup…")));
    EXPECT_EQ(delegate->statusItem()->accessibilityLabel(), "Kestrelink");
    EXPECT_EQ(delegate->statusItem()->tooltip(), "Kestrelink");

    // Before setup the dictation shortcut brings the setup to the front instead.
    delegate->onboardingWindow()->hide();
    // The setup was hidden just before, so its being visible afterwards can only come from this
    // shortcut.
    hotkeys.callbacks[ShellHotkey::dictation]();
    EXPECT_FALSE(events.contains(QStringLiteral("dictation")));
    EXPECT_TRUE(delegate->onboardingWindow()->isVisible());

    // The hotkeys reach the actions (dictation once setup is done).
    settings.onboardingDone = true;
    // The setting was changed after the launch, and the delegate looks at it when a shortcut is
    // pressed, so the same dictation callback now reaches the service without a relaunch.
    hotkeys.callbacks[ShellHotkey::assistant]();
    hotkeys.callbacks[ShellHotkey::dictation]();
    hotkeys.callbacks[ShellHotkey::screenshot]();
    // The launch has filled the list already, so only the last three events are compared.
    EXPECT_EQ(events.mid(events.size() - 3), (QStringList{"assistant", "dictation", "screenshot"}));
}

TEST_F(AppDelegateTest, LaterLaunchShowsOnlyTheLibraryAtItsSavedFrame)
{
    launch(true);
    QWidget* library = delegate->libraryWindow();
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->isVisible());
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    // 1120 × 760 where the screen has room, less where it has not (a 1280 × 720 screen): the
    // frame, title bar included, stays inside the usable area.
    const QRect area = library->screen()->availableGeometry();
    const QSize room = area.size().shrunkBy(assumedWindowFrame);
    EXPECT_EQ(library->size(), QSize(1120, 760).boundedTo(room));
    // The minimum is bounded as well: a minimum larger than the room would force the window past
    // the edge whatever size was asked for.
    EXPECT_EQ(library->minimumSize(), QSize(850, 580).boundedTo(room));
    EXPECT_TRUE(area.contains(QRect(library->pos(), library->size().grownBy(assumedWindowFrame))));
    // The margins are known only once the window manager has framed the window. Before that,
    // frameGeometry() equals the bare window and the check below would prove nothing about the
    // title bar.
    ASSERT_TRUE(waitUntil([&] { return library->windowHandle() && !library->windowHandle()->frameMargins().isNull(); }));
    EXPECT_TRUE(area.contains(library->frameGeometry()))
        << "frame " << library->frameGeometry().x() << "," << library->frameGeometry().y() << " "
        << library->frameGeometry().width() << "x" << library->frameGeometry().height() << " in " << area.width() << "x"
        << area.height();
    EXPECT_EQ(library->windowTitle(), "Kestrelink");
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
    EXPECT_TRUE(menuTitles().contains(QStringLiteral("Settings…")));

    // Moves and resizes are remembered, and the next run's window takes that frame.
    library->setGeometry(QRect(120, 90, 900, 640));
    // Asked with count, because operator[] would insert an empty entry and so end the wait without
    // any frame having been saved.
    ASSERT_TRUE(waitUntil([&] { return settings.frames.count(AppDelegate::libraryFrameName()) == 1; }));
    library->close();
    // The settings outlive the delegate, so the next launch finds the frame this one saved.
    delegate.reset();
    launch(true);
    EXPECT_EQ(delegate->libraryWindow()->size(), QSize(900, 640).boundedTo(room));

    // A frame saved on a larger screen comes back inside this one.
    const QByteArray saved = settings.frames[AppDelegate::libraryFrameName()];
    // Larger than the usable area and shifted from its corner, so it overruns the right and bottom
    // edges: on a 1280 × 720 area it asks for 1580 × 920.
    delegate->libraryWindow()->setGeometry(QRect(area.topLeft() + QPoint(200, 150), area.size() + QSize(300, 200)));
    // An entry exists already from the first resize, so the wait is for its value to differ from
    // the copy taken above. Closing earlier could leave the old frame as the one that is restored.
    ASSERT_TRUE(waitUntil([&] { return settings.frames[AppDelegate::libraryFrameName()] != saved; }));
    delegate->libraryWindow()->close();
    delegate.reset();
    launch(true);
    QWidget* restored = delegate->libraryWindow();
    ASSERT_TRUE(waitUntil([&] { return restored->windowHandle() && !restored->windowHandle()->frameMargins().isNull(); }));
    // Kept against the frame the window manager drew, once it has drawn it.
    EXPECT_TRUE(waitUntil([&] { return area.contains(restored->frameGeometry()); }))
        << "frame " << restored->frameGeometry().x() << "," << restored->frameGeometry().y() << " "
        << restored->frameGeometry().width() << "x" << restored->frameGeometry().height();
}

TEST_F(AppDelegateTest, FinishingSetupClosesItOpensTheLibraryAndRenamesTheSettingsItem)
{
    launch(false);
    ASSERT_TRUE(onboardingCompletion);
    settings.onboardingDone = true; // the setup view sets it before completing
    onboardingCompletion();
    // The finished setup window is given up, not just hidden, so the accessor returns null at
    // once.
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    ASSERT_NE(delegate->libraryWindow(), nullptr);
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
    EXPECT_TRUE(menuTitles().contains(QStringLiteral("Settings…")));
    EXPECT_FALSE(menuTitles().contains(QStringLiteral("Finish Setup…")));
}

TEST_F(AppDelegateTest, ClosingTheLibraryLeavesOnlyTheTrayShortlyAfter)
{
    launch(true);
    // Collects the changes themselves, so that a policy that flickers on its way to accessory
    // fails the test although its end value is right.
    std::vector<Policy> changes;
    QObject::connect(delegate.get(), &AppDelegate::activationPolicyChanged,
                     [&](Policy policy) { changes.push_back(policy); });
    delegate->libraryWindow()->close();
    // The closing window still counts as visible at the moment it closes.
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
    ASSERT_TRUE(waitUntil([&] { return delegate->activationPolicy() == Policy::accessory; }));
    EXPECT_EQ(changes, std::vector<Policy>{Policy::accessory});

    // The closed window keeps its widgets but gives back its native window and buffer.
    QWidget* first = delegate->libraryWindow();
    const QSize size = first->size();
    // The QWidget outlives its native window, which is why the same pointer and the size noted
    // above can be checked again after reopening.
    EXPECT_EQ(first->windowHandle(), nullptr);

    // Reopening shows the same window again, as it was.
    delegate->reopen();
    EXPECT_EQ(delegate->libraryWindow(), first);
    EXPECT_TRUE(first->isVisible());
    // Showing the widget again has to create a new native window, since the old one was given back
    // at closing.
    ASSERT_NE(first->windowHandle(), nullptr);
    EXPECT_TRUE(first->windowHandle()->isVisible());
    EXPECT_EQ(first->size(), size);
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
}

TEST_F(AppDelegateTest, ClosingTheLibraryWhileSetupShowsKeepsTheTaskBarEntry)
{
    launch(false);
    delegate->reopen(); // a second launch brings the library up even during setup
    ASSERT_NE(delegate->libraryWindow(), nullptr);
    EXPECT_TRUE(delegate->onboardingWindow()->isVisible());
    delegate->libraryWindow()->close();
    // No change is expected, so there is nothing to wait for. The loop runs for 400 ms instead,
    // time in which a delayed switch to accessory would come through.
    spinEventLoop(400ms);
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);

    // Closing the setup window drops it; then nothing is visible.
    delegate->onboardingWindow()->close();
    // Unlike the library, which is kept after closing and shown again, the setup window is
    // dropped, and its pointer is null as soon as close returns.
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return delegate->activationPolicy() == Policy::accessory; }));
}

TEST_F(AppDelegateTest, HideToMenuBarHidesBothWindowsAndDoesNotQuit)
{
    launch(false);
    delegate->reopen();
    delegate->hideToMenuBarCommand()->trigger();
    EXPECT_FALSE(delegate->libraryWindow()->isVisible());
    EXPECT_FALSE(delegate->onboardingWindow()->isVisible());
    // Checked without waiting: this command switches the policy before it returns, while closing a
    // window with its own button does so a little later.
    EXPECT_EQ(delegate->activationPolicy(), Policy::accessory);
    EXPECT_EQ(exits, 0);
    // Ctrl+Q hides the windows and leaves the program running in the tray; quitting goes through
    // the tray menu and its guard.
    EXPECT_EQ(delegate->hideToMenuBarCommand()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(delegate->settingsCommand()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
}

TEST_F(AppDelegateTest, SettingsOpenTheSetupUntilItIsFinished)
{
    launch(false);
    delegate->onboardingWindow()->close();
    events.clear();
    delegate->openSettings();
    // Closing the setup dropped its window, so a new one is made. The list is compared whole,
    // which also shows that neither the library nor its settings page was touched.
    EXPECT_EQ(events, QStringList{"make setup"});
    EXPECT_TRUE(delegate->onboardingWindow()->isVisible());
    EXPECT_EQ(delegate->libraryWindow(), nullptr);

    settings.onboardingDone = true;
    events.clear();
    delegate->settingsCommand()->trigger();
    // The order matters here: the notch surface is closed first, then the library is made, and
    // only then does it turn to its settings page.
    EXPECT_EQ(events, (QStringList{"close notch", "make library", "show settings"}));
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());

    // The window was made with the delegate's own navigation, coordinator and actions.
    EXPECT_EQ(libraryContext.navigation, &delegate->libraryNavigation());
    EXPECT_EQ(libraryContext.meeting, meeting);
    events.clear();
    delegate->openLibrary();
    // The window exists by now, so opening it makes no second one; the only event is the page
    // going back from the settings to the library.
    EXPECT_EQ(events, QStringList{"show library"});
    libraryContext.openSettings();
    // The list was not cleared in between, so "show library" is still the event of the step
    // before.
    EXPECT_EQ(events, (QStringList{"show library", "close notch", "show settings"}));
    libraryContext.startDictation();
    EXPECT_FALSE(delegate->libraryWindow()->isVisible()) << "dictating from the library hides it first";

    // Asked for a page (the assistant asks for its provider's), the settings open at it,
    // whichever page was shown last.
    delegate->libraryNavigation().setSettingsPane(SettingsPane::about);
    // The dictation above hid the library and the page was set to another one, so this call has to
    // bring back the window and change the page.
    delegate->openSettingsPage(SettingsPane::provider);
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());
    EXPECT_TRUE(delegate->libraryNavigation().showingSettings());
    EXPECT_EQ(delegate->libraryNavigation().settingsPane(), SettingsPane::provider);
}

// Checks what a quit does in each state. An idle or dictating program ends at once, a meeting that
// is just starting refuses the quit, and a recording one puts it off until the meeting is saved.
TEST_F(AppDelegateTest, QuitGuardTable)
{
    struct Case {
        const char* name;
        bool starting;
        bool recording;
        DictationMenuState dictationState;
        QuitReply reply;
        // How often the dictation was ended by the first request. It is 0 where the quit is
        // refused, because the program goes on and the dictation with it.
        int dictationEnded;
        bool exitsAtOnce;
    };
    const Case cases[] = {
        {"idle", false, false, DictationMenuState::idle, QuitReply::now, 1, true},
        {"dictating", false, false, DictationMenuState::recording, QuitReply::now, 1, true},
        {"starting", true, false, DictationMenuState::recording, QuitReply::cancel, 0, false},
        {"recording", false, true, DictationMenuState::transcribing, QuitReply::later, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exit count belongs to the fixture and would carry over from the case before, while
        // the fakes' counters start at zero with each launch.
        exits = 0;
        launch(true);
        // Set without a callback: the guard asks the coordinator at the moment of the quit and
        // does not rely on an earlier notice.
        meeting->starting = c.starting;
        if (c.recording)
            meeting->recording = QUuid::createUuid();
        dictation->current = c.dictationState;
        EXPECT_EQ(delegate->requestQuit(), c.reply);
        EXPECT_EQ(dictation->terminations, c.dictationEnded);
        EXPECT_EQ(exits, c.exitsAtOnce ? 1 : 0);
        if (c.reply == QuitReply::later) {
            EXPECT_EQ(meeting->calls, QStringList{"stop transcribe=0"});
            // A second quit while the save runs starts no second stop.
            EXPECT_EQ(delegate->requestQuit(), QuitReply::later);
            EXPECT_EQ(meeting->calls.size(), 1);
            // Plays the end of the save. The exit follows within this call, so it is checked
            // without waiting.
            meeting->finishStop();
            EXPECT_TRUE(meeting->savedWithoutTranscription);
            EXPECT_EQ(exits, 1);
        } else {
            EXPECT_TRUE(meeting->calls.isEmpty());
        }
        // Ends this case's delegate before launch builds the next one.
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, QuitFromTheMenuGoesThroughTheGuard)
{
    launch(true);
    startRecording();
    QAction* quit = menuAction(QStringLiteral("Quit Kestrelink"));
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    // Quitting saves the recording without transcribing it, hence transcribe=0; stopping from the
    // tray menu asks for transcribe=1.
    EXPECT_EQ(meeting->calls, QStringList{"stop transcribe=0"});
    EXPECT_EQ(exits, 0);
    meeting->finishStop();
    EXPECT_EQ(exits, 1);
}

TEST_F(AppDelegateTest, ForcedQuitWaitsForAMeetingStartThenSavesIt)
{
    launch(true);
    // Plays the detector finding a meeting. The fake then stays in its starting state until
    // finishStart is called, which holds open the gap this test is about.
    detector.onStart(QVariant(QStringLiteral("standup")));
    ASSERT_TRUE(meeting->starting);
    dictation->current = DictationMenuState::transcribing;
    delegate->forceQuit();
    delegate->forceQuit(); // a repeated signal changes nothing
    // The dictation is interrupted right away, although the exit has to wait for the meeting, and
    // the second call does not interrupt it again.
    EXPECT_EQ(dictation->terminations, 1);
    // Gives a premature stop or exit time to show before the two checks that there was none.
    spinEventLoop(100ms);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(meeting->calls.contains(QStringLiteral("stop transcribe=0")));

    meeting->finishStart();
    // Waited for, because the stop may come from the event loop and not from within finishStart.
    ASSERT_TRUE(waitUntil([&] { return meeting->calls.contains(QStringLiteral("stop transcribe=0")); }));
    EXPECT_EQ(exits, 0);
    meeting->finishStop();
    EXPECT_TRUE(meeting->savedWithoutTranscription);
    EXPECT_EQ(exits, 1);
}

TEST_F(AppDelegateTest, ForcedQuitWhileIdleExitsAtOnce)
{
    launch(true);
    delegate->forceQuit();
    // With no meeting to wait for, the exit happens within the call and the event loop need not
    // run.
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(dictation->terminations, 1);
}

// A session manager asks for the program's data at saves of the session and at logouts that
// may still be cancelled: the program saves and runs on. A logout also saves a meeting that
// records (once it has started), before the display goes; a save of the session stops nothing.
TEST_F(AppDelegateTest, TheSessionsDataRequestSavesAndOnlyALogoutStopsTheMeeting)
{
    struct Case {
        const char* name;
        bool logout;
        bool starting;
        bool recording;
        // The meeting is stopped and saved before the session manager hears that all is done.
        bool savesMeeting;
    };
    const Case cases[] = {
        {"a save of the session while a meeting records", false, false, true, false},
        {"a logout while a meeting records", true, false, true, true},
        {"a logout while a meeting starts", true, true, false, true},
        {"a logout with no meeting", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch(true);
        dictation->current = DictationMenuState::transcribing;
        // The launch may have saved a frame already, and the settings are shared by the cases.
        // Emptied here, the entry checked below has to come from commitData.
        settings.frames.clear();
        if (c.starting)
            detector.onStart(QVariant(QStringLiteral("standup")));
        if (c.recording)
            meeting->recording = QUuid::createUuid();
        int answered = 0;
        // Counted and not just flagged, so that a second answer to the session manager fails the
        // test too.
        delegate->commitData(c.logout, [&] { ++answered; });
        EXPECT_EQ(settings.frames.count(AppDelegate::libraryFrameName()), 1u);
        if (c.starting) {
            spinEventLoop(100ms);
            EXPECT_EQ(answered, 0) << "answered before the meeting that starts was saved";
            meeting->finishStart();
            ASSERT_TRUE(waitUntil([&] { return meeting->calls.contains(QStringLiteral("stop transcribe=0")); }));
        }
        if (c.savesMeeting) {
            // count finds exactly one stop, also in the case where the meeting was still starting
            // when the request came.
            EXPECT_EQ(meeting->calls.count(QStringLiteral("stop transcribe=0")), 1);
            EXPECT_EQ(answered, 0) << "answered before the meeting was saved";
            meeting->finishStop();
            EXPECT_TRUE(meeting->savedWithoutTranscription);
        } else {
            EXPECT_FALSE(meeting->calls.contains(QStringLiteral("stop transcribe=0"))) << "the meeting was stopped";
        }
        // Reached at different moments: with no meeting to save the answer comes within
        // commitData, otherwise within finishStop.
        EXPECT_EQ(answered, 1);
        EXPECT_EQ(exits, 0) << "the program runs on until the session ends";
        // The dictation was transcribing all along and is left to finish, because a logout may
        // still be cancelled.
        EXPECT_EQ(dictation->terminations, 0);
        // (A meeting that starts steps away from the library window by itself.)
        if (!c.starting)
            EXPECT_TRUE(delegate->libraryWindow()->isVisible()) << "the program runs on as it was";
        delegate.reset();
    }
}

// The end of the event loop saves a meeting that still records and interrupts a dictation,
// once, also after a forced quit had begun.
TEST_F(AppDelegateTest, TheEndOfTheLoopSavesTheMeetingAndInterruptsOnce)
{
    launch(true);
    dictation->current = DictationMenuState::transcribing;
    meeting->recording = QUuid::createUuid();
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    EXPECT_EQ(dictation->terminations, 1);
    EXPECT_EQ(exits, 0) << "the loop is ending already";
    // The test does not call finishStop here: the meeting has to be saved by the time the call
    // returns, as no event loop is left to bring a later answer.
    EXPECT_TRUE(meeting->savedWithoutTranscription) << "the running meeting was left unsaved";
    EXPECT_FALSE(meeting->recording);

    // After a quit that already interrupted it, the end interrupts nothing again.
    delegate.reset();
    launch(true);
    delegate->forceQuit();
    delegate->applicationWillTerminate();
    // The relaunch made a new fake whose count began at zero, so this 1 is the forced quit's and
    // the end of the loop added nothing.
    EXPECT_EQ(dictation->terminations, 1);
}

TEST_F(AppDelegateTest, MeetingChangesRebuildTheMenuAndStepAwayFromTheLibraryOnce)
{
    launch(true);
    QMenu* idleMenu = delegate->statusItem()->menu();
    startRecording();
    // The same menu, changed: a status-notifier host follows that menu only.
    EXPECT_EQ(delegate->statusItem()->menu(), idleMenu);
    // Three rows more than the ten of the idle menu; the row at index 1 now tells the meeting's
    // state.
    EXPECT_EQ(menuTitles().size(), 13);
    EXPECT_EQ(menuTitles()[1], "Recording meeting");
    EXPECT_EQ(delegate->statusItem()->accessibilityLabel(), "Kestrelink — recording meeting");
    EXPECT_EQ(delegate->statusItem()->tooltip(), "Kestrelink — recording meeting · 07:05");
    EXPECT_TRUE(delegate->meetingStatusPill().recording());
    EXPECT_FALSE(delegate->libraryWindow()->isVisible());
    // Holds the recording's ID until the meeting ends and is empty again after that. The pause
    // further down leaves it as it is, and the reopened library is not hidden a second time.
    EXPECT_EQ(delegate->presentedMeetingID(), meeting->recording);
    EXPECT_EQ(delegate->activationPolicy(), Policy::accessory);

    // With the library out of the way, the pill on the screen shows the recording: at the top
    // centre, as wide as the pill asks, drawn often enough for its pulse, and never taking
    // the keyboard from the meeting.
    MeetingPillWindow* pill = delegate->meetingPillWindow();
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // center() works in whole pixels, so even and odd widths can put the middle one pixel off.
    EXPECT_LE(std::abs(pill->geometry().center().x() - area.center().x()), 1);
    EXPECT_EQ(pill->y(), area.top() + MeetingPillWindow::topMargin);
    // The target width is fractional and gets two pixels more before it is rounded up: 180.3
    // becomes 182.3 and then 183.
    EXPECT_EQ(pill->width(), int(std::ceil(delegate->meetingStatusPill().targetWidth() + 2)));
    // 41 ms is about 24 frames a second. Once paused there is no pulse to draw, and the interval
    // checked below grows to a full second.
    EXPECT_EQ(pill->frameInterval(), std::chrono::milliseconds(41));
    EXPECT_TRUE(pill->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(pill->accessibleName(), "Kestrelink — recording meeting");

    // Pausing from the menu: the library the user reopened stays where it is.
    delegate->openLibrary();
    menuAction(QStringLiteral("Pause Meeting Recording"))->trigger();
    EXPECT_TRUE(meeting->paused);
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());
    EXPECT_EQ(menuTitles()[1], "Meeting recording paused");
    ASSERT_NE(menuAction(QStringLiteral("Resume Meeting Recording")), nullptr);
    EXPECT_EQ(delegate->statusItem()->accessibilityLabel(), "Kestrelink — meeting recording paused");
    EXPECT_TRUE(delegate->meetingStatusPill().paused());
    // Paused, the pill stays and stands still; a click on it brings the library forward.
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->frameInterval(), std::chrono::milliseconds(1000));
    delegate->libraryWindow()->hide();
    // The library was hidden just before, so that it can be visible afterwards only through this
    // click.
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());

    // Stopping from the menu transcribes; while it runs the controls are disabled.
    menuAction(QStringLiteral("Stop Meeting Recording"))->trigger();
    EXPECT_EQ(meeting->calls.last(), "stop transcribe=1");
    // Refreshes the menu while the stop is still under way, as finishStop has not been called yet.
    // The row still reads Resume because the meeting was paused when it was stopped.
    delegate->updateMeetingStatus();
    EXPECT_FALSE(menuAction(QStringLiteral("Resume Meeting Recording"))->isEnabled());
    EXPECT_FALSE(menuAction(QStringLiteral("Stop Meeting Recording"))->isEnabled());
    meeting->finishStop();
    EXPECT_EQ(menuTitles().size(), 10);
    EXPECT_EQ(delegate->statusItem()->tooltip(), "Kestrelink");
    EXPECT_FALSE(delegate->presentedMeetingID().has_value());
    EXPECT_FALSE(delegate->meetingStatusPill().recording());
    EXPECT_FALSE(pill->isVisible()) << "gone with the recording";
}

TEST_F(AppDelegateTest, ShortcutAndDictationChangesRebuildTheMenu)
{
    // The lookup below has no label for key code 0, so the assistant's row starts without a
    // shortcut.
    settings.assistant = {0, HotkeyModifierMask::command};
    KeyLabelLookup labels;
    labels.label = [](std::uint32_t code) -> std::optional<QString> {
        if (code == 40)
            return QStringLiteral("K");
        return std::nullopt;
    };
    labels.isFunctionKey = [](std::uint32_t) { return false; };
    settings.onboardingDone = true;
    // launch() is not used here because the key labels have to be in the services before the
    // delegate is built.
    ShellServices s = services();
    s.keyLabels = labels;
    delegate = std::make_unique<AppDelegate>(std::move(s));
    delegate->exitApplication = [this] { ++exits; };
    delegate->applicationDidFinishLaunching();

    EXPECT_TRUE(menuAction(QStringLiteral("Open Assistant"))->shortcut().isEmpty());
    settings.assistant = {40, HotkeyModifierMask::control | HotkeyModifierMask::option};
    // Called by hand to tell the delegate that the shortcuts changed. Code 40 is labelled K,
    // control maps to Ctrl and option to Alt, which gives Ctrl+Alt+K.
    settings.shortcutObserver();
    EXPECT_EQ(menuAction(QStringLiteral("Open Assistant"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));

    dictation->changeState(DictationMenuState::transcribing);
    QAction* row = menuAction(QStringLiteral("Transcribing Dictation…"));
    ASSERT_NE(row, nullptr);
    // The row only reports the state, so it cannot be chosen.
    EXPECT_FALSE(row->isEnabled());
}

TEST_F(AppDelegateTest, DetectorAndCoordinatorClosuresFollowTheDictationAndHoldTheDelegateWeakly)
{
    launch(true);
    // The closures work out their answer at each call, so changing the fakes is enough and no
    // callback has to run. A recording dictation or a starting meeting makes the detector busy,
    // whereas one that is merely transcribing does not, and also lets a meeting start.
    EXPECT_FALSE(detector.isBusy());
    EXPECT_TRUE(meeting->canStart());
    dictation->current = DictationMenuState::recording;
    EXPECT_TRUE(detector.isBusy());
    EXPECT_FALSE(meeting->canStart());
    dictation->current = DictationMenuState::transcribing;
    EXPECT_FALSE(detector.isBusy());
    EXPECT_TRUE(meeting->canStart());
    meeting->starting = true;
    EXPECT_TRUE(detector.isBusy());
    meeting->starting = false;

    detector.onPoll();
    EXPECT_EQ(meeting->calls.last(), "checkMeetingEnd");

    // A detected meeting that fails to start brings up the library to show why.
    delegate->hideToMenuBar();
    // The library was hidden first, so that its return below can be put down to the failed start.
    detector.onStart(QVariant(QStringLiteral("weekly")));
    EXPECT_EQ(meeting->calls.last(), "start systemAudio=1 meeting=weekly");
    // The argument true makes the start fail.
    meeting->finishStart(true);
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());

    // Copied out because their holders can call them after the delegate has gone, as happens
    // below.
    auto isBusy = detector.isBusy;
    auto canStart = meeting->canStart;
    auto onPoll = detector.onPoll;
    auto onStart = detector.onStart;
    auto elapsed = delegate->meetingStatusPill().elapsed;
    // The coordinator goes away with the delegate, so the pointer is cleared before it would
    // dangle.
    meeting = nullptr;
    delegate.reset();
    // Without a delegate the answers are busy and cannot start, so that nobody begins a meeting
    // which no one would handle.
    EXPECT_TRUE(isBusy());
    EXPECT_FALSE(canStart());
    // Neither call has a result to check; the point is that both return without reaching into the
    // destroyed delegate.
    onPoll();
    onStart(QVariant());
}

TEST_F(AppDelegateTest, RunsWithoutTheFeaturesThatAreNotBuilt)
{
    // No settings, factories or callbacks at all: the delegate has to check each service before it
    // uses it.
    ShellServices none;
    delegate = std::make_unique<AppDelegate>(std::move(none));
    delegate->exitApplication = [this] { ++exits; };
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(menuTitles().size(), 10);
    // With no settings to say that the setup was done, it counts as unfinished.
    EXPECT_TRUE(menuTitles().contains(QStringLiteral("Finish Setup…")));
    // None of these four calls has a service behind it, so they must come back without effect; the
    // library stays null because nothing can make one.
    delegate->openLibrary();
    delegate->openSettings();
    delegate->toggleAssistant();
    delegate->updateMeetingStatus();
    EXPECT_EQ(delegate->libraryWindow(), nullptr);
    EXPECT_EQ(delegate->requestQuit(), QuitReply::now);
    EXPECT_EQ(exits, 1);
}

TEST_F(AppDelegateTest, DictationFromTheLibraryHidesItFirst)
{
    launch(true);
    delegate->startDictationFromLibrary();
    EXPECT_FALSE(delegate->libraryWindow()->isVisible());
    // The dictation must not begin within the call. It follows from the event loop, once the
    // library has been hidden, so the wait below is needed.
    EXPECT_FALSE(events.contains(QStringLiteral("dictation")));
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("dictation")); }));
}

TEST_F(AppDelegateTest, DictationShortcutGivesWayToMeetingsAndUnfinishedSetup)
{
    // One delegate serves all the cases, launched with the setup open so that both windows can
    // come into play.
    launch(false);
    delegate->onboardingWindow()->hide();
    struct Case {
        const char* name;
        bool recording;
        bool starting;
        bool onboarded;
        const char* opens; // "library", "setup", or null: the dictation toggles
    };
    // The first case has an unfinished setup as well and still expects the library: a meeting
    // takes precedence over the setup, which in turn takes precedence over dictating.
    const Case cases[] = {
        {"a meeting records", true, false, false, "library"},
        {"a meeting starts", false, true, true, "library"},
        {"setup unfinished", false, false, false, "setup"},
        {"nothing in the way", false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meeting->recording = c.recording ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt;
        meeting->starting = c.starting;
        settings.onboardingDone = c.onboarded;
        // The library does not exist until a case has opened it, hence the check. Both windows are
        // hidden so that whichever is visible afterwards was shown by this case.
        if (delegate->libraryWindow())
            delegate->libraryWindow()->hide();
        if (delegate->onboardingWindow())
            delegate->onboardingWindow()->hide();
        events.clear();
        delegate->toggleDirectDictation();
        // True exactly when the case names no window: the dictation is toggled or a window is
        // shown, not both.
        EXPECT_EQ(events.contains(QStringLiteral("dictation")), c.opens == nullptr);
        const bool libraryShown = delegate->libraryWindow() && delegate->libraryWindow()->isVisible();
        const bool setupShown = delegate->onboardingWindow() && delegate->onboardingWindow()->isVisible();
        EXPECT_EQ(libraryShown, c.opens && std::string(c.opens) == "library");
        EXPECT_EQ(setupShown, c.opens && std::string(c.opens) == "setup");
    }
}

TEST_F(AppDelegateTest, DictationStatesTintTheTrayAndOpenSavedShowsTheDictation)
{
    launch(true);
    struct Case {
        DictationMenuState state;
        QColor tint;
    };
    // Idle comes last, after the error colour, so the invalid QColor() it expects shows that an
    // earlier tint is taken away again.
    const Case cases[] = {
        {DictationMenuState::recording, QColor(255, 69, 58)},
        {DictationMenuState::transcribing, QColor(191, 90, 242)},
        {DictationMenuState::completed, QColor(48, 209, 88)},
        {DictationMenuState::error, QColor(255, 159, 10)},
        {DictationMenuState::idle, QColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        dictation->changeState(c.state);
        EXPECT_EQ(delegate->statusItem()->tint(), c.tint);
    }

    delegate->hideToMenuBar();
    ASSERT_TRUE(dictation->onOpenSavedRecording);
    const QUuid entry = QUuid::createUuid();
    // The library was hidden before this, so the call has to bring the window up as well as ask
    // the navigation for the entry.
    dictation->onOpenSavedRecording(entry);
    EXPECT_EQ(delegate->libraryNavigation().requestedDictationID(), entry);
    EXPECT_TRUE(delegate->libraryWindow()->isVisible());
}

// The assistant and dictation panels open where the pill sits, and a dictation's result card
// stays until the user acts: while one shows, the pill stays in sight beside it, never over
// it, and goes back to its place once the panel is gone.
TEST_F(AppDelegateTest, TheMeetingPillStaysInSightBesideAShownPanel)
{
    launch(true);
    startRecording();
    MeetingPillWindow* pill = delegate->meetingPillWindow();
    ASSERT_TRUE(pill->isVisible());
    // The pill's place with no panel about, used for its height beside a panel and for its return
    // afterwards.
    const QPoint home = pill->pos();
    NotchPanelController panel;
    const std::optional<NotchGeometry> geometry = NotchScreenMetrics::underMouse();
    ASSERT_TRUE(geometry.has_value());
    const struct {
        const char* name;
        bool takesFocus;
        NotchPanelController::ContentPlacement placement;
        double width;
        double height;
    } cases[] = {
        {"dictation result card", false, NotchPanelController::ContentPlacement::belowNotch, 320, 70},
        {"assistant panel", true, NotchPanelController::ContentPlacement::belowNotch, 640, 400},
        {"dictation band", false, NotchPanelController::ContentPlacement::notchBand, 360, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.present(new QWidget, *geometry, c.placement, c.takesFocus, {}, c.width, c.height);
        ASSERT_TRUE(panel.isVisible());
        // Each second's update too keeps it beside the panel.
        for (int tick = 0; tick < 2; ++tick) {
            EXPECT_TRUE(pill->isVisible()) << "a recording meeting went out of sight";
            const QRect drawn = panel.footprint();
            EXPECT_FALSE(drawn.isEmpty());
            EXPECT_FALSE(pill->frameGeometry().intersects(drawn)) << "the pill is drawn over the panel";
            // Beside it at its own height where the screen has room on a side, else under it.
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            // The larger of the free strips right and left of the panel. On an area from 0 to 1279
            // with a panel from 320 to 959, both are 320; the pill goes beside the panel if its
            // width plus the gap is less than that.
            const int room = std::max(area.right() - drawn.right(), drawn.left() - area.left());
            if (room > pill->width() + MeetingPillWindow::panelGap)
                EXPECT_EQ(pill->y(), home.y()) << "not beside the panel, though there is room";
            else
                EXPECT_GT(pill->y(), drawn.bottom()) << "neither beside the panel nor under it";
            // Plays the update that a running recording gets each second, so the second round
            // checks that it does not send the pill back over the panel.
            delegate->meetingStatusPill().update(true, false);
        }
        panel.hideImmediately();
        ASSERT_FALSE(panel.isVisible());
        // The return takes a while after the panel has gone, so place and visibility are waited
        // for together, with ten seconds allowed.
        EXPECT_TRUE(waitUntil([&] { return pill->isVisible() && pill->pos() == home; }, 10s))
            << "the pill did not go back to its place";
    }
}
