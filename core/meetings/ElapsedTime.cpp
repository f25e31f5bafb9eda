#include "core/meetings/ElapsedTime.h"

#include <cmath>
#include <limits>

namespace kestrelink {

QString formatElapsed(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Past this a conversion to an integer would be undefined; no recording gets near it.
    constexpr double largest = double(std::numeric_limits<qint64>::max() / 2);
    const auto whole = static_cast<qint64>(std::trunc(std::min(seconds, largest)));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kestrelink
