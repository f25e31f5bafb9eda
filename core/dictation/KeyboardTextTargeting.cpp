#include "core/dictation/KeyboardTextTargeting.h"

#include "core/common/Graphemes.h"

#include <QStringList>

namespace kestrelink {

namespace {

// A character is white space when its first code point is (a carriage return with its line
// feed, a space with a combining mark).
bool isWhiteSpace(const QString& character)
{
    if (character.isEmpty())
        return false;
    return QChar::isSpace(character.at(0).isHighSurrogate() && character.size() > 1
                              ? QChar::surrogateToUcs4(character.at(0), character.at(1))
                              : char32_t(character.at(0).unicode()));
}

} // namespace

bool KeyboardTextTargeting::isSentenceBoundary(const QString& character)
{
    return character == QLatin1String(".") || character == QLatin1String("!") || character == QLatin1String("?")
        || character == QLatin1String("\n");
}

std::optional<RephraseTarget> KeyboardTextTargeting::target(const std::optional<QString>& textBeforeCursor,
                                                            const std::optional<QString>& selectedText)
{
    if (selectedText && !selectedText->trimmed().isEmpty())
        return RephraseTarget{*selectedText, 0, true};
    if (!textBeforeCursor || textBeforeCursor->isEmpty())
        return std::nullopt;

    const QStringList characters = splitGraphemes(*textBeforeCursor);
    qsizetype end = characters.size() - 1;
    while (end >= 0 && isWhiteSpace(characters[end]))
        --end;
    if (end < 0)
        return std::nullopt;

    // The last character is never a boundary: the sentence keeps its own closing punctuation.
    qsizetype start = 0;
    for (qsizetype i = end - 1; i >= 0; --i) {
        if (isSentenceBoundary(characters[i])) {
            start = i + 1;
            break;
        }
    }
    while (start < end && isWhiteSpace(characters[start]))
        ++start;

    const QString text = characters.mid(start, end - start + 1).join(QString());
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return RephraseTarget{text, int(characters.size() - start), false};
}

} // namespace kestrelink
