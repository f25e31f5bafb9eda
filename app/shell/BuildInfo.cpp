/*
 * Hands out the build number, a string literal fixed at compile time.
 */
#include "app/shell/BuildInfo.h"

namespace kestrelink {

QString applicationBuildNumber()
{
    return QStringLiteral(KESTRELINK_BUILD_NUMBER);
}

} // namespace kestrelink
