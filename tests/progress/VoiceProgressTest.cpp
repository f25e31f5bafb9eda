/*
 * Checks the rules of VoiceProgress without a store: which library entries earn credits, how
 * credits merge, how they turn into points, levels and a daily streak, and how they are written as
 * JSON. Credits are keyed by entry id and hold words, meetings and a date. Totals, level and
 * streak are worked out from them, so most tests fill the credits directly and compare the
 * results. The tests of addCredits start from real entries instead, and the streak tests pass in
 * the current time and the time zone to stay independent of the clock.
 */
#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntry.h"
#include "core/progress/VoiceProgress.h"
#include "tests/library/LibraryFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// The transcript has words on purpose: the expected meeting credits hold zero words, which shows
// that a meeting earns for its length and audio and not for its text.
LibraryEntry meeting(Status status, double duration, QStringList audio)
{
    LibraryEntry entry = test::makeEntry(Kind::meeting, status, QStringLiteral("many many words in a meeting"));
    entry.duration = duration;
    entry.audioFiles = std::move(audio);
    return entry;
}

// Puts all words into one credit and each meeting into its own, under fresh ids so that none
// replaces another. With 0 meetings only the word credit remains.
VoiceProgress withTotals(qint64 words, qint64 meetings)
{
    VoiceProgress progress;
    progress.credits.insert(QUuid::createUuid(), VoiceCredit{words, 0, 0});
    for (qint64 i = 0; i < meetings; ++i)
        progress.credits.insert(QUuid::createUuid(), VoiceCredit{0, 1, 0});
    return progress;
}

TEST(VoiceProgress, WordCountCountsOnlySegmentsWithLettersMarksOrNumbers)
{
    // The third text gives It's, 2026, and, e, mail, costs and 5.50, which makes 7: the hyphen
    // splits a word, while the apostrophe and the decimal point do not. Segments of only
    // punctuation, symbols or emoji count as nothing.
    const struct {
        QString text;
        qint64 expected;
    } cases[] = {
        {QStringLiteral("Hello, world!"), 2},
        {QStringLiteral("... !!! — ? 🎉 $%&"), 0},
        {QStringLiteral("It's 2026 and e-mail costs $5.50"), 7},
        {QStringLiteral("  naïve café\tdéjà\nvu  "), 4},
        {QString(), 0},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(VoiceProgress::wordCount(testCase.text), testCase.expected) << testCase.text.toStdString();
}

TEST(VoiceProgress, CreditRules)
{
    // The file name decides whether a meeting has audio that earns: these two names do, while
    // imported.mp3 in the table does not.
    const QStringList mic{QStringLiteral("microphone.m4a")};
    const QStringList system{QStringLiteral("system.caf")};
    // A dictation has to be ready, but a meeting may be saved, ready or even failed, as long as it
    // is no longer recording. The meeting limit is 60 seconds inclusive, so 59.9 earns nothing,
    // and 90 seconds still make one meeting. An infinite duration is refused although it is above
    // the limit.
    const struct {
        const char* name;
        LibraryEntry entry;
        std::optional<VoiceCredit> expected; // date filled in below
    } cases[] = {
        {"ready dictation earns its words", test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("Hello, world!")),
         VoiceCredit{2, 0, 0}},
        {"punctuation earns nothing", test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("?! …")), std::nullopt},
        {"transcribing dictation earns nothing", test::makeEntry(Kind::dictation, Status::transcribing, QStringLiteral("two words")),
         std::nullopt},
        {"rewrites never earn", test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("two words")), std::nullopt},
        {"a minute of meeting", meeting(Status::saved, 60, mic), VoiceCredit{0, 1, 0}},
        {"just under a minute", meeting(Status::ready, 59.9, mic), std::nullopt},
        {"meeting without audio", meeting(Status::ready, 600, {QStringLiteral("imported.mp3")}), std::nullopt},
        {"meeting still recording", meeting(Status::recording, 600, mic), std::nullopt},
        {"failed meeting with system audio", meeting(Status::failed, 90, system), VoiceCredit{0, 1, 0}},
        {"infinite duration", meeting(Status::ready, std::numeric_limits<double>::infinity(), mic), std::nullopt},
    };
    for (const auto& testCase : cases) {
        VoiceProgress progress;
        progress.addCredits(testCase.entry);
        // An entry that earns nothing must leave no credit at all, not one with zero counts.
        if (!testCase.expected) {
            EXPECT_TRUE(progress.credits.isEmpty()) << testCase.name;
            continue;
        }
        VoiceCredit expected = *testCase.expected;
        expected.date = testCase.entry.date;
        EXPECT_EQ(progress.credits.value(testCase.entry.id), expected) << testCase.name;
        EXPECT_EQ(progress.credits.size(), 1) << testCase.name;
    }
}

