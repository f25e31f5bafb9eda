/*
 * Turns a dictation language into its English label and its two-letter code.
 */
#include "core/language/DictationLanguage.h"

namespace kestrelink {

QString displayName(DictationLanguage language)
{
    switch (language) {
    case DictationLanguage::automatic: return QStringLiteral("Auto-detect");
    case DictationLanguage::english: return QStringLiteral("English");
    case DictationLanguage::serbian: return QStringLiteral("Serbian");
    }
    return {};
}

std::optional<QString> languageCode(DictationLanguage language)
{
    switch (language) {
    // No value here means the language is left open, so a caller must test the result before using
    // it as a code.
    case DictationLanguage::automatic: return std::nullopt;
    case DictationLanguage::english: return QStringLiteral("en");
    case DictationLanguage::serbian: return QStringLiteral("sr");
    }
    return std::nullopt;
}

} // namespace kestrelink
