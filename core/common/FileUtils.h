#pragma once

#include <QString>

namespace kestrelink {

// Removes a file or a whole folder. For clean-up of temporary items: any failure, a
// missing item included, is swallowed.
void removeItemIgnoringErrors(const QString& path);

} // namespace kestrelink
