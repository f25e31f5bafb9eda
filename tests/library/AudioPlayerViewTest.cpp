// The playback bar as a user meets it, over a scripted playback and a clock the test ticks.
#include "app/library/LibraryAudioPlayerView.h"
#include "app/library/TranscriptView.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/SymbolButton.h"
#include "core/library/LibraryAudioPlayer.h"
#include "core/library/LibraryViewState.h"
#include "tests/library/EntryDetailFixture.h"
#include "tests/library/ScriptedPlayback.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

// Drives the bar with no real audio or timer: the scripted engine decides when a load finishes or
// fails and records the calls it receives, and time moves only when a test ticks a clock. SetUp
// shows the bar, which starts a load, so each test begins with the engine loading and ends that
// load itself through finish or fail. The script that finish returns is both the input, through
// its time, and the evidence, through its calls.
class AudioPlayerViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initAppResources();
        const QString file = QDir(m_dir.path()).filePath(QStringLiteral("microphone.m4a"));
        QFile(file).open(QIODevice::WriteOnly);
        host.resize(640, 60);
        DarkAppearance::apply(&host);
        // The raw clock pointer is recorded before ownership leaves with the return, so an entry
        // in clocks is usable only while whoever received that clock keeps it. A later load may
        // add another, which is why tests tick clocks.back().
        view = new LibraryAudioPlayerView({file}, state, engine, &host, [this] {
            auto clock = std::make_unique<test::ManualPlaybackClock>();
            clocks.push_back(clock.get());
            return clock;
        });
        // The host has no layout, so the bar needs an explicit size; the slider's width, and with
        // it the mouse points the tests compute, follow from it.
        view->setGeometry(0, 0, 640, 52);
        host.show();
        QApplication::processEvents();
    }

    // Measures along the whole slider widget, not the groove the style draws, so a point matches a
    // playback position only roughly and callers allow a tolerance. On a slider 400 wide starting
    // at 0, 0.25 gives x = 100. Keep the fraction below 1: at 1 the point is one pixel past the
    // right edge.
    QPoint sliderPointAt(double fraction) const
    {
        const QRect groove = view->slider()->rect();
        return QPoint(groove.left() + int(fraction * groove.width()), groove.center().y());
    }

    QTemporaryDir m_dir;
    LibraryViewState state;
    test::ScriptedPlaybackEngine engine;
    std::vector<test::ManualPlaybackClock*> clocks;
    // Declared after the engine, state and clocks so that it is destroyed before them, taking its
    // child view along while everything the view was given still exists.
    QWidget host;
    LibraryAudioPlayerView* view = nullptr;
};

TEST_F(AudioPlayerViewTest, LoadingThenReadyThenPlaying)
{
    ASSERT_NE(view->player(), nullptr) << "shown, it loads";
    EXPECT_TRUE(engine.isLoading());
    for (QWidget* control : std::initializer_list<QWidget*>{view->playButton(), view->backButton(), view->forwardButton(), view->slider()})
        EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
    EXPECT_EQ(view->positionLabel()->text(), "00:00");
    EXPECT_EQ(view->durationLabel()->text(), "00:00");
    EXPECT_EQ(view->speedButton()->text(), "1×");
    EXPECT_EQ(view->speedButton()->toolTip(), "Playback speed");
    EXPECT_EQ(view->backButton()->accessibleName(), "Back 15 seconds");
    EXPECT_EQ(view->forwardButton()->accessibleName(), "Forward 15 seconds");
    EXPECT_EQ(view->slider()->accessibleName(), "Audio position");

    // 125.4 seconds is 2 minutes and 5.4 seconds, so the label below reads 02:05.
    auto script = engine.finish(125.4);
    EXPECT_TRUE(view->playButton()->isEnabled());
    EXPECT_TRUE(view->slider()->isEnabled());
    EXPECT_EQ(view->durationLabel()->text(), "02:05");
    EXPECT_EQ(view->playButton()->accessibleName(), "Play audio");
    EXPECT_EQ(view->playButton()->symbol(), "play.fill");

    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    EXPECT_EQ(view->playButton()->symbol(), "pause.fill");
    EXPECT_EQ(view->playButton()->accessibleName(), "Pause audio");
    // Changing the script's time alone reaches nobody; the bar reads it on the tick. The slider
    // counts in milliseconds, hence 61.2 seconds becomes 61200.
    script->time = 61.2;
    clocks.back()->tick();
    EXPECT_EQ(view->positionLabel()->text(), "01:01");
    EXPECT_EQ(view->slider()->value(), 61200);

    QTest::mouseClick(view->forwardButton(), Qt::LeftButton);
    // 61.2 + 15 = 76.2, well short of the 125.4 second end, so no limit comes into play.
    EXPECT_EQ(script->calls.last(), "seek 76.2");
    QMenu* speeds = view->speedButton()->menu();
    ASSERT_EQ(speeds->actions().size(), 5);
    speeds->actions()[3]->trigger();
    EXPECT_EQ(view->speedButton()->text(), "1.5×");
    EXPECT_EQ(script->calls.last(), "rate 1.5");

    // Saving a pixmap does not create missing directories, so the folder is made first; an
    // existing one is no error.
    std::filesystem::create_directories(KESTRELINK_LIBRARY_SHOTS_DIR);
    EXPECT_TRUE(host.grab().save(QStringLiteral(KESTRELINK_LIBRARY_SHOTS_DIR "/audio-player.png")));
}

