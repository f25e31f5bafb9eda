#pragma once

#include "core/common/SystemColor.h"

#include <QColor>

namespace kestrelink {

// The named colours of the dark pages, in the shades that read on near-black.
QColor systemColor(SystemColor color);

namespace StatusColor {
QColor red();
QColor mint();
} // namespace StatusColor

} // namespace kestrelink
