/*
 * Checks how a Retry-After header becomes a number of seconds and how HTTP dates are read. The
 * current time is passed in, so date cases give fixed results. The last test switches the process
 * to a locale with a decimal comma, and has to put the locale and its search path back for the
 * tests that run after it.
 */
#include "core/ai/RetryAfter.h"
#include "core/net/HttpDate.h"

#include <QProcess>
#include <QTimeZone>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

using namespace kestrelink;

namespace {

// The reference for the date cases: 12:00:30 on this day reads as 30 seconds, and 11:59:00 has
// passed and reads as 0.
const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());

HttpResponseHead withRetryAfter(const QByteArray& value)
{
    HttpResponseHead head;
    head.statusCode = 429;
    // The unusual case of the name is deliberate: the lookup must not depend on how a server
    // writes it.
    head.headers.append({"retry-AFTER", value});
    return head;
}

} // namespace

TEST(RetryAfter, ReadsSecondsAndDates)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // An empty optional means the value is unreadable, which differs from a readable wait of 0.
    // NaN has to become 0 before it gets out, as it compares unequal even to itself.
    const struct {
        QByteArray value;
        std::optional<double> seconds;
    } cases[] = {
        {"2", 2.0},
        {"1.5", 1.5},
        {" \t30 \t", 30.0},
        {"\xa0" "4", 4.0},            // Latin-1 no-break space is horizontal space
        {"0", 0.0},
        {"-3", 0.0},                  // never negative
        {"nan", 0.0},
        {"inf", infinity},
        {"1e400", infinity},          // overflows to infinity; the caller caps it
        {"+2", 2.0},
        {"2s", std::nullopt},         // every character must be consumed
        {"1,5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Sun, 01 Mar 2026 12:00:30 GMT", 30.0},
        {"Sun, 01 Mar 2026 11:59:00 GMT", 0.0},   // a date that has passed
        {"Mon, 01 Jan 2029 00:00:00 GMT", double(now.secsTo(QDateTime(QDate(2029, 1, 1), QTime(0, 0), QTimeZone::utc())))},
        {"Sun, 01 Mar 2026 12:00:30 PST", std::nullopt},
        {"Sun, 31 Feb 2026 12:00:30 GMT", std::nullopt},
        {"Sunday, 01-Mar-26 12:00:30 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(parseRetryAfterValue(c.value, now), c.seconds);
    }
    EXPECT_EQ(parseRetryAfter(withRetryAfter("7"), now), 7.0) << "header names are matched without case";
    EXPECT_EQ(parseRetryAfter(HttpResponseHead{429, {}}, now), std::nullopt);
}

TEST(RetryAfter, HttpDatesUseEnglishNamesAndGmt)
{
    const auto date = parseHttpDate("Tue, 15 Nov 1994 08:12:31 GMT");
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, QDateTime(QDate(1994, 11, 15), QTime(8, 12, 31), QTimeZone::utc()));
    // Names match in any case but must be English, so the German "Die" fails. Hour 25 and a
    // trailing space fail as well: the parser does not trim.
    EXPECT_TRUE(parseHttpDate("tue, 15 nov 1994 08:12:31 GMT"));
    EXPECT_FALSE(parseHttpDate("Die, 15 Nov 1994 08:12:31 GMT"));
    EXPECT_FALSE(parseHttpDate("Tue, 15 Nov 1994 25:12:31 GMT"));
    EXPECT_FALSE(parseHttpDate("Tue, 15 Nov 1994 08:12:31 GMT "));
}

// Qt takes the process locale from the environment; a decimal comma there must not change
// how a server's number reads.
TEST(RetryAfter, NumbersReadTheSameUnderADecimalCommaLocale)
{
    QTemporaryDir localeDir;
    ASSERT_TRUE(localeDir.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     localeDir.filePath(QStringLiteral("de_DE.UTF-8"))});
    if (!localedef.waitForFinished(120000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "the de_DE locale cannot be built here (package locales missing)";

    const QByteArray savedPath = qgetenv("LOCPATH");
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    // LOCPATH tells glibc where to look for compiled locales, so it must be set before the switch
    // to de_DE.
    qputenv("LOCPATH", localeDir.path().toLocal8Bit());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << "the locale under test must use a decimal comma";

    EXPECT_EQ(parseRetryAfterValue("1.5", now), 1.5);
    EXPECT_EQ(parseRetryAfterValue("1,5", now), std::nullopt);

    std::setlocale(LC_ALL, savedLocale.c_str());
    // A null value means the variable was not set at all, so it is removed again rather than left
    // behind empty.
    if (savedPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", savedPath);
}