// The speed menu has a name, and its items are choices of which the current speed is the one
// checked, however it was chosen.
TEST_F(AudioPlayerViewTest, TheSpeedMenuIsNamedAndChecksTheCurrentSpeed)
{
    auto script = engine.finish(125.4);
    QMenu* speeds = view->speedButton()->menu();
    ASSERT_NE(speeds, nullptr);
    EXPECT_EQ(speeds->accessibleName(), QStringLiteral("Playback speed"));
    // Collects every checked item rather than the first, so comparing with a one-element list
    // fails both when none is checked and when an old choice stays checked beside the new one.
    const auto checked = [&] {
        QStringList texts;
        for (QAction* item : speeds->actions()) {
            EXPECT_TRUE(item->isCheckable()) << item->text().toStdString();
            if (item->isChecked())
                texts << item->text();
        }
        return texts;
    };
    EXPECT_EQ(checked(), QStringList{QStringLiteral("1×")});
    // The last pick, index 3, is 1.5×, so the return to 1× below is a real change and not a repeat
    // of the current speed.
    for (const int at : {4, 0, 3}) {
        QAction* item = speeds->actions()[at];
        item->trigger();
        EXPECT_EQ(checked(), QStringList{item->text()});
        EXPECT_EQ(view->speedButton()->text(), item->text());
    }
    // Chosen elsewhere (a remembered speed), the menu follows.
    view->player()->setSpeed(1.0f);
    EXPECT_EQ(checked(), QStringList{QStringLiteral("1×")});
}

