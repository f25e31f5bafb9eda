#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// One passage of a meeting transcript: the text after one line-leading time marker
// ("[01:05]", "[1:02:03]") up to the next. Transcripts are stored as one string in which every
// transcribed part starts a line with such a marker.
struct TranscriptPassage {
    // -1 for the text before the first marker; otherwise the marker's zero-based number; 0 for
    // the one passage of a transcript without markers.
    int id = 0;
    // The marker's inner text as written; none for a passage without a marker.
    std::optional<QString> timestamp;
    // The marker's time in seconds; none exactly when `timestamp` is none.
    std::optional<double> seconds;
    QString text;

    friend bool operator==(const TranscriptPassage&, const TranscriptPassage&) = default;

    // The passages of `transcript` in text order. The text before the first marker keeps its
    // white space, a marked passage is trimmed; a transcript without markers is one passage
    // holding it all, unchanged. Never fails.
    static QList<TranscriptPassage> parse(const QString& transcript);
};

} // namespace kestrelink