TEST(VoiceProgress, CreditsNeverShrink)
{
    VoiceProgress progress;
    LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("one two three four"));
    progress.addCredits(entry);
    const double firstDate = entry.date;
    // The same entry returns one day later with 1 word instead of 4. The credit keeps the higher
    // count and also its first date, so an edit cannot move it to another day of the streak.
    entry.transcript = QStringLiteral("one");
    entry.date += 86400;
    progress.addCredits(entry);
    EXPECT_EQ(progress.credits.value(entry.id), (VoiceCredit{4, 0, firstDate}));
    // A failed dictation would earn nothing if it were new, but the credit it already has is not
    // taken away.
    entry.status = Status::failed;
    progress.addCredits(entry);
    EXPECT_EQ(progress.credits.value(entry.id), (VoiceCredit{4, 0, firstDate}));
}

// The store skips a save when a merge would change nothing: the two must agree on every kind
// of earned credit.
TEST(VoiceProgress, GainsFromAgreesWithWhatAMergeChanges)
{
    const QUuid known = QUuid::createUuid();
    VoiceProgress progress;
    // The starting point for the rows below, which change one part at a time: the date, lower
    // counts, more words, more calls, or the id.
    progress.credits.insert(known, VoiceCredit{10, 2, 100});
    const struct {
        const char* name;
        QUuid id;
        VoiceCredit earned;
    } cases[] = {
        {"the same counts", known, {10, 2, 100}},
        {"the same counts on another date", known, {10, 2, 500}},
        {"fewer words and calls", known, {3, 1, 100}},
        {"more words", known, {11, 2, 100}},
        {"more calls", known, {10, 3, 100}},
        {"a new entry", QUuid::createUuid(), {0, 0, 100}},
    };
    // The merge runs on a copy, so each row starts from the same progress. The check compares the
    // two methods with each other and not with a fixed answer, so a change to the merge rule needs
    // the same change in gainsFrom.
    for (const auto& testCase : cases) {
        VoiceProgress earned;
        earned.credits.insert(testCase.id, testCase.earned);
        VoiceProgress merged = progress;
        merged.merge(earned);
        EXPECT_EQ(progress.gainsFrom(earned), !(merged == progress)) << testCase.name;
    }
    EXPECT_FALSE(progress.gainsFrom(VoiceProgress{}));
}

TEST(VoiceProgress, PointsLevelsAndFractions)
{
    // Ten words make a point, rounded down, and a meeting makes 25, so 999 words give 99 points
    // and 4 meetings give 100. Level 2 runs from 100 to 300 points, so 299 points fill (299 - 100)
    // / 200 = 0.995 of it. Level 9 runs from 16000 to 25000. Level 10 is the last and its bar is
    // always full.
    const struct {
        qint64 words;
        qint64 meetings;
        qint64 points;
        int level;
        double fraction;
    } cases[] = {
        {0, 0, 0, 1, 0.0},
        {999, 0, 99, 1, 0.99},
        {1000, 0, 100, 2, 0.0},
        {0, 4, 100, 2, 0.0},
        {2999, 0, 299, 2, 0.995},
        {7000, 0, 700, 4, 0.0},
        {249990, 0, 24999, 9, 8999.0 / 9000.0},
        {0, 1000, 25000, 10, 1.0},
        {std::numeric_limits<qint64>::max(), 0, std::numeric_limits<qint64>::max() / 10, 10, 1.0},
    };
    for (const auto& testCase : cases) {
        const VoiceProgress progress = withTotals(testCase.words, testCase.meetings);
        EXPECT_EQ(progress.experiencePoints(), testCase.points) << testCase.words << "/" << testCase.meetings;
        EXPECT_EQ(progress.level(), testCase.level) << testCase.words << "/" << testCase.meetings;
        EXPECT_DOUBLE_EQ(progress.levelProgress(), testCase.fraction) << testCase.words << "/" << testCase.meetings;
    }
    // Words are divided as a total, not per credit.
    VoiceProgress split;
    split.credits.insert(QUuid::createUuid(), VoiceCredit{5, 0, 0});
    split.credits.insert(QUuid::createUuid(), VoiceCredit{5, 0, 0});
    // Five and five words make ten, which is one point. Rounding each credit down first would give
    // 0.
    EXPECT_EQ(split.experiencePoints(), 1);
}

