/*
 * Pins down the text and meter geometry that the dictation HUD shows, by calling free functions
 * with fixed inputs and comparing exact results. The numeric tests cover elapsed time, bar heights
 * and glow, including inputs below zero and, for the meters, levels above one. The text tests
 * build DictationState values through their factories and check which of state, spoken words and
 * caption message wins. The tests share only one constant string, so they can run in any order.
 */
#include "core/dictation/DictationHud.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::DictationHud;

namespace {

// Serves both as the error that must be recognised as silence and as the text expected on display,
// so the two cannot drift apart within these tests.
const QString kNoSpeech = QStringLiteral("No speech was detected.");

TEST(DictationHudTest, ElapsedTimeCountsWholeSecondsWithUnboundedMinutes)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    struct Case {
        qint64 milliseconds;
        const char* text;
    };
    // Part seconds are dropped, so 61'400 ms gives 61 s and "1:01". Minutes never roll into hours:
    // 3'601'000 ms is 3601 s, or 60 × 60 + 1, hence "60:01". An end time before the start reads as
    // zero.
    const Case cases[] = {{0, "0:00"},       {999, "0:00"},       {59'000, "0:59"}, {61'400, "1:01"},
                          {600'000, "10:00"}, {3'601'000, "60:01"}, {-5'000, "0:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(elapsedText(elapsedSeconds(start, start.addMSecs(c.milliseconds))), QString::fromUtf8(c.text));
    }
}

TEST(DictationHudTest, LevelBarsFollowTheProfileUpToLevelOne)
{
    // 4 + profile × 20 × min(level, 1), exactly 4 at or below zero.
    EXPECT_DOUBLE_EQ(levelBarHeight(0, 1), 10);
    EXPECT_DOUBLE_EQ(levelBarHeight(4, 0.5), 14);
    // Bar 13 wraps to 13 − 9 = 4, the bar with profile 1.0 that the line above checks at half
    // level.
    EXPECT_DOUBLE_EQ(levelBarHeight(13, 1), 4 + 1.0 * 20) << "the profile repeats every nine bars";
    EXPECT_DOUBLE_EQ(levelBarHeight(2, 3.5), levelBarHeight(2, 1));
    EXPECT_DOUBLE_EQ(levelBarHeight(2, 0), 4);
    EXPECT_DOUBLE_EQ(levelBarHeight(2, -0.4), 4);
}

TEST(DictationHudTest, EqualizerRestsAtTheThresholdAndStretchesAboveIt)
{
    // Heights of the six bars at full level, where each reaches its own peak.
    const double atOne[] = {10.72, 16.16, 20, 13.92, 18.08, 12};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(equalizerBar(i, 1).height, atOne[i], 1e-9);
        EXPECT_EQ(equalizerBar(i, 1).opacity, 1);
        // Compared exactly, so a level at the threshold must give the resting height and opacity
        // themselves, with no rounding residue.
        EXPECT_EQ(equalizerBar(i, 0.035), (EqualizerBar{4, 0.36}));
        EXPECT_EQ(equalizerBar(i, -1), (EqualizerBar{4, 0.36}));
    }
    // The level is rescaled from the threshold: (0.5175 − 0.035) / (1 − 0.035) = 0.5. Bar 2 then
    // rises half of its 16 above rest, 4 + 8 = 12.
    EXPECT_NEAR(equalizerBar(2, 0.5175).height, 12, 1e-9) << "x = 0.5";
}

TEST(DictationHudTest, OrbGlowGrowsWithTheLevelUpToOne)
{
    EXPECT_DOUBLE_EQ(orbGlowOpacity(-0.5), 0.35);
    EXPECT_DOUBLE_EQ(orbGlowOpacity(0), 0.35);
    // Halfway between the 0.35 floor and the 0.75 ceiling.
    EXPECT_DOUBLE_EQ(orbGlowOpacity(0.5), 0.55);
    EXPECT_DOUBLE_EQ(orbGlowOpacity(4), orbGlowOpacity(1));
    EXPECT_DOUBLE_EQ(orbGlowOpacity(1), 0.75);
}

