#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelink {

// Reads the members of one stored JSON object with strict types. A missing or null required
// member, or a member of the wrong type, fails the whole object; the first failure is kept
// as a readable sentence. Optional members that are missing or null read as no value.
class JsonObjectReader {
public:
    // `what` names the object in failure messages ("entry 3", "chat message 2").
    JsonObjectReader(const QJsonObject& object, QString what);

    QString string(QLatin1StringView key);
    std::optional<QString> optionalString(QLatin1StringView key);
    double number(QLatin1StringView key);
    qint64 integer(QLatin1StringView key);
    QUuid uuid(QLatin1StringView key);
    QStringList stringList(QLatin1StringView key);
    QJsonArray array(QLatin1StringView key);
    std::optional<QJsonArray> optionalArray(QLatin1StringView key);
    std::optional<QJsonObject> optionalObject(QLatin1StringView key);

    void fail(const QString& message);
    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // A whole-number JSON value as a 64-bit integer, or none.
    static std::optional<qint64> toInteger(const QJsonValue& value);

private:
    std::optional<QJsonValue> required(QLatin1StringView key);
    std::optional<QJsonValue> optional(QLatin1StringView key);
    void failType(QLatin1StringView key, const char* expected);

    QJsonObject m_object;
    QString m_what;
    QString m_error;
};

} // namespace kestrelink