TEST(VoiceProgress, HugeAndNegativeCountsSaturate)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    VoiceProgress huge;
    // Two credits at the maximum make the sum itself overflow unless it is held at the limit. The
    // points need the same care, since meetings are multiplied by 25.
    huge.credits.insert(QUuid::createUuid(), VoiceCredit{max, max, 0});
    huge.credits.insert(QUuid::createUuid(), VoiceCredit{max, max, 0});
    EXPECT_EQ(huge.totalWords(), max);
    EXPECT_EQ(huge.totalMeetings(), max);
    EXPECT_EQ(huge.experiencePoints(), max);
    EXPECT_EQ(huge.level(), 10);

    VoiceProgress negative;
    // The mirror case: min plus -5 must stay at min and not wrap round to a large positive total,
    // which would show the highest level.
    negative.credits.insert(QUuid::createUuid(), VoiceCredit{min, min, 0});
    negative.credits.insert(QUuid::createUuid(), VoiceCredit{-5, -5, 0});
    EXPECT_EQ(negative.totalWords(), min);
    EXPECT_EQ(negative.totalMeetings(), min);
    EXPECT_EQ(negative.experiencePoints(), min);
    EXPECT_EQ(negative.level(), 1);
    EXPECT_EQ(negative.levelProgress(), 0.0) << "a damaged file's counts never show a bar below empty";
}

class DailyStreak : public ::testing::Test {
protected:
    // Stores the moment as the number a credit carries. Each call uses a new id, so several
    // credits can fall on the same day.
    void creditAt(const QDateTime& when)
    {
        progress.credits.insert(QUuid::createUuid(), VoiceCredit{1, 0, ReferenceDate::fromDateTime(when)});
    }
    VoiceProgress progress;
    const QTimeZone berlin{QByteArrayLiteral("Europe/Berlin")};
};

TEST_F(DailyStreak, CountsBackFromTodayOrYesterday)
{
    // Noon keeps every credit of the table well away from midnight, so only whole days matter
    // here. With no credits at all the streak is 0.
    const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), berlin);
    EXPECT_EQ(progress.dailyStreak(now, berlin), 0);

    // A missing today does not end the streak, because it may start from yesterday: {1, 2} gives
    // 2. Two missing days do, so {2} gives 0. In {0, 1, 3, 4} the count stops at the missing day
    // 2, and the older days add nothing.
    const struct {
        const char* name;
        QList<int> daysAgo;
        int expected;
    } cases[] = {
        {"today and yesterday", {0, 1}, 2},
        {"only yesterday", {1}, 1},
        {"yesterday and the day before, none yet today", {1, 2}, 2},
        {"only two days ago", {2}, 0},
        {"two credits on one day count once", {0, 0, 1}, 2},
        {"a gap ends the streak", {0, 1, 3, 4}, 2},
    };
    for (const auto& testCase : cases) {
        // The rows share the fixture's progress, so each one has to start without the credits of
        // the row before.
        progress.credits.clear();
        for (int daysAgo : testCase.daysAgo)
            creditAt(now.addDays(-daysAgo));
        EXPECT_EQ(progress.dailyStreak(now, berlin), testCase.expected) << testCase.name;
    }
}

