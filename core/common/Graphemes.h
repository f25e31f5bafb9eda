#pragma once

#include <QString>
#include <QStringList>

namespace kestrelink {

// User-perceived characters (extended grapheme clusters): what a person counts as one
// character, whatever the number of code points or UTF-16 units behind it.
qsizetype graphemeCount(const QString& text);
QStringList splitGraphemes(const QString& text);
// The first `count` user-perceived characters of `text` (all of it when it has fewer).
QString graphemePrefix(const QString& text, qsizetype count);

} // namespace kestrelink
