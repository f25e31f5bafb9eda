#pragma once

#include "core/common/JsonError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <expected>
#include <functional>

namespace kestrelink {

// Strict readers of one key of a JSON object: a missing key, null or a value of another
// type fails with the key's path (`prefix` + key).
namespace JsonFields {

std::expected<QString, JsonError> string(const QJsonObject& object, const QString& key, const QString& prefix);
std::expected<double, JsonError> number(const QJsonObject& object, const QString& key, const QString& prefix);
std::expected<bool, JsonError> boolean(const QJsonObject& object, const QString& key, const QString& prefix);
std::expected<QJsonObject, JsonError> object(const QJsonObject& object, const QString& key, const QString& prefix);
// A UUID in its 36-character text form, digits in either case.
std::expected<QUuid, JsonError> uuid(const QJsonObject& object, const QString& key, const QString& prefix);

// A finite number for writing; JSON has no form for infinity or NaN.
std::expected<QJsonValue, JsonError> finite(double value, const QString& path);

// Reads every element of an array with `read`; the first failing element fails the list.
template <typename T>
std::expected<QList<T>, JsonError> list(
    const QJsonValue& value,
    const std::function<std::expected<T, JsonError>(const QJsonValue&, const QString&)>& read)
{
    if (!value.isArray())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, QString()});
    QList<T> result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto element = read(array.at(i), QStringLiteral("[%1]").arg(i));
        if (!element)
            return std::unexpected(element.error());
        result.append(std::move(*element));
    }
    return result;
}

} // namespace JsonFields

} // namespace kestrelink
