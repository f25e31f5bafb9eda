#pragma once

#include "core/common/RawValueEnum.h"

#include <QString>

#include <array>

namespace kestrelink {

// The three places of the keyboard's dictation actions; the position (0, 1, 2) also picks
// each slot's default quick action.
enum class DictationActionSlot { left, top, bottom };

template <>
struct RawValueCases<DictationActionSlot> {
    static constexpr std::array<std::pair<DictationActionSlot, const char*>, 3> cases{{
        {DictationActionSlot::left, "left"},
        {DictationActionSlot::top, "top"},
        {DictationActionSlot::bottom, "bottom"},
    }};
};

// "Left", "Top", "Bottom".
QString title(DictationActionSlot slot);
// The slot's place: 0, 1, 2.
int ordinal(DictationActionSlot slot);

} // namespace kestrelink
