/*
 * Declares the translation targets, the raw text of each, and the functions that give a label and
 * an instruction.
 */
#pragma once

#include "core/common/RawValueEnum.h"

#include <array>

namespace kestrelink {

// The target languages of the assistant's translate command; `none` means not chosen yet.
enum class TranslateLanguage {
    // The first enumerator has the value zero, so a value-initialised TranslateLanguage is none.
    none, english, serbianLatin, serbianCyrillic, spanish, french, german, italian,
    portuguese, russian, japanese, chinese, korean, arabic, ukrainian,
};

template <>
struct RawValueCases<TranslateLanguage> {
    // Serbian has two entries, so its raw texts carry the script after the language code; the
    // other languages use the code alone. The array size must match the list: an extra pair does
    // not compile, while a missing one leaves a trailing entry of none with a null text.
    static constexpr std::array<std::pair<TranslateLanguage, const char*>, 15> cases{{
        {TranslateLanguage::none, "none"},
        {TranslateLanguage::english, "en"},
        {TranslateLanguage::serbianLatin, "sr-Latn"},
        {TranslateLanguage::serbianCyrillic, "sr-Cyrl"},
        {TranslateLanguage::spanish, "es"},
        {TranslateLanguage::french, "fr"},
        {TranslateLanguage::german, "de"},
        {TranslateLanguage::italian, "it"},
        {TranslateLanguage::portuguese, "pt"},
        {TranslateLanguage::russian, "ru"},
        {TranslateLanguage::japanese, "ja"},
        {TranslateLanguage::chinese, "zh"},
        {TranslateLanguage::korean, "ko"},
        {TranslateLanguage::arabic, "ar"},
        {TranslateLanguage::ukrainian, "uk"},
    }};
};

QString displayName(TranslateLanguage language);
// The instruction the assistant runs for this language.
QString translationInstruction(TranslateLanguage language);

} // namespace kestrelink
