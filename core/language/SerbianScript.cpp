/*
 * Transliterates between the Serbian Cyrillic and Latin alphabets, driven by one table of thirty
 * lower-case letter pairs. A conversion first passes a language gate, which may hand the text back
 * untouched; only then is the text split into graphemes and walked once from left to right. Each
 * direction has its own lookup map, built from the table on first use and shared by later calls. A
 * character without a mapping is copied as it is, which keeps digits, spaces and punctuation in
 * place.
 */
#include "core/language/SerbianScript.h"

#include "core/common/Graphemes.h"
#include "core/common/Logging.h"
#include "core/language/LanguageRecognizer.h"

#include <QHash>
#include <QRegularExpression>

namespace kestrelink {

namespace {

// Lower-case letter pairs of the two alphabets, in Cyrillic alphabetical order.
constexpr std::array<std::pair<const char*, const char*>, 30> letterPairs{{
    {"а", "a"}, {"б", "b"}, {"в", "v"}, {"г", "g"}, {"д", "d"}, {"ђ", "đ"},
    {"е", "e"}, {"ж", "ž"}, {"з", "z"}, {"и", "i"}, {"ј", "j"}, {"к", "k"},
    {"л", "l"}, {"љ", "lj"}, {"м", "m"}, {"н", "n"}, {"њ", "nj"}, {"о", "o"},
    {"п", "p"}, {"р", "r"}, {"с", "s"}, {"т", "t"}, {"ћ", "ć"}, {"у", "u"},
    {"ф", "f"}, {"х", "h"}, {"ц", "c"}, {"ч", "č"}, {"џ", "dž"}, {"ш", "š"},
}};

// Raises the first UTF-16 unit only, so lj becomes Lj and not LJ.
QString capitalizedFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Holds each Cyrillic letter in lower and upper case, 60 keys in all. The local static is filled
// once, and C++ guards that first call against concurrent threads.
const QHash<QString, QString>& cyrillicToLatin()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> result;
        for (const auto& [cyrillic, latin] : letterPairs) {
            const QString c = QString::fromUtf8(cyrillic);
            const QString l = QString::fromUtf8(latin);
            // The first variant per key wins: a capital digraph letter maps to the
            // all-capital form, which the digraph rule then refines by context.
            const std::array<std::pair<QString, QString>, 3> variants{{
                {c, l}, {c.toUpper(), l.toUpper()}, {capitalizedFirst(c), capitalizedFirst(l)}}};
            for (const auto& [key, value] : variants) {
                if (!result.contains(key))
                    result.insert(key, value);
            }
        }
        return result;
    }();
    return map;
}

const QHash<QString, QString>& latinToCyrillic()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> result;
        for (const auto& [cyrillic, latin] : letterPairs)
            result.insert(QString::fromUtf8(latin), QString::fromUtf8(cyrillic));
        return result;
    }();
    return map;
}

QString toLatin(const QStringList& characters)
{
    const QHash<QString, QString>& map = cyrillicToLatin();
    QString result;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QString& current = characters[i];
        const QString lowerMapping = map.value(current.toLower());
        // Only љ, њ and џ map to two Latin letters, so only their capitals need context. ЉУ gives
        // LJU because a capital follows, while Љу gives Lju; a capital at the end of the text, or
        // before a space or digit, also takes the Lj form.
        if (current == current.toUpper() && lowerMapping.size() >= 2) {
            const bool nextIsCapital = i + 1 < characters.size()
                && characters[i + 1].toLower() != characters[i + 1];
            result += nextIsCapital ? lowerMapping.toUpper() : capitalizedFirst(lowerMapping);
            continue;
        }
        result += map.value(current, current);
    }
    return result;
}

QString toCyrillic(const QStringList& characters)
{
    const QHash<QString, QString>& map = latinToCyrillic();
    QString result;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // Two characters are tried together before one, or lj would come out as лј. For ljubav, lj
        // matches and gives љ, the extra increment steps over the j, and the other four letters
        // are mapped singly to give љубав.
        if (i + 1 < characters.size()) {
            const auto pair = map.constFind(characters[i] + characters[i + 1]);
            if (pair != map.cend()) {
                result += *pair;
                ++i;
                continue;
            }
        }
        result += map.value(characters[i], characters[i]);
    }
    return result;
}

bool passesLanguageGate(const QString& text, DictationLanguage language)
{
    switch (language) {
    case DictationLanguage::english:
        return false;
    case DictationLanguage::serbian:
        return true;
    case DictationLanguage::automatic:
        break;
    }
    // The detector is asked only under automatic detection; an explicit language has already
    // decided above.
    const std::optional<QString> dominant = dominantLanguage(text);
    static const QStringList serbianFamily{QStringLiteral("sr"), QStringLiteral("hr"), QStringLiteral("bs")};
    if (dominant && serbianFamily.contains(*dominant))
        return true;
    // One of these letters is enough even when the detector gave another language or no answer.
    // They are all Cyrillic, so under automatic detection a Latin text gets through on the
    // detector's answer alone.
    static const QRegularExpression serbianOnlyLetters(QStringLiteral("[ђјљњћџЂЈЉЊЋЏ]"));
    const bool hasSerbianLetter = serbianOnlyLetters.match(text).hasMatch();
    qCDebug(Logger::app()) << "Serbian script gate: dominant language"
                           << dominant.value_or(QStringLiteral("none"))
                           << "Serbian-only letter" << hasSerbianLetter;
    return hasSerbianLetter;
}

} // namespace

QString displayName(SerbianScript script)
{
    switch (script) {
    case SerbianScript::latin: return QStringLiteral("Latin · latinica");
    case SerbianScript::cyrillic: return QStringLiteral("Cyrillic · ćirilica");
    }
    return {};
}

QString dictationInstruction(SerbianScript script)
{
    // Only the script name varies; the sentences around it are the same for both scripts.
    const QString scriptName = script == SerbianScript::latin
        ? QStringLiteral("Serbian Latin (latinica)")
        : QStringLiteral("Serbian Cyrillic (ćirilica)");
    return QStringLiteral("Preserve the spoken language. For Serbian text only, use ") + scriptName
        + QStringLiteral(". Preserve English text and names in their original script.");
}

QString convertSerbianScript(const QString& text, SerbianScript target, DictationLanguage language)
{
    // The gate judges the text as a whole. Once it passes, foreign words are converted along with
    // the rest: going to Cyrillic, ok becomes ок.
    if (!passesLanguageGate(text, language))
        return text;
    const QStringList characters = splitGraphemes(text);
    qCDebug(Logger::app()) << "Converting" << characters.size() << "characters to"
                           << rawValue(target) << "script; text" << privateArg(text);
    return target == SerbianScript::latin ? toLatin(characters) : toCyrillic(characters);
}

} // namespace kestrelink
