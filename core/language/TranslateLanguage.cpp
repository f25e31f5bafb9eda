/*
 * Gives each translation target a label and the instruction text for the assistant. Most
 * instructions are assembled from the label, so the two functions are tied together: rewording a
 * label also rewords the prompt.
 */
#include "core/language/TranslateLanguage.h"

namespace kestrelink {

QString displayName(TranslateLanguage language)
{
    switch (language) {
    // The unset state has a prompt for its label, not a language name.
    case TranslateLanguage::none: return QStringLiteral("Select...");
    case TranslateLanguage::english: return QStringLiteral("English");
    case TranslateLanguage::serbianLatin: return QStringLiteral("Serbian · Latin");
    case TranslateLanguage::serbianCyrillic: return QStringLiteral("Serbian · Cyrillic");
    case TranslateLanguage::spanish: return QStringLiteral("Spanish");
    case TranslateLanguage::french: return QStringLiteral("French");
    case TranslateLanguage::german: return QStringLiteral("German");
    case TranslateLanguage::italian: return QStringLiteral("Italian");
    case TranslateLanguage::portuguese: return QStringLiteral("Portuguese");
    case TranslateLanguage::russian: return QStringLiteral("Russian");
    case TranslateLanguage::japanese: return QStringLiteral("Japanese");
    case TranslateLanguage::chinese: return QStringLiteral("Chinese");
    case TranslateLanguage::korean: return QStringLiteral("Korean");
    case TranslateLanguage::arabic: return QStringLiteral("Arabic");
    case TranslateLanguage::ukrainian: return QStringLiteral("Ukrainian");
    }
    // Reached only by a value outside the enumerators; translationInstruction would then have no
    // language name to insert.
    return {};
}

QString translationInstruction(TranslateLanguage language)
{
    switch (language) {
    case TranslateLanguage::none:
        return QStringLiteral("Choose a translation language.");
    // The Serbian targets have their own sentences because their labels, such as Serbian · Latin,
    // would not read as a language name in the shared one, and the script has to be asked for in
    // words.
    case TranslateLanguage::serbianLatin:
        return QStringLiteral("Translate the text into Serbian using Latin script (latinica). "
                              "Preserve names and product names. Return only the Serbian translation.");
    case TranslateLanguage::serbianCyrillic:
        return QStringLiteral("Translate the text into Serbian using Cyrillic script (ćirilica). "
                              "Preserve names and product names. Return only the Serbian translation.");
    // For german this starts with: Translate the text into German. A new language works here
    // unchanged once displayName has a case for it.
    default:
        return QStringLiteral("Translate the text into ") + displayName(language)
            + QStringLiteral(". Preserve names and product names. Return only the translation.");
    }
}

} // namespace kestrelink
