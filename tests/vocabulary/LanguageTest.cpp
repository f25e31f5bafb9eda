/*
 * Checks Serbian script conversion, language detection, enum parsing, instruction texts and
 * grapheme counting against fixed inputs. The conversion tests come in two stages: first the
 * language is set to Serbian, so the letter mapping is tested alone, then detection takes part and
 * decides whether text is touched. The sample sentences are shared between the detection checks
 * and the conversion checks, so a detection failure also explains a conversion failure. The
 * remaining tests compare exact strings and values, so rewording an instruction or adding a
 * language means updating them too.
 */
#include "core/common/Graphemes.h"
#include "core/language/DictationLanguage.h"
#include "core/language/LanguageRecognizer.h"
#include "core/language/SerbianScript.h"
#include "core/language/TranslateLanguage.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

// Full sentences give the recognizer enough words to settle on a language. The opening words
// matter as well, because the gate test compares their converted form.
const QString serbianLatinSentence = QStringLiteral(
    "Danas je lep dan, pa smo odlučili da idemo u grad. Moramo da kupimo hleb, mleko i voće za "
    "doručak, a posle toga ćemo svratiti kod bake koja živi blizu reke.");
const QString englishSentence = QStringLiteral(
    "The weather is lovely today, so we decided to walk into town and buy some bread and milk.");
const QString russianSentence = QStringLiteral(
    "Сегодня хорошая погода, поэтому мы решили пойти в город и купить хлеб и молоко.");

} // namespace

TEST(SerbianScriptTest, ConvertsLettersAndDigraphs)
{
    // A capital digraph follows its neighbour: "ЉУБАВ" gives "LJ" because a capital comes next,
    // while "Љубав", "Њ." and the lone final "Џ" give only a first capital. Towards Cyrillic, "lj"
    // becomes one letter, but in "Ljubav" the capital L stays Latin and j is converted by itself.
    // The e in "hello" converts, yet an e carrying a combining accent is left alone with its
    // accent.
    const struct {
        const char* input;
        SerbianScript target;
        const char* expected;
    } cases[] = {
        {"ЉУБАВ", SerbianScript::latin, "LJUBAV"},
        {"Љубав", SerbianScript::latin, "Ljubav"},
        {"ЏЕП и Џ", SerbianScript::latin, "DŽEP i Dž"},
        {"Њ.", SerbianScript::latin, "Nj."},
        {"Ђорђе, шта ћеш? 2024", SerbianScript::latin, "Đorđe, šta ćeš? 2024"},
        {"ljubav", SerbianScript::cyrillic, "љубав"},
        {"Ljubav", SerbianScript::cyrillic, "Lјубав"},
        {"džep i njiva", SerbianScript::cyrillic, "џеп и њива"},
        {"e\u0301 5!", SerbianScript::cyrillic, "e\u0301 5!"},
        {"hello", SerbianScript::cyrillic, "хелло"},
        {"", SerbianScript::latin, ""},
    };
    for (const auto& c : cases) {
        // Passing Serbian explicitly takes detection out of the result, which is why even "hello"
        // is transliterated.
        EXPECT_EQ(convertSerbianScript(QString::fromUtf8(c.input), c.target, DictationLanguage::serbian),
                  QString::fromUtf8(c.expected))
            << c.input;
    }
}

TEST(SerbianScriptTest, LanguageGateDecidesWhetherToConvert)
{
    ASSERT_TRUE(dominantLanguage(serbianLatinSentence).has_value());
    // Serbian, Croatian and Bosnian are nearly the same in Latin script, so any of the three codes
    // counts as a correct detection.
    EXPECT_TRUE(QStringList({QStringLiteral("sr"), QStringLiteral("hr"), QStringLiteral("bs")})
                    .contains(*dominantLanguage(serbianLatinSentence)))
        << dominantLanguage(serbianLatinSentence)->toStdString();
    EXPECT_EQ(dominantLanguage(englishSentence), QStringLiteral("en"));
    EXPECT_EQ(dominantLanguage(QString()), std::nullopt);

    // With automatic detection, recognised Serbian is converted (capital Latin letters stay)…
    const QString serbianCyrillic = convertSerbianScript(serbianLatinSentence, SerbianScript::cyrillic,
                                                         DictationLanguage::automatic);
    // The D here is still the Latin capital and only the letters after it are Cyrillic, so
    // retyping this literal with a Cyrillic Д would break the match.
    EXPECT_TRUE(serbianCyrillic.startsWith(QStringLiteral("Dанас је леп дан"))) << serbianCyrillic.toStdString();
    // …other languages pass through, Russian Cyrillic included…
    EXPECT_EQ(convertSerbianScript(englishSentence, SerbianScript::cyrillic, DictationLanguage::automatic),
              englishSentence);
    // Cyrillic letters alone must not trigger conversion, or Russian would come out in Serbian
    // Latin spelling.
    EXPECT_EQ(convertSerbianScript(russianSentence, SerbianScript::latin, DictationLanguage::automatic),
              russianSentence);
    // …and a letter only Serbian Cyrillic has lets even an unrecognisable text through.
    EXPECT_EQ(convertSerbianScript(QStringLiteral("Џ"), SerbianScript::latin, DictationLanguage::automatic),
              QStringLiteral("Dž"));
    // English never converts; Serbian always does.
    EXPECT_EQ(convertSerbianScript(QStringLiteral("Љубав"), SerbianScript::latin, DictationLanguage::english),
              QStringLiteral("Љубав"));
    // The text survives although Serbian is forced, because it holds no Cyrillic letters for a
    // Latin target to replace.
    EXPECT_EQ(convertSerbianScript(englishSentence, SerbianScript::latin, DictationLanguage::serbian),
              englishSentence);
}

