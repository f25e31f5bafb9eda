#pragma once

#include <QString>

namespace kestrelink {

// The version the build was configured with.
QString applicationVersion();

} // namespace kestrelink
