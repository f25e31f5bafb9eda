#pragma once

#include <QVariant>

namespace kestrelink::fuzz {

// Equal values of the same stored type, as a settings suite keeps them; a NaN equals a NaN.
bool sameStoredValue(const QVariant& a, const QVariant& b);

} // namespace kestrelink::fuzz
