/*
 * Works out once, at construction, when each passage stops being current, so that a query only
 * compares times. The constructor fills m_nextStart in step with m_passages, and isCurrent reads
 * both at the same index. currentAt asks isCurrent about each position in turn.
 */
#include "core/library/TranscriptPassageList.h"

#include <algorithm>
#include <limits>

namespace kestrelink {

TranscriptPassageList::TranscriptPassageList(QList<TranscriptPassage> passages)
    : m_passages(std::move(passages))
{
    // Infinity stands for a missing start or a missing successor, so the upper bound in isCurrent
    // then holds for any finite position.
    constexpr double never = std::numeric_limits<double>::infinity();
    const auto startOf = [never](const TranscriptPassage& passage) { return passage.seconds.value_or(never); };
    // Looks for a neighbouring pair that does not rise; equal ids count as one, so duplicates take
    // the search below.
    const bool ascendingIds = std::adjacent_find(m_passages.cbegin(), m_passages.cend(), [](const auto& a, const auto& b) {
                                  return a.id >= b.id;
                              }) == m_passages.cend();
    m_nextStart.reserve(m_passages.size());
    for (qsizetype i = 0; i < m_passages.size(); ++i) {
        if (ascendingIds) {
            // As parsed: the passage numbered after this one is the next in the list.
            m_nextStart.append(i + 1 < m_passages.size() ? startOf(m_passages[i + 1]) : never);
            continue;
        }
        const int id = m_passages[i].id;
        // Takes the first greater id in list order: with ids 1, 3, 2, passage 1 ends where 3
        // starts.
        const auto next = std::find_if(m_passages.cbegin(), m_passages.cend(),
                                       [id](const TranscriptPassage& passage) { return passage.id > id; });
        m_nextStart.append(next == m_passages.cend() ? never : startOf(*next));
    }
}

bool TranscriptPassageList::isCurrent(qsizetype index, double playbackPosition) const
{
    if (index < 0 || index >= m_passages.size())
        return false;
    const std::optional<double>& start = m_passages[index].seconds;
    return start && *start <= playbackPosition && playbackPosition < m_nextStart[index];
}

QList<qsizetype> TranscriptPassageList::currentAt(double playbackPosition) const
{
    QList<qsizetype> current;
    for (qsizetype i = 0; i < m_passages.size(); ++i) {
        if (isCurrent(i, playbackPosition))
            current.append(i);
    }
    return current;
}

} // namespace kestrelink