TEST_F(DailyStreak, UsesCalendarDaysAcrossMidnightAndDaylightSaving)
{
    // The zone comes from the system's time zone data. If that is missing, the test stops here
    // rather than failing on wrong dates.
    ASSERT_TRUE(berlin.isValid());
    // Two minutes apart, on two calendar days.
    creditAt(QDateTime(QDate(2026, 6, 9), QTime(23, 59), berlin));
    creditAt(QDateTime(QDate(2026, 6, 10), QTime(0, 1), berlin));
    EXPECT_EQ(progress.dailyStreak(QDateTime(QDate(2026, 6, 10), QTime(0, 2), berlin), berlin), 2);
    // Berlin is two hours ahead of UTC in June, so 22:10 UTC on the 9th is 00:10 on the 10th
    // there, and both credit days count.
    EXPECT_EQ(progress.dailyStreak(QDateTime(QDate(2026, 6, 9), QTime(22, 10), QTimeZone::utc()), berlin), 2)
        << "now is converted into the calendar's zone";
    // In UTC the credits lie at 21:59 and 22:01 on 9 June, and now is 22:02 on that same day, so
    // the streak is 1.
    EXPECT_EQ(progress.dailyStreak(QDateTime(QDate(2026, 6, 10), QTime(0, 2), berlin), QTimeZone::utc()), 1)
        << "in UTC both credits fall on one day";

    // Clocks go forward at 02:00 on 29 March 2026 (a 23-hour day) and back on 25 October (25 hours).
    progress.credits.clear();
    // The three credits span only 46 hours and 40 minutes, yet they lie on three calendar days.
    // Counting elapsed time in steps of 24 hours would not show that.
    creditAt(QDateTime(QDate(2026, 3, 28), QTime(0, 30), berlin));
    creditAt(QDateTime(QDate(2026, 3, 29), QTime(23, 30), berlin));
    creditAt(QDateTime(QDate(2026, 3, 30), QTime(0, 10), berlin));
    EXPECT_EQ(progress.dailyStreak(QDateTime(QDate(2026, 3, 30), QTime(9, 0), berlin), berlin), 3);
    progress.credits.clear();
    // Here the last two credits are 48 hours and 50 minutes apart because of the extra hour, but
    // their dates still follow each other and the streak must not break.
    creditAt(QDateTime(QDate(2026, 10, 24), QTime(23, 50), berlin));
    creditAt(QDateTime(QDate(2026, 10, 25), QTime(0, 5), berlin));
    creditAt(QDateTime(QDate(2026, 10, 26), QTime(23, 55), berlin));
    EXPECT_EQ(progress.dailyStreak(QDateTime(QDate(2026, 10, 26), QTime(23, 59), berlin), berlin), 3);
}

TEST_F(DailyStreak, DatesBeyondAnyCalendarMarkNoDay)
{
    const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), berlin);
    // Such dates come from a file with extreme numbers. They are passed over, so they neither
    // start a streak nor keep today's credit, added below, from counting.
    progress.credits.insert(QUuid::createUuid(), VoiceCredit{1, 0, 1e300});
    progress.credits.insert(QUuid::createUuid(), VoiceCredit{1, 0, -1e300});
    EXPECT_EQ(progress.dailyStreak(now, berlin), 0);
    creditAt(now);
    EXPECT_EQ(progress.dailyStreak(now, berlin), 1);
}

TEST(VoiceProgressJson, RoundTripsAsAlternatingIdsAndCredits)
{
    VoiceProgress progress;
    const QUuid first = QUuid::createUuid();
    // The largest count, a date with a fraction and, in the next credit, a date below zero must
    // all come back exactly equal.
    progress.credits.insert(first, VoiceCredit{std::numeric_limits<qint64>::max(), 0, 787654321.123456});
    progress.credits.insert(QUuid::createUuid(), VoiceCredit{0, 1, -5.5});
    const auto data = progress.toJson();
    ASSERT_TRUE(data.has_value());
    const auto back = VoiceProgress::fromJson(*data);
    ASSERT_TRUE(back.has_value()) << back.error().toStdString();
    EXPECT_EQ(*back, progress);

    const QJsonArray credits = QJsonDocument::fromJson(*data).object().value(QStringLiteral("credits")).toArray();
    // Two credits give four elements, because each id is followed by its credit in one flat array.
    ASSERT_EQ(credits.size(), 4);
    // The test does not depend on which credit is written first, so it looks for the known id at 0
    // or 2, the places where ids stand. Ids are written in upper case without braces.
    const qsizetype at = credits[0].toString() == first.toString(QUuid::WithoutBraces).toUpper() ? 0 : 2;
    EXPECT_EQ(credits[at].toString(), first.toString(QUuid::WithoutBraces).toUpper());
    // This searches the raw bytes, since a double holds every whole number only up to 2^53 and
    // would change the last digits of this count.
    EXPECT_TRUE(data->contains("9223372036854775807")) << "64-bit counts are written exactly";

    VoiceProgress notFinite;
    // JSON has no number for NaN, so toJson gives no data at all instead of a file that could not
    // be read back.
    notFinite.credits.insert(QUuid::createUuid(), VoiceCredit{1, 0, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_FALSE(notFinite.toJson().has_value());

    // Reading is more lenient than writing: ids may be in lower case, and unknown keys, here x
    // inside the credit and v beside the array, are ignored.
    const QByteArray lowerCaseAndExtra = QByteArrayLiteral(
        "{\"credits\":[\"6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b\",{\"words\":3,\"calls\":0,\"date\":1.5,\"x\":1}],\"v\":2}");
    const auto read = VoiceProgress::fromJson(lowerCaseAndExtra);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->credits.value(QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"))),
              (VoiceCredit{3, 0, 1.5}));
}

} // namespace
} // namespace kestrelink
