#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <functional>

namespace kestrelink {

namespace AtomicFile {

// Writes `data` whole to a temporary file beside `path` that then takes the old file's place,
// so a crash leaves either the old or the new content. The file is readable and writable by
// its owner only, an older file with a wider mode included: everything written this way is
// the user's own data. The failure text describes the cause.
std::expected<void, QString> write(const QString& path, const QByteArray& data);
// The same for content given in pieces, written one after the other without joining them.
std::expected<void, QString> write(const QString& path, const QList<QByteArray>& pieces);
// The same for content that `fill` writes to the temporary file's descriptor itself (it fails
// with the reason). The content ends where `fill` left the descriptor's offset.
using Fill = std::function<std::expected<void, QString>(int descriptor)>;
std::expected<void, QString> write(const QString& path, const Fill& fill);

// Writes every piece to `descriptor` one after the other, many per call, without joining them.
std::expected<void, QString> writePieces(int descriptor, const QList<QByteArrayView>& pieces);

} // namespace AtomicFile

} // namespace kestrelink
