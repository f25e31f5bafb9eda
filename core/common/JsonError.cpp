/*
 * Words a JsonError for messages and logs by joining a fixed phrase for its kind with its path.
 */
#include "core/common/JsonError.h"

namespace kestrelink {

QString JsonError::description() const
{
    switch (kind) {
    case Kind::missing: return QStringLiteral("missing value at ") + path;
    case Kind::wrongType: return QStringLiteral("wrong type at ") + path;
    case Kind::invalidValue: return QStringLiteral("invalid value at ") + path;
    case Kind::notFinite: return QStringLiteral("number not finite at ") + path;
    // A document that does not parse may have no place to name, so the path is optional here.
    case Kind::notJson: return QStringLiteral("not a JSON document") + (path.isEmpty() ? QString() : QStringLiteral(" at ") + path);
    }
    return {};
}

} // namespace kestrelink
