#include "core/common/JsonText.h"

namespace kestrelink {

namespace {

const QByteArray mark("\xEF\xBB\xBF");

} // namespace

QByteArray compactJsonText(const QJsonDocument& document)
{
    QByteArray text = document.toJson(QJsonDocument::Compact);
    // Outside strings Qt writes nothing but ASCII, so every mark stands inside a string.
    if (text.contains(mark))
        text.replace(mark, QByteArrayLiteral("\\ufeff"));
    return text;
}

QJsonDocument parseJsonText(const QByteArray& text, QJsonParseError* error)
{
    // Outside strings a mark is no JSON at all, except one that starts the text: that one
    // stays as it is and every other is read as its escape.
    const qsizetype keep = text.startsWith(mark) ? mark.size() : 0;
    QJsonParseError parsed{};
    QJsonDocument document;
    if (text.indexOf(mark, keep) < 0) {
        document = QJsonDocument::fromJson(text, &parsed);
    } else {
        const QByteArray escaped = text.first(keep) + text.sliced(keep).replace(mark, QByteArrayLiteral("\\ufeff"));
        document = QJsonDocument::fromJson(escaped, &parsed);
    }
    // Looked for in the text as given, so that the offset is the one in it.
    if (parsed.error == QJsonParseError::NoError) {
        if (const auto escape = invalidEscape(text)) {
            parsed.error = QJsonParseError::IllegalEscapeSequence;
            parsed.offset = int(*escape);
            document = QJsonDocument();
        }
    }
    if (error)
        *error = parsed;
    return document;
}

std::optional<qsizetype> invalidEscape(QByteArrayView text)
{
    // Outside strings a backslash is no JSON at all, so in text that QJsonDocument read each
    // one stands in a string, and each that no escape before it took starts an escape.
    for (qsizetype at = text.indexOf('\\'); at >= 0; at = text.indexOf('\\', at)) {
        switch (at + 1 < text.size() ? text[at + 1] : '\0') {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            at += 2;
            break;
        case 'u':
            // Qt's reader refuses one without four hexadecimal digits.
            at += 6;
            break;
        default:
            return at;
        }
    }
    return std::nullopt;
}

std::optional<qsizetype> unescapedControlCharacter(QByteArrayView text)
{
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = uchar(text[i]);
        if (!inString) {
            inString = c == '"';
        } else if (c == '\\') {
            ++i;
        } else if (c == '"') {
            inString = false;
        } else if (c < 0x20) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace kestrelink
