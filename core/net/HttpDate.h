#pragma once

#include <QByteArrayView>
#include <QDateTime>

#include <optional>

namespace kestrelink {

// Reads an HTTP date of the form "Sun, 06 Nov 1994 08:49:37 GMT": English day and month
// names, two-digit day, four-digit year, GMT only.
std::optional<QDateTime> parseHttpDate(QByteArrayView text);

} // namespace kestrelink
