#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace kestrelink {

// Identifiers are stored and used as folder names in their upper-case 8-4-4-4-12 form.
namespace UuidText {

QString toText(const QUuid& id);

// Accepts exactly the 36-character hyphenated form, in either case; nothing else.
std::optional<QUuid> parse(QStringView text);

} // namespace UuidText

} // namespace kestrelink
