/*
 * Converts between date-times and stored seconds by way of Unix milliseconds.
 */
#include "core/common/ReferenceDate.h"

#include <QTimeZone>

#include <cmath>

namespace kestrelink::ReferenceDate {

double fromDateTime(const QDateTime& dateTime)
{
    return static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - unixOffset;
}

double now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

std::optional<QDateTime> toDateTime(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > limitSeconds)
        return std::nullopt;
    // 0.5 becomes 978307200500. The limit checked above keeps the product far inside qint64, so
    // the rounding cannot overflow.
    const auto msecs = static_cast<qint64>(std::llround((seconds + unixOffset) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace kestrelink::ReferenceDate
