#pragma once

#include <QDateTime>

#include <optional>

namespace kestrelink {

// Stored instants are seconds since 2001-01-01 00:00:00 UTC (with fraction), not Unix time.
// They are kept as the stored double so that a file round-trips without losing precision.
namespace ReferenceDate {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double unixOffset = 978307200.0;
// About 3,000 years either side of the reference date: far beyond any real recording, and
// well inside what QDateTime and QDate compute without overflow.
inline constexpr double limitSeconds = 1.0e11;

double fromDateTime(const QDateTime& dateTime);
double now();

// The instant as a UTC date-time, or none when the value is not finite or lies outside the
// range a calendar can work with (values read from files are not trusted).
std::optional<QDateTime> toDateTime(double seconds);

} // namespace ReferenceDate

} // namespace kestrelink
