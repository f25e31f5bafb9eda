#pragma once

#include <QByteArray>
#include <QJsonDocument>

namespace kestrelink {

// Compact JSON text of a document that the program keeps in a file. Qt's reader drops a byte
// order mark (U+FEFF) that starts a string when it stands unescaped, so such a string would
// not read back as written; every mark is written as the escape "\ufeff" instead, which reads
// back whole.
QByteArray compactJsonText(const QJsonDocument& document);

// The document that JSON text holds, as QJsonDocument::fromJson reads it, except that a byte
// order mark inside a string is kept: Qt's reader drops one that starts a string unescaped,
// and then finds no member whose name starts with one.
QJsonDocument parseJsonText(const QByteArray& text, QJsonParseError* error = nullptr);

} // namespace kestrelink
