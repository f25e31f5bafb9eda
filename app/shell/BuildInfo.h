#pragma once

#include <QString>

namespace kestrelink {

// The build number the packager gave (the KESTRELINK_BUILD_NUMBER cache variable); empty
// for a build that was given none.
QString applicationBuildNumber();

} // namespace kestrelink
