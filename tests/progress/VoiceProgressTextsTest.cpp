/*
 * Checks the exact wording shown for voice progress in US English: level, XP, next step,
 * milestones and streak. A helper turns word and meeting totals into a VoiceProgress, a
 * VoiceProgressTexts is built from that, and its strings are compared whole. The expected values
 * also fix the scoring underneath: ten words give 1 XP with the remainder dropped, and one meeting
 * gives 25 XP. The streak test builds its own credits, because it is the one that depends on
 * dates.
 */
#include "core/progress/VoiceProgressTexts.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

// Fixing the locale keeps the grouping commas in the expected strings independent of the machine's
// own settings.
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);

// Words go into a single credit and each meeting into one of its own, under fresh ids so that no
// insert replaces another: totals(500, 50) makes 51 entries. The date stays 0, so the result suits
// totals but not streaks.
VoiceProgress totals(qint64 words, qint64 meetings)
{
    VoiceProgress progress;
    if (words > 0)
        progress.credits.insert(QUuid::createUuid(), VoiceCredit{words, 0, 0});
    for (qint64 i = 0; i < meetings; ++i)
        progress.credits.insert(QUuid::createUuid(), VoiceCredit{0, 1, 0});
    return progress;
}

// The lines keep the order of milestones(), three for words and then three for meetings, and
// callers compare or index them by that order.
QStringList countLines(const VoiceProgress& progress)
{
    const VoiceProgressTexts texts(progress, usEnglish);
    QStringList lines;
    for (const VoiceMilestone& milestone : VoiceProgressTexts::milestones(progress))
        lines << texts.milestoneCountLine(milestone);
    return lines;
}

TEST(VoiceProgressTexts, WhatTheCardAndThePageSayForAScore)
{
    struct Case {
        const char* name;
        VoiceProgress progress;
        const char* level;
        const char* title;
        const char* experience;
        const char* nextLevel;
        const char* encouragement;
        // Empty once no milestone is left to earn, as in the row with 10,000 words and 100
        // meetings.
        std::optional<QString> nextMilestone;
        const char* earned;
    };
    // In the tie row, 500 of 1,000 words and 50 of 100 meetings are both half way, so the earlier
    // one is named. Its XP is 500 / 10 + 50 * 25 = 1,300, which leaves 200 to level 5 at 1,500.
    // The last row shows that milestones do not follow the level: without any words, three stay
    // open even at level 10.
    const Case cases[] = {
        {"empty", totals(0, 0), "Level 1", "First words", "0 XP", "100 XP to level 2",
         "Keep speaking. Your next level is getting closer.", QStringLiteral("100 more words to earn First words"),
         "0 / 6 earned"},
        {"one word short", totals(99, 0), "Level 1", "First words", "9 XP", "91 XP to level 2",
         "Keep speaking. Your next level is getting closer.", QStringLiteral("1 more word to earn First words"),
         "0 / 6 earned"},
        {"a tie goes to the earlier milestone", totals(500, 50), "Level 4", "In the flow", "1,300 XP",
         "200 XP to level 5", "Keep speaking. Your next level is getting closer.",
         QStringLiteral("500 more words to earn In the flow"), "3 / 6 earned"},
        {"level 6, every milestone", totals(10000, 100), "Level 6", "Power speaker", "3,500 XP", "2,500 XP to level 7",
         "Keep speaking. Your next level is getting closer.", std::nullopt, "6 / 6 earned"},
        {"level 10", totals(0, 1000), "Level 10", "Legend", "25,000 XP", "Top level reached",
         "You’ve reached the highest level.", QStringLiteral("100 more words to earn First words"), "3 / 6 earned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VoiceProgressTexts texts(c.progress, usEnglish);
        EXPECT_EQ(texts.cardLevel(), QString::fromUtf8(c.level));
        EXPECT_EQ(VoiceProgressTexts::levelTitle(texts.level()), QString::fromUtf8(c.title));
        EXPECT_EQ(texts.experienceText(), QString::fromUtf8(c.experience));
        EXPECT_EQ(texts.nextLevelText(), QString::fromUtf8(c.nextLevel));
        // The top-level sentence contains a curly apostrophe, so the literals have to be decoded
        // as UTF-8.
        EXPECT_EQ(texts.heroEncouragement(), QString::fromUtf8(c.encouragement));
        EXPECT_EQ(texts.nextMilestoneText(), c.nextMilestone);
        EXPECT_EQ(texts.milestonesEarnedText(), QString::fromUtf8(c.earned));
    }
}

TEST(VoiceProgressTexts, CountsAreGroupedButLevelsAndAccessibleNumbersArePlain)
{
    const VoiceProgressTexts texts(totals(12340, 0), usEnglish);
    EXPECT_EQ(texts.experienceText(), QStringLiteral("1,234 XP"));
    // The same 1234 XP that is grouped on the card stays ungrouped in the accessible name.
    EXPECT_EQ(texts.cardAccessibleName(), QStringLiteral("Your progress, level 4, 1234 XP"));
    EXPECT_EQ(texts.badgeAccessibleName(), QStringLiteral("Level 4"));
    EXPECT_EQ(texts.wordsValue(), QStringLiteral("12,340"));
    EXPECT_EQ(texts.percentage(0.4347), QStringLiteral("43%"));

    EXPECT_EQ(countLines(totals(0, 0)),
              (QStringList{QStringLiteral("0 / 100 words"), QStringLiteral("0 / 1,000 words"), QStringLiteral("0 / 10,000 words"),
                           QStringLiteral("0 / 5 meetings"), QStringLiteral("0 / 25 meetings"),
                           QStringLiteral("0 / 100 meetings")}));
    // Reaching a target exactly counts as earned, and an earned line drops its current count.
    EXPECT_EQ(countLines(totals(10000, 100)),
              (QStringList{QStringLiteral("100 words"), QStringLiteral("1,000 words"), QStringLiteral("10,000 words"),
                           QStringLiteral("5 meetings"), QStringLiteral("25 meetings"), QStringLiteral("100 meetings")}));
    // Four meetings with every word milestone earned: the plural stays on the count line.
    const VoiceProgressTexts four(totals(10000, 4), usEnglish);
    // Singular, because one meeting is missing, while the count line below takes its plural from
    // the target of 5.
    EXPECT_EQ(four.nextMilestoneText(), QStringLiteral("1 more meeting to earn First conversations"));
    EXPECT_EQ(countLines(totals(10000, 4)).at(3), QStringLiteral("4 / 5 meetings"));
}

TEST(VoiceProgressTexts, TheStreakSaysDayOrDays)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0), QTimeZone::systemTimeZone());
    const auto daysBack = [&](std::initializer_list<int> days) {
        VoiceProgress progress;
        for (const int back : days) {
            // A credit's date is given in seconds since the start of 2001 in UTC. secsTo measures
            // between instants, so the local time zone of now needs no correction here.
            const double date = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).secsTo(now.addDays(-back));
            progress.credits.insert(QUuid::createUuid(), VoiceCredit{10, 0, date});
        }
        return VoiceProgressTexts(progress, usEnglish).streakValue(now);
    };
    EXPECT_EQ(daysBack({}), QStringLiteral("0 days"));
    EXPECT_EQ(daysBack({0}), QStringLiteral("1 day"));
    EXPECT_EQ(daysBack({0, 1}), QStringLiteral("2 days"));
}

} // namespace
} // namespace kestrelink
