// Space in the library's list plays and pauses the selected recording, end to end: the real
// player over the rig's sound server, heard at the monitor of its default output.
#include "app/library/EntryDetailColumn.h"
#include "app/library/LibraryAudioPlayerView.h"
#include "core/library/LibraryAudioPlayer.h"
#include "platform/audio/PulseAudioPlayback.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/library/EntryDetailFixture.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The fixture joins three things: a generated tone, a factory that puts a real player view into
// the detail column, and the monitor that listens to what comes out. The test drives the player
// only through key presses, then compares the player's own flag, the position in the view's state
// and the sound heard. Player and view change as events are handled, so nearly every check polls
// until a deadline.
class ListPlaybackSound : public test::EntryDetailTest {
protected:
    // `seconds` of a 440 Hz tone at half of full scale.
    static std::vector<int16_t> tone(double seconds)
    {
        const int rate = test::MonitorRecording::sampleRate;
        // The length is seconds times rate, with the fraction cut off. The same rate must go to
        // the WAV writer, or the pitch and duration would change.
        std::vector<int16_t> samples(size_t(seconds * rate));
        // The phase is worked out from the index, so no rounding error builds up. The peak of
        // 16384 stays well inside the int16_t range.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(std::lround(16384 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate)));
        return samples;
    }

    EntryDetailSlots realPlayer()
    {
        EntryDetailSlots slots;
        // The lambda keeps `this` to reach the engine, so these slots must not be used after the
        // fixture is gone.
        slots.makePlayer = [this](const EntryPlayerContext& context) -> QWidget* {
            return new LibraryAudioPlayerView(context.sources, *context.state, engine);
        };
        return slots;
    }

    double position() const { return view->state().playbackPosition(); }

    // Whether the position stays where it is for a while.
    bool positionRests()
    {
        // The comparison is exact on purpose: a single position update within the second gives
        // false, and the caller may try again.
        const double before = position();
        test::spinEventLoop(1s);
        return position() == before;
    }

    platform::PulseAudioPlaybackEngine engine;
    test::MonitorRecording monitor;
};

TEST_F(ListPlaybackSound, SpaceInTheListPlaysAndPausesTheSelectedRecording)
{
    ASSERT_TRUE(monitor.isOpen()) << "the rig's monitor cannot be recorded";
    LibraryEntry meeting = test::entryOn(LibraryEntry::Kind::meeting, QStringLiteral("Review"), 795'000'000,
                                         QStringLiteral("[00:00] first\n[00:10] second"));
    meeting.audioFiles = {QStringLiteral("microphone.wav")};
    const LibraryEntry other = test::entryOn(LibraryEntry::Kind::meeting, QStringLiteral("Other"), 794'000'000);
    openStore({meeting, other});
    // The store has to be open first, since it names the entry's folder. Thirty seconds of tone
    // keep the recording from ending by itself while the test expects it to play.
    ASSERT_TRUE(test::writeWav(QDir(store->folder(meeting.id).value()).filePath(QStringLiteral("microphone.wav")),
                               tone(30), test::MonitorRecording::sampleRate));
    showDetail(realPlayer());
    view->state().setSelection(meeting.id);
    QApplication::processEvents();
    auto* bar = qobject_cast<LibraryAudioPlayerView*>(column->player());
    ASSERT_NE(bar, nullptr);
    // The view may have no player yet, so the pointer is tested before it is asked whether it has
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return bar->player() && bar->player()->hasPlayer(); }, 30s)) << "never loaded";
    ASSERT_FALSE(bar->player()->playing());

    // The list has the keyboard, as after a click on the row.
    view->activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the key presses below
    // would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    list()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list(); }));
    // The key goes to whichever widget has the focus at that moment, so a player that took it
    // would receive the next Space.
    const auto pressSpace = [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); };

    pressSpace();
    ASSERT_TRUE(waitUntil([&] { return bar->player()->playing(); }, 10s)) << "Space in the list did not play";
    const double started = position();
    EXPECT_TRUE(waitUntil([&] { return position() > started + 0.5; }, 30s)) << "the position does not move";
    EXPECT_TRUE(waitUntil([&] { return monitor.hearsSound(200ms); }, 30s)) << "nothing is heard";
    EXPECT_EQ(QApplication::focusWidget(), list()) << "playing took the keyboard from the list";
    EXPECT_EQ(view->state().selection(), meeting.id);

    pressSpace();
    ASSERT_TRUE(waitUntil([&] { return !bar->player()->playing(); }, 10s)) << "Space in the list did not pause";
    EXPECT_TRUE(waitUntil([&] { return positionRests(); }, 30s)) << "the position moves on while paused";
    // Sound already buffered may still arrive after the pause, so the test waits for one quiet
    // stretch.
    EXPECT_TRUE(waitUntil([&] { return !monitor.hearsSound(500ms); }, 30s)) << "the sound goes on while paused";
    EXPECT_EQ(QApplication::focusWidget(), list()) << "pausing took the keyboard from the list";
    EXPECT_EQ(view->state().selection(), meeting.id);

    // And Space again goes on from where it paused.
    const double paused = position();
    pressSpace();
    ASSERT_TRUE(waitUntil([&] { return bar->player()->playing(); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return position() > paused + 0.5; }, 30s));
    EXPECT_GE(position(), paused - 0.1) << "it started over";
    pressSpace();
    EXPECT_TRUE(waitUntil([&] { return !bar->player()->playing(); }, 10s));
}

} // namespace
} // namespace kestrelink
