#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace kestrelink {

// The JSON object that `bytes` holds, or nothing when they are not JSON or not an object. A
// byte order mark inside a string is kept, escaped or not.
std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes);

// Compact JSON text of a request body.
QByteArray compactJson(const QJsonObject& object);

} // namespace kestrelink
