#pragma once

#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntrySummary.h"

#include <QRegularExpression>

#include <QString>
#include <QTimeZone>

namespace kestrelink {

// What the detail pane of an entry shows.
enum class EntryDetailState { recording, noAudio, audioSaved, transcribing, content };

// Texts worked out from one entry wherever it is titled, described or exported. Dates are
// written in US English in `zone` (the user's own time zone unless a caller says otherwise).

QString displayTitle(const LibraryEntrySummary& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString subtitle(const LibraryEntrySummary& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString statusLabel(const LibraryEntrySummary& entry);
// The transcript as one line of words, without line-leading time markers.
QString transcriptWithoutTimestamps(const LibraryEntry& entry);
QString transcriptWithoutTimestamps(const QString& transcript);
// A time marker that leads a line of a transcript, with the white space around it.
const QRegularExpression& timeMarkerExpression();
QString markdownExport(const LibraryEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The entry's error is about missing permission to capture system audio.
bool isPermissionError(const LibraryEntrySummary& entry);
EntryDetailState detailState(const LibraryEntry& entry, bool hasAudio);
// The title a text gives its entry: its first 65 user-perceived characters on one line.
QString titleFromText(const QString& text);

} // namespace kestrelink
