#include "core/ai/providers/ProviderJson.h"

#include "core/common/JsonText.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrelink {

std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes)
{
    // A string may start with a byte order mark, written as is or as its escape; Qt's own
    // reader drops the first kind only, so the same answer would read two ways (a text delta
    // losing its first character, a type no longer what was sent).
    QJsonParseError error;
    const QJsonDocument document = parseJsonText(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace kestrelink
