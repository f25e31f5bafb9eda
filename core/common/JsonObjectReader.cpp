/*
 * Each keyed read looks its member up through `required` or `optional`, checks the JSON type and
 * only then converts. Nothing throws: a failed read records a message and returns an empty, zero
 * or absent value. A caller can therefore read all the members it wants in a row, but must ask
 * ok() before it trusts any of them.
 */
#include "core/common/JsonObjectReader.h"

#include "core/common/UuidText.h"

#include <QCborValue>

#include <cmath>

namespace kestrelink {

JsonObjectReader::JsonObjectReader(const QJsonObject& object, QString what)
    : m_object(object), m_what(std::move(what))
{
}

void JsonObjectReader::fail(const QString& message)
{
    // The separator makes the stored text non-empty even for an empty message, so ok() turns false
    // on every failure. With `what` "entry 3" and no "id" member, the error reads: entry 3: "id"
    // is missing.
    if (m_error.isEmpty())
        m_error = m_what + QStringLiteral(": ") + message;
}

void JsonObjectReader::failType(QLatin1StringView key, const char* expected)
{
    // Both arguments go into one arg call, so a key that itself contains "%2" is not substituted
    // again.
    fail(QStringLiteral("\"%1\" is not %2.").arg(key, QLatin1StringView(expected)));
}

std::optional<QJsonValue> JsonObjectReader::required(QLatin1StringView key)
{
    const QJsonValue value = m_object.value(key);
    // An absent key reads as undefined and an explicit null as null, so both are tested.
    if (value.isUndefined() || value.isNull()) {
        fail(QStringLiteral("\"%1\" is missing.").arg(key));
        return std::nullopt;
    }
    return value;
}

std::optional<QJsonValue> JsonObjectReader::optional(QLatin1StringView key)
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString JsonObjectReader::string(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return {};
    if (!value->isString()) {
        failType(key, "a string");
        return {};
    }
    return value->toString();
}

std::optional<QString> JsonObjectReader::optionalString(QLatin1StringView key)
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    // A wrong type returns no value just as an absent member does; only ok() tells the two apart.
    if (!value->isString()) {
        failType(key, "a string");
        return std::nullopt;
    }
    return value->toString();
}

double JsonObjectReader::number(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return 0;
    if (!value->isDouble()) {
        failType(key, "a number");
        return 0;
    }
    return value->toDouble();
}

std::optional<qint64> JsonObjectReader::toInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    // An integer is taken directly, since a double holds whole numbers exactly only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    if (cbor.isInteger())
        return cbor.toInteger();
    // A double counts if it is whole: 1000.0 gives 1000, while 3.5 truncates to 3 and is refused.
    // The range is checked before the cast, which is undefined for a double outside it.
    const double number = value.toDouble();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

qint64 JsonObjectReader::integer(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return 0;
    const auto integer = toInteger(*value);
    if (!integer) {
        failType(key, "an integer");
        return 0;
    }
    return *integer;
}

QUuid JsonObjectReader::uuid(QLatin1StringView key)
{
    const QString text = string(key);
    // ok() speaks for the whole reader, so an earlier failure on another key also ends here with a
    // null UUID.
    if (!ok())
        return {};
    const auto id = parseUuidText(text);
    if (!id) {
        failType(key, "a UUID");
        return {};
    }
    return *id;
}

QStringList JsonObjectReader::stringList(QLatin1StringView key)
{
    const QJsonArray items = array(key);
    QStringList result;
    result.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (!item.isString()) {
            // One bad item discards the items already gathered: ["a", 1] gives an empty list and a
            // failure.
            fail(QStringLiteral("\"%1\" holds a value that is not a string.").arg(key));
            return {};
        }
        result.append(item.toString());
    }
    return result;
}

QJsonArray JsonObjectReader::array(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return {};
    if (!value->isArray()) {
        failType(key, "an array");
        return {};
    }
    return value->toArray();
}

std::optional<QJsonArray> JsonObjectReader::optionalArray(QLatin1StringView key)
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->isArray()) {
        failType(key, "an array");
        return std::nullopt;
    }
    return value->toArray();
}

std::optional<QJsonObject> JsonObjectReader::optionalObject(QLatin1StringView key)
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->isObject()) {
        failType(key, "an object");
        return std::nullopt;
    }
    return value->toObject();
}

} // namespace kestrelink
