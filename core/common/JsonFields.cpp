/*
 * Reads single values out of JSON objects, reporting failure as a JsonError rather than falling
 * back to a default. Each typed reader first gets the value through present, then checks its type
 * before converting, because Qt's conversions would quietly turn a mismatch into an empty string,
 * 0 or false. The uuid reader builds on string and adds a check of the text itself.
 */
#include "core/common/JsonFields.h"

#include "core/common/UuidText.h"

#include <cmath>

namespace kestrelink::JsonFields {

namespace {

// Null counts as missing, not as a wrong type. The path is put together here: prefix
// "[2].buttonColor" and key "blue" give "[2].buttonColor.blue", while an empty prefix leaves the
// key alone, without a leading dot.
std::expected<QJsonValue, JsonError> present(const QJsonObject& object, const QString& key, const QString& prefix)
{
    const QString path = prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key;
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull() || it->isUndefined())
        return std::unexpected(JsonError{JsonError::Kind::missing, path});
    return *it;
}

JsonError wrongType(const QString& key, const QString& prefix)
{
    return {JsonError::Kind::wrongType, prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key};
}

} // namespace

std::expected<QString, JsonError> string(const QJsonObject& object, const QString& key, const QString& prefix)
{
    auto value = present(object, key, prefix);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isString())
        return std::unexpected(wrongType(key, prefix));
    return value->toString();
}

std::expected<double, JsonError> number(const QJsonObject& object, const QString& key, const QString& prefix)
{
    auto value = present(object, key, prefix);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isDouble())
        return std::unexpected(wrongType(key, prefix));
    return value->toDouble();
}

std::expected<bool, JsonError> boolean(const QJsonObject& object, const QString& key, const QString& prefix)
{
    auto value = present(object, key, prefix);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isBool())
        return std::unexpected(wrongType(key, prefix));
    return value->toBool();
}

std::expected<QJsonObject, JsonError> object(const QJsonObject& object, const QString& key, const QString& prefix)
{
    auto value = present(object, key, prefix);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isObject())
        return std::unexpected(wrongType(key, prefix));
    return value->toObject();
}

std::expected<QUuid, JsonError> uuid(const QJsonObject& object, const QString& key, const QString& prefix)
{
    auto text = string(object, key, prefix);
    if (!text)
        return std::unexpected(text.error());
    // Text that is no UUID is an invalid value, as its JSON type was right.
    const std::optional<QUuid> id = parseUuidText(*text);
    if (!id)
        return std::unexpected(JsonError{JsonError::Kind::invalidValue,
                                         prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key});
    return *id;
}

std::expected<QJsonValue, JsonError> finite(double value, const QString& path)
{
    // Checked before the QJsonValue is made, so the caller learns the path instead of writing a
    // document that has lost the number.
    if (!std::isfinite(value))
        return std::unexpected(JsonError{JsonError::Kind::notFinite, path});
    return QJsonValue(value);
}

} // namespace kestrelink::JsonFields
