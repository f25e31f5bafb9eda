#pragma once

#include <QColor>

namespace kestrelink {

// The mark of selected and active things where other desktops use their secondary colour:
// an opaque grey of white level 0.78.
const QColor& appAccentColor();

} // namespace kestrelink
