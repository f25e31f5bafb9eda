#pragma once

#include "core/notes/TranscriptPassage.h"

#include <QList>

namespace kestrelink {

// The passages the transcript tab lists, and which of them is playing: a timed passage is
// current from its own start up to the start of the passage numbered after it (to the end of
// playback when that one has no time or there is none). The list is taken as it comes: only an
// out-of-order list can have several current passages.
class TranscriptPassageList {
public:
    TranscriptPassageList() = default;
    explicit TranscriptPassageList(QList<TranscriptPassage> passages);

    const QList<TranscriptPassage>& passages() const { return m_passages; }
    qsizetype size() const { return m_passages.size(); }

    bool isCurrent(qsizetype index, double playbackPosition) const;
    // The positions in the list of the current passages, ascending.
    QList<qsizetype> currentAt(double playbackPosition) const;

private:
    QList<TranscriptPassage> m_passages;
    // Per passage, where the passage after it starts.
    QList<double> m_nextStart;
};

} // namespace kestrelink
