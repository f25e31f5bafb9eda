/*
 * Pins the exact strings CloudPageText returns for a date in seconds since 2001, for item counts
 * and for an item's title. The date cases pass the locale and time zone explicitly, so the
 * machine's own settings do not enter into them.
 */
#include "core/cloud/CloudPageText.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

TEST(CloudPageText, DatesFollowTheLocalesAbbreviatedStyleToTheMinute)
{
    const QTimeZone berlin("Europe/Berlin");
    // 2025-01-05 14:04:30 UTC, in seconds since 2001.
    const double seconds = 757778670;
    // Each locale's own order, month abbreviation and hour cycle.
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"en_US", "Jan 5, 2025, 3:04\u202fPM"},
        {"en_GB", "5 Jan 2025, 15:04"},
        {"de_DE", "5. Jan. 2025, 15:04"},
        {"fr_FR", "5 janv. 2025, 15:04"},
        {"ja_JP", "2025年1月5日 15:04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The instant is 15:04:30 in Berlin, one hour ahead of UTC in January, and the cases
        // expect 3:04 or 15:04: the seconds are dropped, not rounded up.
        QString text = CloudPageText::dateText(seconds, QLocale(QString::fromLatin1(c.locale)), berlin);
        // Some ICU versions put a plain space before AM/PM.
        text.replace(QLatin1Char(' ') + QStringLiteral("PM"), QStringLiteral("\u202fPM"));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
    // An infinite time has no date and gives an empty text.
    EXPECT_EQ(CloudPageText::dateText(std::numeric_limits<double>::infinity()), QString());
}

TEST(CloudPageText, CountsAndTitles)
{
    EXPECT_EQ(CloudPageText::savedOnline(0), QStringLiteral("0 items saved online"));
    EXPECT_EQ(CloudPageText::savedOnline(1), QStringLiteral("1 items saved online"));
    EXPECT_EQ(CloudPageText::needAttention(1), QStringLiteral("1 item needs attention"));
    EXPECT_EQ(CloudPageText::needAttention(12), QStringLiteral("12 items need attention"));
    EXPECT_EQ(CloudPageText::showAll(7), QStringLiteral("Show all 7 items"));
    // The fallback replaces an empty title; a title of one space is kept as it is.
    EXPECT_EQ(CloudPageText::itemTitle(CloudLibraryItem{}), QStringLiteral("Untitled recording"));
    EXPECT_EQ(CloudPageText::itemTitle(CloudLibraryItem{{}, {}, QStringLiteral(" "), 0, 0}), QStringLiteral(" "));
}

} // namespace
