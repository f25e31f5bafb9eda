#pragma once

#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelink {

// Identifiers are stored in the 36-character form with upper-case digits.
QString uuidText(const QUuid& id);
// Accepts exactly 8-4-4-4-12 hexadecimal digits in either case; no braces, no blanks.
std::optional<QUuid> parseUuidText(const QString& text);
// The same for text given as bytes. `upperCase`, when given, says whether every letter digit
// was upper case, as this program writes them.
std::optional<QUuid> parseUuidText(QByteArrayView text, bool* upperCase = nullptr);

} // namespace kestrelink
