/*
 * Compares two variants recursively, type first, so an int 1 and a double 1.0 differ at any depth.
 */
#include "fuzz/StoredValues.h"

#include <algorithm>
#include <cmath>

namespace kestrelink::fuzz {

bool sameStoredValue(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return false;
    switch (a.metaType().id()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // Plain == would part NaN from itself and equate 0.0 with -0.0.
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameStoredValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // Map iterators give values in key order, so equal key lists make them pair up.
        return x.keys() == y.keys() && std::equal(x.begin(), x.end(), y.begin(), sameStoredValue);
    }
    default:
        return a == b;
    }
}

} // namespace kestrelink::fuzz