TEST(DictationHudTest, LiveWordsKeepTheNewest340CharactersFromAWordBoundary)
{
    const DictationState recording = DictationState::recording(QDateTime::currentDateTime());
    const QString exact = QString(340, QLatin1Char('a'));
    EXPECT_EQ(liveDisplayText(recording, exact, QString()), exact);

    // 341 characters: the newest 340 start in the middle of a word, which is dropped.
    const QString words = QStringLiteral("xy ") + QString(338, QLatin1Char('b'));
    // The cut below is worked out from this length, so the test stops here if it is wrong.
    ASSERT_EQ(words.size(), 341);
    // The tail is "y " followed by 338 letters; skipping past its first space leaves just those
    // letters after the ellipsis.
    const QString tail = words.right(340);
    EXPECT_EQ(liveDisplayText(recording, words, QString()), QStringLiteral("… ") + tail.mid(tail.indexOf(QLatin1Char(' ')) + 1));

    // With no space to cut at, all 340 newest characters stay, even though they begin mid-word.
    const QString solid = QString(400, QLatin1Char('c'));
    EXPECT_EQ(liveDisplayText(recording, solid, QString()), QStringLiteral("… ") + solid.right(340));

    // Counted as a reader counts them: an emoji with its modifier is one character.
    const QString thumbs = QStringLiteral("👍🏽");
    QString emoji;
    for (int i = 0; i < 340; ++i)
        emoji += thumbs;
    // Each thumb takes four UTF-16 units, so this string has a size() of 1360 yet counts as 340
    // characters and must come back uncut.
    EXPECT_EQ(liveDisplayText(recording, emoji, QString()), emoji);
}

TEST(DictationHudTest, LiveTextsByState)
{
    const QString listening = QStringLiteral("Listening…");
    const DictationState recording = DictationState::recording(QDateTime::currentDateTime());
    struct Case {
        const char* name;
        DictationState state;
        QString words;
        QString message;
        QString status;
        QString display;
    };
    // While recording, words win over the caption message, which fills in only when there are
    // none. An error shows its own text and ignores words, while a completed state keeps them and
    // falls back to a fixed sentence.
    const Case cases[] = {
        {"recording, no words yet", recording, {}, listening, "Listening · Live captions", listening},
        {"reconnecting", recording, {}, "Reconnecting live captions…", "Reconnecting live captions",
         "Reconnecting live captions…"},
        {"captions need set-up", recording, "so far", "Install a speech model for your language to see live words.",
         "Recording · Set up live captions", "so far"},
        {"no speech", DictationState::error(kNoSpeech), "ignored words", listening, "No speech detected", kNoSpeech},
        {"other failure", DictationState::error("Could not start microphone recording."), "ignored words", listening,
         "Needs attention", "Could not start microphone recording."},
        {"idle", DictationState::idle(), {}, listening, "Ready", listening},
        {"transcribing", DictationState::transcribing(), {}, listening, "Finishing…", "Creating your final text…"},
        {"completed without words", DictationState::completed(), {}, listening, "Inserted", "Inserted into your app."},
        {"completed with words", DictationState::completed(), "kept words", listening, "Inserted", "kept words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(liveStatusLine(c.state, c.message), c.status);
        EXPECT_EQ(liveDisplayText(c.state, c.words, c.message), c.display);
    }
    EXPECT_TRUE(isNoSpeechFailure(DictationState::error(kNoSpeech)));
    // The match covers the whole message, so one that merely starts with the no-speech sentence
    // counts as an ordinary failure.
    EXPECT_FALSE(isNoSpeechFailure(DictationState::error(kNoSpeech + QStringLiteral(" Your audio is saved."))));
}

TEST(DictationHudTest, StopHelpNamesTheCurrentShortcut)
{
    EXPECT_EQ(stopDictationHelp(QStringLiteral("Ctrl+Alt+Space")), QStringLiteral("Stop dictation (Ctrl+Alt+Space)"));
    // Without a shortcut the parentheses go too, rather than being left empty.
    EXPECT_EQ(stopDictationHelp(std::nullopt), QStringLiteral("Stop dictation"));
}

} // namespace
