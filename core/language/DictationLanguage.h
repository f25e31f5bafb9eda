/*
 * Declares the dictation languages with their raw texts, a label and an optional language code.
 */
#pragma once

#include "core/common/RawValueEnum.h"

#include <array>
#include <optional>

namespace kestrelink {

// The spoken language of dictation.
enum class DictationLanguage { automatic, english, serbian };

template <>
struct RawValueCases<DictationLanguage> {
    // A new language needs a pair here, a larger array size and a case in each switch over this
    // type.
    static constexpr std::array<std::pair<DictationLanguage, const char*>, 3> cases{{
        {DictationLanguage::automatic, "automatic"},
        {DictationLanguage::english, "english"},
        {DictationLanguage::serbian, "serbian"},
    }};
};

QString displayName(DictationLanguage language);
// Nothing for automatic detection.
std::optional<QString> languageCode(DictationLanguage language);

} // namespace kestrelink
