/*
 * Turns the value of a Retry-After header into seconds to wait. The response overload only fetches
 * the header; the value overload trims it, tries it as a number, then as an HTTP date, and gives
 * nothing when neither fits.
 */
#include "core/ai/RetryAfter.h"

#include "core/net/HttpDate.h"

#include <QChar>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace kestrelink {

namespace {

bool isHorizontalSpace(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

// strtod in the C locale, every character consumed; "1.5" reads the same under any locale.
std::optional<double> readCNumber(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // A failed newlocale() leaves a null locale, and then no number is read at all.
    if (text.empty() || !cLocale)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // "1.5s" stops at the "s" and is refused whole, not read as 1.5.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parseRetryAfter(const HttpResponseHead& response, const QDateTime& now)
{
    const std::optional<QByteArray> value = response.header("Retry-After");
    if (!value)
        return std::nullopt;
    return parseRetryAfterValue(*value, now);
}

std::optional<double> parseRetryAfterValue(QByteArrayView value, const QDateTime& now)
{
    // Header bytes beyond ASCII are Latin-1; its no-break space is horizontal space too.
    const QString decoded = QString::fromLatin1(value);
    qsizetype begin = 0;
    qsizetype end = decoded.size();
    while (begin < end && isHorizontalSpace(decoded[begin].unicode()))
        ++begin;
    while (end > begin && isHorizontalSpace(decoded[end - 1].unicode()))
        --end;
    // Latin-1 decodes one byte to one character, so positions found in `decoded` also fit `value`.
    const QByteArray trimmed = value.sliced(begin, end - begin).toByteArray();

    if (const auto seconds = readCNumber(trimmed.toStdString())) {
        // strtod accepts "nan", which no comparison catches, hence the separate test.
        if (std::isnan(*seconds) || *seconds < 0)
            return 0.0;
        return *seconds;
    }
    if (const auto date = parseHttpDate(trimmed)) {
        // A date 2,500 ms ahead gives 2.5; a past one gives 0.
        const double seconds = double(now.msecsTo(*date)) / 1000.0;
        return seconds > 0 ? seconds : 0.0;
    }
    return std::nullopt;
}

} // namespace kestrelink
