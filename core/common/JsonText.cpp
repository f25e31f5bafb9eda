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
    if (text.indexOf(mark, keep) < 0)
        return QJsonDocument::fromJson(text, error);
    const QByteArray escaped = text.first(keep) + text.sliced(keep).replace(mark, QByteArrayLiteral("\\ufeff"));
    return QJsonDocument::fromJson(escaped, error);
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
