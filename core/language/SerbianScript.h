#pragma once

#include "core/common/RawValueEnum.h"
#include "core/language/DictationLanguage.h"

#include <array>

namespace kestrelink {

// The alphabet Serbian text is written in.
enum class SerbianScript { latin, cyrillic };

template <>
struct RawValueCases<SerbianScript> {
    static constexpr std::array<std::pair<SerbianScript, const char*>, 2> cases{{
        {SerbianScript::latin, "latin"},
        {SerbianScript::cyrillic, "cyrillic"},
    }};
};

QString displayName(SerbianScript script);
// The prompt sentence that asks for Serbian in this script and leaves other languages alone.
QString dictationInstruction(SerbianScript script);
// Rewrites Serbian text into `target`. English is returned unchanged; with automatic
// detection only text recognised as Serbian, Croatian or Bosnian, or holding a letter that
// only Serbian Cyrillic has, is converted.
QString convertSerbianScript(const QString& text, SerbianScript target, DictationLanguage language);

} // namespace kestrelink
