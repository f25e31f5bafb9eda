/*
 * Each call stores one member, and a repeated key replaces the earlier value. Of the calls that
 * store members, only `number` checks its value: it records a failure and leaves the object as it
 * was, while later calls go on filling it. The object may thus be incomplete, so ok() must be
 * asked before it is used.
 */
#include "core/common/JsonObjectWriter.h"

#include "core/common/UuidText.h"

#include <cmath>

namespace kestrelink {

JsonObjectWriter::JsonObjectWriter(QString what) : m_what(std::move(what)) {}

void JsonObjectWriter::fail(const QString& message)
{
    if (m_error.isEmpty())
        m_error = m_what + QStringLiteral(": ") + message;
}

void JsonObjectWriter::string(QLatin1StringView key, const QString& value)
{
    m_object.insert(key, value);
}

void JsonObjectWriter::optionalString(QLatin1StringView key, const std::optional<QString>& value)
{
    if (value)
        m_object.insert(key, *value);
}

void JsonObjectWriter::number(QLatin1StringView key, double value)
{
    if (!std::isfinite(value)) {
        fail(QStringLiteral("\"%1\" is not a finite number.").arg(key));
        return;
    }
    m_object.insert(key, value);
}

void JsonObjectWriter::integer(QLatin1StringView key, qint64 value)
{
    // Stored as an integer, so digits beyond 2^53 survive.
    m_object.insert(key, value);
}

void JsonObjectWriter::uuid(QLatin1StringView key, const QUuid& value)
{
    m_object.insert(key, uuidText(value));
}

void JsonObjectWriter::value(QLatin1StringView key, const QJsonValue& value)
{
    m_object.insert(key, value);
}

} // namespace kestrelink
