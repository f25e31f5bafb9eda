/*
 * Returns fixed RGB values, independent of the desktop's theme.
 */
#include "app/ui/SystemColors.h"

namespace kestrelink {

QColor systemColor(SystemColor color)
{
    switch (color) {
    case SystemColor::purple: return QColor(191, 90, 242);
    case SystemColor::green: return QColor(48, 209, 88);
    case SystemColor::blue: return QColor(10, 132, 255);
    case SystemColor::orange: return QColor(255, 159, 10);
    case SystemColor::cyan: return QColor(100, 210, 255);
    }
    // Catches a value outside the enumerators with the same blue as above. Leaving out a default
    // label lets compilers warn about an unhandled enumerator.
    return QColor(10, 132, 255);
}

namespace StatusColor {
QColor red() { return QColor(255, 69, 58); }
QColor mint() { return QColor(102, 212, 207); }
} // namespace StatusColor

} // namespace kestrelink
