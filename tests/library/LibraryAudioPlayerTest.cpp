// The library player's rules against a scripted playback and a clock the test ticks.
#include "core/library/LibraryAudioPlayer.h"
#include "core/library/LibraryViewState.h"
#include "tests/library/ScriptedPlayback.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kestrelink {
namespace {

using test::ManualPlaybackClock;
using test::PlaybackScript;
using test::ScriptedPlaybackEngine;

// One player over an entry with "microphone.m4a" and "system.caf", both present.
struct PlayerRig {
    // The sources are empty files made before the player is built: they only have to exist, since
    // the scripted engine decides the duration and no audio is decoded.
    PlayerRig()
    {
        for (const char* name : {"microphone.m4a", "system.caf"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            file.open(QIODevice::WriteOnly);
            sources.append(file.fileName());
        }
        auto manualClock = std::make_unique<ManualPlaybackClock>();
        // The raw pointer is taken before the move, because the player owns the clock from then
        // on. The tests reach the clock through it only while the player lives.
        clock = manualClock.get();
        player = std::make_unique<LibraryAudioPlayer>(sources, state, engine, std::move(manualClock));
    }
    // Loads and ends the load with `duration` seconds of audio.
    void loaded(double duration)
    {
        // The scripted load stays open until `finish` is called, which is why a test may act
        // between the two calls. `script` is set last, so before this `calls()` has nothing to
        // read.
        player->load();
        script = engine.finish(duration);
    }
    // The playback reports `seconds` at the next tick.
    void tickAt(double seconds)
    {
        // The time is set before the tick, because the tick is what makes the player read it.
        script->time = seconds;
        clock->tick();
    }
    // Before a load has ended there is no script, and the list is empty rather than a null pointer
    // being followed.
    QStringList calls() const { return script ? script->calls : QStringList(); }

    // Members are destroyed from the last to the first: the player goes while the engine and the
    // state still exist, and the temporary folder goes last. `folder` is built from `dir`, so it
    // has to stay below it.
    QTemporaryDir dir;
    QDir folder{dir.path()};
    QStringList sources;
    LibraryViewState state;
    ScriptedPlaybackEngine engine;
    ManualPlaybackClock* clock = nullptr;
    std::unique_ptr<LibraryAudioPlayer> player;
    // Shared, so that a test can still read the calls and the `destroyed` flag after the player
    // has let its playback go.
    std::shared_ptr<PlaybackScript> script;
};

struct PlayerCase {
    const char* name;
    std::function<void(PlayerRig&)> run;
};

// Each case gets a rig of its own from the test at the end, so no case depends on another. In the
// recorded calls the number after "play" or "rate" is the speed, the one after "seek" the target
// in seconds.
const PlayerCase playerCases[] = {
    {"both files are loaded in their order; a missing one is left out",
     [](PlayerRig& rig) {
         rig.player->load();
         EXPECT_EQ(rig.engine.loadedFiles, rig.sources);
         EXPECT_TRUE(rig.player->isLoading());
         EXPECT_FALSE(rig.player->hasPlayer());

         // The file is removed after the player was built and before `load`, so a missing file has
         // to be noticed by the load and not by the constructor.
         PlayerRig missing;
         QFile::remove(missing.sources[1]);
         missing.player->load();
         EXPECT_EQ(missing.engine.loadedFiles, QStringList{missing.sources[0]});
     }},
    {"the load gives the duration and starts the clock every 0.1 s",
     [](PlayerRig& rig) {
         rig.loaded(125.5);
         EXPECT_TRUE(rig.player->hasPlayer());
         EXPECT_EQ(rig.player->duration(), 125.5);
         EXPECT_EQ(rig.player->sliderEnd(), 125.5);
         EXPECT_FALSE(rig.player->playing());
         EXPECT_TRUE(rig.clock->isRunning());
         EXPECT_EQ(rig.clock->interval, std::chrono::milliseconds(100));
         rig.tickAt(1.25);
         EXPECT_EQ(rig.player->position(), 1.25);
         EXPECT_EQ(rig.state.playbackPosition(), 1.25);
         // 400 lies past the 125.5 s of the recording, so the position becomes 125.5.
         rig.tickAt(400);
         EXPECT_EQ(rig.player->position(), 125.5) << "limited to the duration";
     }},
    {"failures: unreadable, nothing to play, a length that is not a number",
     [](PlayerRig& rig) {
         rig.player->load();
         rig.engine.fail(QStringLiteral("Invalid data found when processing input"));
         // The engine's own message is not shown; the player puts its fixed text in its place.
         EXPECT_EQ(rig.player->error(), LibraryAudioPlayer::loadFailedText);
         EXPECT_FALSE(rig.player->hasPlayer());
         rig.player->togglePlayback();
         EXPECT_FALSE(rig.player->playing()) << "the buttons do nothing without a player";
         // NaN needs its own row: each ordered comparison with it is false, so a test for "zero or
         // less" alone would let it pass as a length.
         for (const double duration : {0.0, -1.0, std::nan("")}) {
             PlayerRig other;
             other.loaded(duration);
             EXPECT_EQ(other.player->error(), LibraryAudioPlayer::noAudioText) << duration;
             EXPECT_FALSE(other.player->hasPlayer());
             EXPECT_FALSE(other.clock->isRunning());
         }
     }},
    {"play near the end restarts from 0; play in the middle goes on",
     [](PlayerRig& rig) {
         rig.loaded(60);
         // 59.95 is 0.05 s before the end. The player counts that as finished, so play seeks to 0
         // first and starts afterwards, instead of sounding for a last instant.
         rig.tickAt(59.95);
         rig.player->togglePlayback();
         EXPECT_EQ(rig.calls(), (QStringList{"seek 0", "play 1"}));
         EXPECT_EQ(rig.player->position(), 0);
         EXPECT_TRUE(rig.player->playing());
         rig.tickAt(30);
         rig.player->togglePlayback();
         EXPECT_FALSE(rig.player->playing());
         // The calls so far are dropped, so that the next check sees only the resume: one "play 1"
         // and no seek, from the 30 s where it was paused.
         rig.script->calls.clear();
         rig.player->togglePlayback();
         EXPECT_EQ(rig.calls(), QStringList{"play 1"});
         EXPECT_EQ(rig.player->position(), 30);
     }},
    {"jumps of 15 s stop at both ends",
     [](PlayerRig& rig) {
         rig.loaded(60);
         rig.tickAt(10);
         // 10 - 15 would be -5, so the jump goes to 0. The state's position follows at once,
         // without a tick.
         rig.player->skipBack();
         EXPECT_EQ(rig.player->position(), 0);
         EXPECT_EQ(rig.state.playbackPosition(), 0);
         rig.tickAt(50);
         // 50 + 15 would be 65, so the jump goes to 60. The next jump back counts from that
         // limited position: 60 - 15 = 45, not 50.
         rig.player->skipForward();
         EXPECT_EQ(rig.player->position(), 60);
         rig.player->skipBack();
         EXPECT_EQ(rig.player->position(), 45);
         EXPECT_EQ(rig.calls(), (QStringList{"seek 0", "seek 60", "seek 45"}));
         EXPECT_FALSE(rig.player->playing()) << "a seek leaves a paused player paused";
     }},
    {"a new speed while paused waits for the next play; while playing it applies at once",
     [](PlayerRig& rig) {
         rig.loaded(60);
         rig.player->setSpeed(1.5f);
         EXPECT_FALSE(rig.player->playing());
         // Nothing may reach the playback here, as a rate given to a paused playback could start
         // it. The speed is only remembered and goes out with the next "play 1.5".
         EXPECT_TRUE(rig.calls().isEmpty());
         EXPECT_EQ(rig.player->speedLabel(), LibraryAudioPlayer::speedLabel(1.5f));
         rig.player->togglePlayback();
         rig.player->setSpeed(2.0f);
         EXPECT_EQ(rig.calls(), (QStringList{"play 1.5", "rate 2"}));
     }},
    {"a passage button jumps, plays at the speed and clears the request; pressed again it jumps again",
     [](PlayerRig& rig) {
         rig.loaded(600);
         rig.player->setSpeed(1.25f);
         // Setting the request is enough: the player reacts within this call, with no tick and no
         // press of play.
         rig.state.setRequestedSeek(42.0);
         EXPECT_EQ(rig.calls(), (QStringList{"seek 42", "play 1.25"}));
         EXPECT_TRUE(rig.player->playing());
         EXPECT_EQ(rig.state.requestedSeek(), std::nullopt);
         EXPECT_EQ(rig.state.playbackPosition(), 42);
         rig.tickAt(50);
         // The same target once more, while the sound is already on: it must not be taken for a
         // repeat and skipped, so "seek 42" is recorded twice.
         rig.state.setRequestedSeek(42.0);
         EXPECT_EQ(rig.player->position(), 42);
         EXPECT_EQ(rig.calls().count("seek 42"), 2);
     }},
    {"a request during the load is carried out when the load ends",
     [](PlayerRig& rig) {
         rig.player->load();
         rig.state.setRequestedSeek(12.0);
         EXPECT_EQ(rig.state.requestedSeek(), 12.0) << "kept while nothing can play";
         // The seek and the play happen inside `finish`, before `script` is assigned. They are
         // still found afterwards because the script records them itself.
         rig.script = rig.engine.finish(60);
         EXPECT_EQ(rig.calls(), (QStringList{"seek 12", "play 1"}));
         EXPECT_TRUE(rig.player->playing());
         EXPECT_EQ(rig.state.requestedSeek(), std::nullopt);
     }},
    {"a request after a failed load stays and does nothing",
     [](PlayerRig& rig) {
         rig.player->load();
         rig.engine.fail(QStringLiteral("broken"));
         rig.state.setRequestedSeek(12.0);
         // The request is cleared only when it is carried out, so without a player it keeps its
         // 12.
         EXPECT_EQ(rig.state.requestedSeek(), 12.0);
         EXPECT_FALSE(rig.player->playing());
     }},
    {"while the slider is dragged ticks are ignored; its release seeks and plays on",
     [](PlayerRig& rig) {
         rig.loaded(60);
         rig.player->togglePlayback();
         rig.tickAt(5);
         rig.player->scrubbingChanged(true);
         EXPECT_EQ(rig.calls().last(), "pause");
         EXPECT_TRUE(rig.player->playing()) << "the drag pauses the sound, not the intent";
         rig.player->scrubTo(20);
         // This tick reports 6 s while the handle stands at 20. Were it not ignored, the slider
         // would jump away under the user's hand.
         rig.tickAt(6);
         EXPECT_EQ(rig.player->position(), 20);
         EXPECT_EQ(rig.state.playbackPosition(), 5) << "the passage mark stays during the drag";
         rig.player->scrubbingChanged(false);
         // Only the last two calls are compared, as "play 1" and "pause" were recorded earlier in
         // this case.
         EXPECT_EQ(rig.calls().mid(rig.calls().size() - 2), (QStringList{"seek 20", "play 1"}));
         EXPECT_EQ(rig.state.playbackPosition(), 5);
         // Ticked without a new time: the last one set by the test was 6, so the 20 comes from the
         // seek.
         rig.clock->tick();
         EXPECT_EQ(rig.state.playbackPosition(), 20) << "it follows with the next tick";
     }},
    {"at the end playing turns false",
     [](PlayerRig& rig) {
         rig.loaded(60);
         rig.player->togglePlayback();
         // 59.94 still counts as playing and 59.96 as the end, so the limit lies between 0.06 and
         // 0.04 s before the end.
         rig.tickAt(59.94);
         EXPECT_TRUE(rig.player->playing());
         rig.tickAt(59.96);
         EXPECT_FALSE(rig.player->playing());
     }},
    {"a very short recording plays on a slider of 0.1 s",
     [](PlayerRig& rig) {
         rig.loaded(0.05);
         EXPECT_TRUE(rig.player->hasPlayer());
         // The slider's end does not go below 0.1, although the duration is 0.05.
         EXPECT_EQ(rig.player->sliderEnd(), 0.1);
     }},
    {"a stream that dies stops playing",
     [](PlayerRig& rig) {
         rig.loaded(60);
         rig.player->togglePlayback();
         // The playback reports its own stop here; no call of the player led to it, yet `playing`
         // has to turn false.
         rig.script->stopped();
         EXPECT_FALSE(rig.player->playing());
     }},
    {"teardown stops the sound at once; a load that ends later makes no player",
     [](PlayerRig& rig) {
         rig.loaded(60);
         rig.player->togglePlayback();
         rig.player->teardown();
         EXPECT_EQ(rig.calls().last(), "pause");
         EXPECT_TRUE(rig.script->destroyed);
         EXPECT_FALSE(rig.player->playing());
         EXPECT_FALSE(rig.clock->isRunning());

         PlayerRig late;
         late.player->load();
         late.player->teardown();
         // The load ends after the teardown. The playback it delivers must be destroyed and not
         // kept, and the clock must stay off.
         late.script = late.engine.finish(60);
         EXPECT_FALSE(late.player->hasPlayer());
         EXPECT_TRUE(late.script->destroyed);
         EXPECT_FALSE(late.clock->isRunning());
     }},
};

TEST(LibraryAudioPlayer, Rules)
{
    for (const PlayerCase& c : playerCases) {
        // The checks inside a case do not know which case they belong to; the trace adds its name
        // to a failure.
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        c.run(rig);
    }
}

TEST(LibraryAudioPlayer, SpeedLabelsFollowTheLocale)
{
    QStringList english;
    QStringList german;
    for (const float speed : LibraryAudioPlayer::speeds()) {
        // The locale is passed in, so the result does not depend on the machine that runs the
        // test. It changes the decimal sign only: 0.75 becomes "0,75×" in German, and a whole
        // speed has no decimals in either.
        english.append(LibraryAudioPlayer::speedLabel(speed, QLocale(QLocale::English, QLocale::UnitedStates)));
        german.append(LibraryAudioPlayer::speedLabel(speed, QLocale(QLocale::German, QLocale::Germany)));
    }
    EXPECT_EQ(english, (QStringList{"0.75×", "1×", "1.25×", "1.5×", "2×"}));
    EXPECT_EQ(german, (QStringList{"0,75×", "1×", "1,25×", "1,5×", "2×"}));
}

} // namespace
} // namespace kestrelink
