#pragma once

#include <QUrl>

namespace kestrelink {

// Where a provider's fixed path is reached: the scheme, host and port of `base` with the
// path and query of `endpoint`. Services are given their base at construction (the real host
// by default), so a key only ever goes to the host that the code chose.
QUrl endpointOnBase(const QUrl& endpoint, const QUrl& base);

// The scheme, host and port of `endpoint` alone.
QUrl baseOf(const QUrl& endpoint);

} // namespace kestrelink
