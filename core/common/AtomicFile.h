#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>

namespace kestrelink {

namespace AtomicFile {

// Writes `data` whole to a temporary file beside `path` that then takes the old file's place,
// so a crash leaves either the old or the new content. The file is readable and writable by
// its owner only, an older file with a wider mode included: everything written this way is
// the user's own data. The failure text describes the cause.
std::expected<void, QString> write(const QString& path, const QByteArray& data);
// The same for content given in pieces, written one after the other without joining them.
std::expected<void, QString> write(const QString& path, const QList<QByteArray>& pieces);

} // namespace AtomicFile

} // namespace kestrelink
