#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>

#include <optional>

namespace kestrelink {

// Compact JSON text of a document that the program keeps in a file. Qt's reader drops a byte
// order mark (U+FEFF) that starts a string when it stands unescaped, so such a string would
// not read back as written; every mark is written as the escape "\ufeff" instead, which reads
// back whole.
QByteArray compactJsonText(const QJsonDocument& document);

// The document that JSON text holds, as QJsonDocument::fromJson reads it, except that a byte
// order mark inside a string is kept: Qt's reader drops one that starts a string unescaped,
// and then finds no member whose name starts with one. And a backslash followed by anything
// but an escape JSON has is refused as QJsonParseError::IllegalEscapeSequence, at the offset
// of the backslash: Qt's reader takes "\a" for "a", which another reader refuses, and a file
// read so would be written back otherwise than it stood.
QJsonDocument parseJsonText(const QByteArray& text, QJsonParseError* error = nullptr);

// The offset of the first backslash in JSON text that starts no escape JSON has (one of
// \" \\ \/ \b \f \n \r \t \uXXXX); none when there is none. Meant for text that
// QJsonDocument read: in any other, a backslash may stand outside a string.
std::optional<qsizetype> invalidEscape(QByteArrayView text);

// The offset of the first character below U+0020 that stands unescaped inside a string of
// JSON text, which JSON forbids but QJsonDocument reads as if it were escaped; none when there
// is none. Meant for text that QJsonDocument read: in any other, what a string is is a guess.
std::optional<qsizetype> unescapedControlCharacter(QByteArrayView text);

} // namespace kestrelink
