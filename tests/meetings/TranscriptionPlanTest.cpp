/*
 * Checks the rules that divide a recording into timed parts, track which are done and assemble the
 * transcript. A part's optional text carries its state: no value means pending, while an empty
 * string means done without words of its own. The tests build plans from a duration, read
 * transcript and progress from hand-written ones, and upgrade plans of the first format, which
 * loses their text but keeps their time ranges.
 */
#include "core/meetings/TranscriptionPlanRules.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using Part = MeetingTranscriptionPlan::Part;

namespace {

// Reduces a plan to its start and duration pairs, so that the division can be compared apart from
// the texts.
std::vector<std::pair<double, double>> ranges(const MeetingTranscriptionPlan& plan)
{
    std::vector<std::pair<double, double>> result;
    for (const Part& part : plan.parts)
        result.emplace_back(part.start, part.duration);
    return result;
}

// Parts follow each other without gaps; all but the last have the part length; a short
// remainder joins the last part instead of standing alone.
TEST(TranscriptionPlanTest, BuildDividesTheSpeechIntoParts)
{
    using Ranges = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        double duration;
        QString model;
        qint64 completed;
        Ranges parts;
    };
    const QString cloud = QStringLiteral("gpt-4o-transcribe");
    const QString qwen = QStringLiteral("qwen3-asr-flash");
    // The usual part is 45 s, and 180 s for the long-part model when nothing is done yet. For 90.4
    // s the remainder of 0.4 s joins the second part, giving 45.4 s, while at 91 s the remainder
    // of 1 s stands alone. The expected value is written as 90.4 - 45 because the doubles are
    // compared exactly.
    for (const Case& c : {
             Case{"100 s in three parts", 100, cloud, 0, {{0, 45}, {45, 45}, {90, 10}}},
             Case{"the long-part model in one", 100, qwen, 0, {{0, 100}}},
             Case{"done parts force the short length", 100, qwen, 1, {{0, 45}, {45, 45}, {90, 10}}},
             Case{"on the device", 100, QStringLiteral("apple-on-device"), 0, {{0, 45}, {45, 45}, {90, 10}}},
             Case{"exactly two parts", 90, cloud, 0, {{0, 45}, {45, 45}}},
             Case{"a few ms past two parts", 90.4, cloud, 0, {{0, 45}, {45, 90.4 - 45}}},
             Case{"a remainder of one second stands", 91, cloud, 0, {{0, 45}, {45, 45}, {90, 1}}},
             Case{"a short meeting", 0.15, cloud, 0, {{0, 0.15}}},
             Case{"past the long parts", 360.5, qwen, 0, {{0, 180}, {180, 180.5}}},
         }) {
        SCOPED_TRACE(c.name);
        const MeetingTranscriptionPlan plan = TranscriptionPlanRules::build(c.duration, c.model, c.completed, QStringLiteral("T"));
        EXPECT_EQ(plan.version, 2);
        EXPECT_EQ(ranges(plan), c.parts);
        // Parts already done get an empty text, not a missing one: their words are in the prefix,
        // and a missing text would have them transcribed again.
        for (qsizetype i = 0; i < plan.parts.size(); ++i)
            EXPECT_EQ(plan.parts[i].text, i < c.completed ? std::optional<QString>(QString()) : std::nullopt);
        EXPECT_EQ(plan.prefixTranscript, c.completed > 0 ? QStringLiteral("T") : QString());
    }
    // More done parts than the new plan has: every part is done.
    const auto all = TranscriptionPlanRules::build(50, QStringLiteral("whisper-1"), 7, QStringLiteral("old"));
    // 50 s gives two parts, so a count of 7 marks both as done; their empty texts add nothing to
    // the prefix.
    EXPECT_TRUE(TranscriptionPlanRules::pendingIndices(all).isEmpty());
    EXPECT_EQ(TranscriptionPlanRules::transcript(all), QStringLiteral("old"));
}

// The transcript shows the prefix and the finished leading parts; a gap hides what follows it
// while progress counts every finished part.
TEST(TranscriptionPlanTest, TranscriptCountsAndPendingParts)
{
    // The second part is blank: it counts as done but gets no block in the transcript. The third
    // is pending, so "World" stays hidden, yet its 45 s are in the 135 completed seconds.
    MeetingTranscriptionPlan plan{2, QString(), {{0, 45, QStringLiteral(" Hello\n")}, {45, 45, QStringLiteral(" \n ")},
                                                  {90, 45, std::nullopt}, {135, 45, QStringLiteral("World")}}};
    EXPECT_EQ(TranscriptionPlanRules::transcript(plan), QStringLiteral("[00:00]\nHello"));
    EXPECT_EQ(TranscriptionPlanRules::completedPrefixCount(plan), 2);
    EXPECT_EQ(TranscriptionPlanRules::completedSeconds(plan), 135);
    EXPECT_EQ(TranscriptionPlanRules::pendingIndices(plan), QList<int>{2});

    // Filling the gap reveals the last part as well. Each marker comes from the start of its part:
    // 90 s reads 01:30 and 135 s reads 02:15.
    plan.parts[2].text = QStringLiteral("there");
    plan.prefixTranscript = QStringLiteral("Earlier words ");
    EXPECT_EQ(TranscriptionPlanRules::transcript(plan),
              QStringLiteral("Earlier words \n\n[00:00]\nHello\n\n[01:30]\nthere\n\n[02:15]\nWorld"))
        << "the prefix stands untrimmed";
    EXPECT_EQ(TranscriptionPlanRules::completedPrefixCount(plan), 4);

    // Minutes run past 59 without an hour field, and fractions of a second are dropped: 3735.9 s
    // is 62 minutes and 15 seconds.
    const MeetingTranscriptionPlan late{2, QString(), {{3735.9, 45, QStringLiteral("late")}}};
    EXPECT_EQ(TranscriptionPlanRules::transcript(late), QStringLiteral("[62:15]\nlate"));
    // With the first part pending, no later part can show, and only the prefix remains.
    const MeetingTranscriptionPlan waiting{2, QStringLiteral("prefix"), {{0, 45, std::nullopt}, {45, 3, QStringLiteral("x")}}};
    EXPECT_EQ(TranscriptionPlanRules::transcript(waiting), QStringLiteral("prefix"));
    EXPECT_EQ(TranscriptionPlanRules::completedPrefixCount(waiting), 0);
    EXPECT_EQ(TranscriptionPlanRules::transcript(MeetingTranscriptionPlan{}), QString());
}

// Only the first format is transcribed afresh; a later one is left for the run to refuse.
TEST(TranscriptionPlanTest, UpgradesOnlyTheFirstFormat)
{
    const MeetingTranscriptionPlan written{1, QStringLiteral("p"), {{0, 45, QStringLiteral("a")}, {45, 5, QString()}}};
    MeetingTranscriptionPlan legacy = written;
    TranscriptionPlanRules::upgradeLegacyVersion(legacy);
    // The upgrade clears the prefix and every text, the empty one included, so that all parts
    // become pending again.
    EXPECT_EQ(legacy, (MeetingTranscriptionPlan{2, QString(), {{0, 45, std::nullopt}, {45, 5, std::nullopt}}}));
    for (qint64 version : {2, 3}) {
        MeetingTranscriptionPlan plan = written;
        plan.version = version;
        TranscriptionPlanRules::upgradeLegacyVersion(plan);
        EXPECT_EQ(plan.version, version);
        EXPECT_EQ(plan.parts, written.parts);
    }
}

} // namespace
