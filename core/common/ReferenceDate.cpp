#include "core/common/ReferenceDate.h"

#include <QTimeZone>

#include <cmath>

namespace kestrelink::ReferenceDate {

namespace {
// About 3,000 years either side of the reference date: far beyond any real recording, and
// well inside what QDateTime and QDate compute without overflow.
constexpr double kLimitSeconds = 1.0e11;
} // namespace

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
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimitSeconds)
        return std::nullopt;
    const auto msecs = static_cast<qint64>(std::llround((seconds + unixOffset) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace kestrelink::ReferenceDate
