/*
 * Passes the text as UTF-8 to the CLD2 detector and returns its language code, or nothing when it
 * names none.
 */
#include "core/language/LanguageRecognizer.h"

#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>

#include <climits>
#include <cstring>

namespace kestrelink {

std::optional<QString> dominantLanguage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // CLD2 takes the length as an int, so a longer text must be turned away before the cast below.
    if (utf8.isEmpty() || utf8.size() > INT_MAX)
        return std::nullopt;
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::Language language = CLD2::DetectLanguageCheckUTF8(
        utf8.constData(), int(utf8.size()), true, &reliable, &validPrefix);
    if (language == CLD2::UNKNOWN_LANGUAGE)
        return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (!code || std::strlen(code) == 0)
        return std::nullopt;
    return QString::fromLatin1(code);
}

} // namespace kestrelink
