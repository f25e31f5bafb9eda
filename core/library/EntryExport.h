#pragma once

#include "core/library/LibraryEntry.h"

#include <QString>
#include <QTimeZone>

#include <expected>

namespace kestrelink {

// Writes the entry's Markdown export to `path` in UTF-8, whole or not at all: the file takes
// the place of what was there only once it is written, and a failure leaves no partial file.
// The failure text is a sentence for the user naming the file and the cause.
std::expected<void, QString> writeMarkdownExport(const LibraryEntry& entry, const QString& path,
                                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kestrelink
