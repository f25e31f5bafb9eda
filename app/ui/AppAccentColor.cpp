/*
 * Builds the colour on the first call and returns a reference to that one object.
 */
#include "app/ui/AppAccentColor.h"

namespace kestrelink {

const QColor& appAccentColor()
{
    static const QColor color = QColor::fromRgbF(0.78f, 0.78f, 0.78f, 1.0f);
    return color;
}

} // namespace kestrelink