TEST(SerbianScriptTest, PromptSentences)
{
    EXPECT_EQ(dictationInstruction(SerbianScript::latin),
              QStringLiteral("Preserve the spoken language. For Serbian text only, use Serbian Latin (latinica). "
                             "Preserve English text and names in their original script."));
    EXPECT_EQ(dictationInstruction(SerbianScript::cyrillic),
              QStringLiteral("Preserve the spoken language. For Serbian text only, use Serbian Cyrillic (ćirilica). "
                             "Preserve English text and names in their original script."));
}

TEST(LanguageEnumsTest, RawValuesAreExact)
{
    EXPECT_EQ(fromRawValue<TranslateLanguage>(QStringLiteral("sr-Latn")), TranslateLanguage::serbianLatin);
    // Matching is case-sensitive and does not trim: "sr-latn" fails where "sr-Latn" succeeds, and
    // the leading space in " en" is enough to reject it.
    for (const char* raw : {"English", "sr-latn", "", " en"})
        EXPECT_EQ(fromRawValue<TranslateLanguage>(QString::fromUtf8(raw)), std::nullopt) << raw;
    EXPECT_EQ(fromRawValue<DictationLanguage>(QStringLiteral("Serbian")), std::nullopt);
    EXPECT_EQ(fromRawValue<SerbianScript>(QStringLiteral("cyrillic")), SerbianScript::cyrillic);
    // The count and the last entry change when a language is added or the order is altered, so
    // both lines need updating together with the enum.
    EXPECT_EQ(allCases<TranslateLanguage>().size(), 15);
    EXPECT_EQ(allCases<TranslateLanguage>().last(), TranslateLanguage::ukrainian);
    // JSON carries the raw value "uk", not the enumerator's name, so "ukrainian" is refused.
    EXPECT_EQ(rawValueFromJson<TranslateLanguage>(QJsonValue(QStringLiteral("uk"))), TranslateLanguage::ukrainian);
    EXPECT_EQ(rawValueFromJson<TranslateLanguage>(QJsonValue(QStringLiteral("ukrainian"))), std::nullopt);
    // Automatic detection has no code to report, so callers must handle an empty optional.
    EXPECT_EQ(languageCode(DictationLanguage::automatic), std::nullopt);
    EXPECT_EQ(languageCode(DictationLanguage::serbian), QStringLiteral("sr"));
}

TEST(LanguageEnumsTest, TranslationInstructions)
{
    EXPECT_EQ(translationInstruction(TranslateLanguage::german),
              QStringLiteral("Translate the text into German. Preserve names and product names. Return only the translation."));
    // With no language chosen the result is a request to choose one, not an instruction to
    // translate.
    EXPECT_EQ(translationInstruction(TranslateLanguage::none), QStringLiteral("Choose a translation language."));
    EXPECT_EQ(translationInstruction(TranslateLanguage::serbianCyrillic),
              QStringLiteral("Translate the text into Serbian using Cyrillic script (ćirilica). Preserve names and "
                             "product names. Return only the Serbian translation."));
}

TEST(GraphemesTest, CountsUserPerceivedCharacters)
{
    // Each count is in visible characters, not code units. The thumb and its skin tone make one,
    // so with "!" the count is 2; the family is three emoji held together by joiners, eight UTF-16
    // units but a count of 1.
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("e\u0301"), 1},
        {QStringLiteral("👍🏽!"), 2},
        {QStringLiteral("👨‍👩‍👧"), 1},
        {QStringLiteral("\r\n"), 1},
        {QStringLiteral("Љуб"), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text.toStdString();
        // Joining the pieces must give back the exact text, so splitting may neither drop nor
        // normalize anything.
        EXPECT_EQ(splitGraphemes(c.text).join(QString()), c.text);
        EXPECT_EQ(splitGraphemes(c.text).size(), c.count);
    }
}
