/*
 * Writes UUIDs as upper-case text and reads them back; the QString parser only narrows its input
 * to bytes and leaves the check of each character to the byte parser.
 */
#include "core/common/UuidText.h"

#include <QLatin1StringView>

#include <algorithm>

namespace kestrelink {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuidText(const QString& text)
{
    if (text.size() != 36 || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x7f; }))
        return std::nullopt;
    return parseUuidText(QByteArrayView(text.toLatin1()));
}

std::optional<QUuid> parseUuidText(QByteArrayView text, bool* upperCase)
{
    if (text.size() != 36)
        return std::nullopt;
    // Stays true for a text without letter digits. The caller's flag is written only after the
    // whole text has passed, so a refused text leaves it untouched.
    bool upper = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            upper = false;
        } else if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'F')) {
            return std::nullopt;
        }
    }
    if (upperCase)
        *upperCase = upper;
    return QUuid::fromString(QLatin1StringView(text.data(), text.size()));
}

} // namespace kestrelink
