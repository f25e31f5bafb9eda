/*
 * Turns the KESTRELINK_VERSION macro, necessarily a string literal, into a QString.
 */
#include "core/common/AppInfo.h"

namespace kestrelink {

QString applicationVersion()
{
    return QStringLiteral(KESTRELINK_VERSION);
}

} // namespace kestrelink