TEST_F(AudioPlayerViewTest, DraggingTheSliderSeeksWhereItIsReleased)
{
    // With a length of 100 seconds, a fraction of the slider reads directly as seconds: 0.25 is
    // about 25.
    auto script = engine.finish(100);
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    // Drops what the play click recorded, so the exact lists and indexes below count only the
    // drag.
    script->calls.clear();
    QSlider* slider = view->slider();
    // A press on the groove takes the handle there and holds the sound.
    QTest::mousePress(slider, Qt::LeftButton, {}, sliderPointAt(0.25));
    EXPECT_TRUE(view->player()->scrubbing());
    EXPECT_EQ(script->calls, QStringList{"pause"});
    // The player already reports the new position although no seek has been sent: the only call so
    // far is the pause.
    const double pressedAt = view->player()->position();
    EXPECT_NEAR(pressedAt, 25, 3);
    // Qt's test mouse moves carry no held button: a drag is told by hand.
    QMouseEvent move(QEvent::MouseMove, sliderPointAt(0.75), slider->mapToGlobal(sliderPointAt(0.75)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack and the position
    // can be read on the next line.
    QApplication::sendEvent(slider, &move);
    EXPECT_NEAR(view->player()->position(), 75, 3);
    EXPECT_EQ(state.playbackPosition(), 0) << "the passages do not follow the drag";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, sliderPointAt(0.75));
    // Fatal on a mismatch, because the next lines index into the list. Three calls in total also
    // means the drag itself sent no seek: pause on press, then one seek and one play on release.
    ASSERT_EQ(script->calls.size(), 3);
    // Only the leading digit is compared, since the pixel position is inexact: the 72 to 78
    // allowed above all begin with 7.
    EXPECT_TRUE(script->calls[1].startsWith("seek 7"));
    EXPECT_EQ(script->calls[2], "play 1");
}

TEST_F(AudioPlayerViewTest, LeavingTheScreenStopsTheSoundAndAFailureTakesTheTimelinesPlace)
{
    auto script = engine.finish(100);
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    // Hiding the parent hides the bar too. The script outlives the player, so the test can still
    // read that the pause came last and that the playback was destroyed.
    host.hide();
    EXPECT_EQ(script->calls.last(), "pause");
    EXPECT_TRUE(script->destroyed);
    EXPECT_EQ(view->player(), nullptr);

    // Back on screen: a fresh player loads, and this time the files cannot be read.
    host.show();
    QApplication::processEvents();
    ASSERT_NE(view->player(), nullptr);
    // The first load came from SetUp, the second from showing the bar again.
    EXPECT_EQ(engine.loads, 2);
    // The engine's own message is not what the user reads: the label below carries a fixed
    // sentence instead.
    engine.fail(QStringLiteral("Invalid data found when processing input"));
    EXPECT_TRUE(view->errorLabel()->isVisible());
    EXPECT_EQ(view->errorLabel()->text(), "Audio couldn’t be loaded");
    // The host is on screen here, so an invisible slider means the bar itself hid it.
    EXPECT_FALSE(view->slider()->isVisible());
    EXPECT_FALSE(view->playButton()->isEnabled());
}

// The bar as the shell puts it in an entry's detail: the entry's files, and the window's seek
// channel shared with the transcript.
class AudioPlayerInDetailTest : public test::EntryDetailTest {
protected:
    // Builds the bar from the context's sources and state, so it shares the window's state with
    // the transcript, while the engine and clocks stay the fixture's for the test to drive. The
    // bar is created without a parent, and the factory captures the fixture, which must therefore
    // outlive the slots.
    EntryDetailSlots playerSlot()
    {
        EntryDetailSlots slots;
        slots.makePlayer = [this](const EntryPlayerContext& context) -> QWidget* {
            return new LibraryAudioPlayerView(context.sources, *context.state, engine, nullptr, [this] {
                auto clock = std::make_unique<test::ManualPlaybackClock>();
                clocks.push_back(clock.get());
                return clock;
            });
        };
        return slots;
    }

    test::ScriptedPlaybackEngine engine;
    std::vector<test::ManualPlaybackClock*> clocks;
};

TEST_F(AudioPlayerInDetailTest, PassagesPlayFromTheirTimeAndAnotherEntryStopsTheSound)
{
    LibraryEntry meeting = test::entryOn(LibraryEntry::Kind::meeting, QStringLiteral("Review"), 795'000'000,
                                         QStringLiteral("[00:00] first\n[00:10] second\n[00:20] third"));
    // The middle file is listed but never written below, so the load must skip it and keep the
    // order of the other two.
    meeting.audioFiles = {QStringLiteral("microphone.m4a"), QStringLiteral("missing.m4a"), QStringLiteral("system.caf")};
    const LibraryEntry other = test::entryOn(LibraryEntry::Kind::meeting, QStringLiteral("Other"), 794'000'000);
    openStore({meeting, other});
    const QString folder = store->folder(meeting.id).value();
    for (const QString& name : {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")})
        ASSERT_TRUE(test::writeAll(QDir(folder).filePath(name), QByteArray(4000, '\0')));
    showDetail(playerSlot());
    view->state().setSelection(meeting.id);
    QApplication::processEvents();

    auto* bar = qobject_cast<LibraryAudioPlayerView*>(column->player());
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(engine.isLoading());
    EXPECT_EQ(engine.loadedFiles,
              (QStringList{QDir(folder).filePath("microphone.m4a"), QDir(folder).filePath("system.caf")}))
        << "the files that exist, in the entry's order";

    // Pressed while the audio still loads, the passage plays as soon as it can.
    TranscriptView* transcript = column->transcriptView();
    // Passage indexes start at 0, so 1 is the line stamped 00:10.
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, transcript->playButtonRect(1).center());
    auto script = engine.finish(30);
    EXPECT_EQ(script->calls, (QStringList{"seek 10", "play 1"}));
    // The request is cleared once it is carried out, so it cannot be played a second time.
    EXPECT_EQ(view->state().requestedSeek(), std::nullopt);
    EXPECT_EQ(bar->playButton()->symbol(), "pause.fill");

    // Where the sound is marks the passage playing.
    script->time = 21.5;
    clocks.back()->tick();
    // 21.5 is past the 00:20 stamp, so the third passage, index 2, is current. The label drops the
    // fraction instead of rounding: 00:21, not 00:22.
    EXPECT_EQ(view->state().playbackPosition(), 21.5);
    EXPECT_EQ(transcript->currentPassages(), QList<qsizetype>{2});
    EXPECT_EQ(bar->positionLabel()->text(), "00:21");

    // Once loaded, the same button seeks again.
    script->calls.clear();
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, transcript->playButtonRect(0).center());
    EXPECT_EQ(script->calls, (QStringList{"seek 0", "play 1"}));

    view->state().setSelection(other.id);
    QApplication::processEvents();
    EXPECT_EQ(script->calls.last(), "pause");
    EXPECT_TRUE(script->destroyed);
}

// Everything the mouse can use in the window (an entry with audio, its transcript and player)
// is reached with Tab and read out by name; Space plays and pauses while the player has focus.
TEST_F(AudioPlayerInDetailTest, TheWindowWorksWithoutAMouse)
{
    LibraryEntry meeting = test::entryOn(LibraryEntry::Kind::meeting, QStringLiteral("Review"), 795'000'000,
                                         QStringLiteral("[00:00] first\n[00:10] second"));
    meeting.audioFiles = {QStringLiteral("microphone.m4a")};
    openStore({meeting});
    ASSERT_TRUE(test::writeAll(QDir(store->folder(meeting.id).value()).filePath(QStringLiteral("microphone.m4a")),
                               QByteArray(4000, '\0')));
    showDetail(playerSlot());
    view->state().setSelection(meeting.id);
    QApplication::processEvents();
    auto* bar = qobject_cast<LibraryAudioPlayerView*>(column->player());
    ASSERT_NE(bar, nullptr);
    auto script = engine.finish(30);

    // Names are gathered as well as checked, so the list further down can prove that the loop
    // really met the player, the export and copy buttons and the transcript.
    QStringList controls;
    for (QWidget* widget : view->findChildren<QWidget*>()) {
        const bool mouseControl = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QSlider*>(widget)
            || qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget)
            || qobject_cast<QTextEdit*>(widget);
        // Visibility is asked relative to the window, which leaves out controls on pages that are
        // not showing.
        if (!mouseControl || !widget->isVisibleTo(view.get()))
            continue;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        const QString name = node->text(QAccessible::Name);
        controls << name;
        EXPECT_FALSE(name.isEmpty()) << widget->metaObject()->className() << " has no accessible name";
        // A group of choices (the page tabs) is one Tab stop at its chosen member; the arrows
        // reach the others.
        const bool reachedByArrows = (node->role() == QAccessible::PageTab || node->role() == QAccessible::RadioButton)
            && !node->state().checked && !node->state().selected;
        // Tests the Tab bit alone: Qt::StrongFocus contains it and passes, Qt::ClickFocus does
        // not. An unchosen tab or radio button is excused, but the chosen one must take Tab
        // itself.
        EXPECT_TRUE((widget->focusPolicy() & Qt::TabFocus) || reachedByArrows)
            << name.toStdString() << " is never reached with Tab";
    }
    // Every page-tab list of the window has a name: the recording's views among them.
    QStringList tabLists;
    // A second pass over all widgets, because a tab list need not be one of the control types
    // filtered above. A widget may have no accessible interface, hence the null check.
    for (QWidget* widget : view->findChildren<QWidget*>()) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        if (!node || node->role() != QAccessible::PageTabList || !widget->isVisibleTo(view.get()))
            continue;
        tabLists << node->text(QAccessible::Name);
        EXPECT_FALSE(tabLists.last().isEmpty()) << widget->metaObject()->className() << " has no name";
    }
    // Checked on its own, because the loop above would also pass if it found no tab list at all.
    ASSERT_NE(column->tabBar(), nullptr);
    QAccessibleInterface* viewList = QAccessible::queryAccessibleInterface(column->tabBar());
    ASSERT_NE(viewList, nullptr);
    EXPECT_EQ(viewList->role(), QAccessible::PageTabList);
    EXPECT_FALSE(viewList->text(QAccessible::Name).isEmpty()) << "the recording's views have no name";
    for (const char* name : {"Play audio", "Back 15 seconds", "Forward 15 seconds", "Audio position", "Export Markdown",
                             "Copy text", "Transcript"})
        EXPECT_TRUE(controls.contains(QString::fromLatin1(name))) << name;

    // Space on the position slider, and on the bar itself (a click on it gives it the focus).
    QTest::keyClick(bar->slider(), Qt::Key_Space);
    // keyClick sends the key straight to the given widget, whatever has focus. The two presses
    // depend on their order: nothing has played yet, so the first starts the sound and the second,
    // on the bar, pauses the same player.
    EXPECT_EQ(script->calls.last(), "play 1");
    QTest::keyClick(bar, Qt::Key_Space);
    EXPECT_EQ(script->calls.last(), "pause");
}

} // namespace
} // namespace kestrelink
