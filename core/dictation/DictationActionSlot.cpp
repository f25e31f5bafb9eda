/*
 * Gives each dictation action slot its display title and its position from 0 to 2.
 */
#include "core/dictation/DictationActionSlot.h"

namespace kestrelink {

QString title(DictationActionSlot slot)
{
    switch (slot) {
    case DictationActionSlot::left:
        return QStringLiteral("Left");
    case DictationActionSlot::top:
        return QStringLiteral("Top");
    case DictationActionSlot::bottom:
        return QStringLiteral("Bottom");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

int ordinal(DictationActionSlot slot)
{
    switch (slot) {
    case DictationActionSlot::left:
        return 0;
    case DictationActionSlot::top:
        return 1;
    case DictationActionSlot::bottom:
        return 2;
    }
    return 0;
}

} // namespace kestrelink
