#pragma once

#include "core/net/HttpResponseHead.h"

#include <QByteArrayView>
#include <QDateTime>

#include <optional>

namespace kestrelink {

// The seconds a "Retry-After" header asks us to wait (never negative), or nothing when the
// header is absent or unreadable. A number is read in the C locale whatever the process
// locale; "inf" and overflowing values read as infinite, and the caller caps them.
std::optional<double> parseRetryAfter(const HttpResponseHead& response,
                                      const QDateTime& now = QDateTime::currentDateTimeUtc());
std::optional<double> parseRetryAfterValue(QByteArrayView value,
                                           const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace kestrelink
