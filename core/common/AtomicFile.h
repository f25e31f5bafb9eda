#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace kestrelink {

namespace AtomicFile {

// Writes `data` whole to a temporary file beside `path` that then takes the old file's place,
// so a crash leaves either the old or the new content. The failure text describes the cause.
std::expected<void, QString> write(const QString& path, const QByteArray& data);

} // namespace AtomicFile

} // namespace kestrelink
