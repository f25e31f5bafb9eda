/*
 * Turns a fixed-width HTTP date into a UTC QDateTime, or nullopt on any mismatch. The length is
 * checked first, then the separators and names at fixed offsets, then the digits, and finally Qt
 * judges whether the date and time exist. The helpers signal failure by -1 or nullopt, and no
 * state is kept between calls.
 */
#include "core/net/HttpDate.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <array>

namespace kestrelink {

namespace {

constexpr std::array<const char*, 7> dayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <size_t N>
int indexOfName(QByteArrayView name, const std::array<const char*, N>& names)
{
    for (size_t i = 0; i < N; ++i) {
        if (name.compare(QByteArrayView(names[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Exactly `digits` decimal digits at `pos`.
std::optional<int> number(QByteArrayView text, qsizetype pos, int digits)
{
    // Signs and spaces are refused as well, so " 6" does not pass for a two-digit day.
    if (pos + digits > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<QDateTime> parseHttpDate(QByteArrayView text)
{
    // "EEE, dd MMM yyyy HH:mm:ss GMT"
    //  0123456789012345678901234567 8
    if (text.size() != 29)
        return std::nullopt;
    auto literal = [&](qsizetype pos, char c) { return text[pos] == c; };
    // The length check above keeps these fixed offsets in range. Names match in any case, but
    // "GMT" must be upper case; the weekday is not compared with the date.
    if (indexOfName(text.sliced(0, 3), dayNames) < 0 || !literal(3, ',') || !literal(4, ' ')
        || !literal(7, ' ') || !literal(11, ' ') || !literal(16, ' ') || !literal(19, ':')
        || !literal(22, ':') || !literal(25, ' ') || text.sliced(26, 3) != QByteArrayView("GMT"))
        return std::nullopt;
    const int month = indexOfName(text.sliced(8, 3), monthNames);
    const auto day = number(text, 5, 2);
    const auto year = number(text, 12, 4);
    const auto hour = number(text, 17, 2);
    const auto minute = number(text, 20, 2);
    const auto second = number(text, 23, 2);
    if (month < 0 || !day || !year || !hour || !minute || !second)
        return std::nullopt;
    // Month indexes start at 0, QDate's months at 1: "Nov" gives 10, hence month 11. Impossible
    // values such as 30 Feb or second 60 fail the validity check below.
    const QDate date(*year, month + 1, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

} // namespace kestrelink
