#pragma once

#include "core/common/RawValueEnum.h"

#include <array>

namespace kestrelink {

// How a dictated transcript is cleaned up.
enum class DictationStyle { clean, email, message, notes };

template <>
struct RawValueCases<DictationStyle> {
    static constexpr std::array<std::pair<DictationStyle, const char*>, 4> cases{{
        {DictationStyle::clean, "clean"},
        {DictationStyle::email, "email"},
        {DictationStyle::message, "message"},
        {DictationStyle::notes, "notes"},
    }};
};

QString displayName(DictationStyle style);
QString subtitle(DictationStyle style);
QString iconName(DictationStyle style);
// The opening sentences of the clean-up prompt.
QString instruction(DictationStyle style);

} // namespace kestrelink
