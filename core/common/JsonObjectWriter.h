#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelink {

// Builds one stored JSON object. Optional members without a value get no key (never null),
// and a number that is not finite fails the object: QJsonDocument would write it as null,
// and a null where a number belongs makes the whole file unreadable at the next start.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(QString what);

    void string(QLatin1StringView key, const QString& value);
    void optionalString(QLatin1StringView key, const std::optional<QString>& value);
    void number(QLatin1StringView key, double value);
    void integer(QLatin1StringView key, qint64 value);
    void uuid(QLatin1StringView key, const QUuid& value);
    void value(QLatin1StringView key, const QJsonValue& value);

    void fail(const QString& message);
    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
    QString m_what;
    QString m_error;
};

} // namespace kestrelink
