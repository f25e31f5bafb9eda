/*
 * Cuts out a selection with up to `radius` UTF-16 units on each side, widening the cut so that
 * neither end splits a grapheme cluster.
 */
#include "app/capture/TextSelectionContext.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace kestrelink {

std::optional<QString> TextSelectionContext::window(const QString& text, qsizetype location,
                                                    qsizetype length, qsizetype radius)
{
    const qsizetype size = text.size();
    // Subtracting avoids the overflow `location + length` could cause; an empty selection at the
    // very end passes.
    if (location == notFound || location < 0 || length < 0 || location > size
        || size - location < length)
        return std::nullopt;

    // Size 10, location 2, length 3, radius 4 gives start 0 and end 9; a negative radius counts as
    // 0.
    const qsizetype before = std::clamp<qsizetype>(radius, 0, location);
    qsizetype start = location - before;
    const qsizetype selectionEnd = location + length;
    const qsizetype after = std::clamp<qsizetype>(radius, 0, size - selectionEnd);
    qsizetype end = selectionEnd + after;

    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.setPosition(start);
    if (!clusters.isAtBoundary())
        start = std::max<qsizetype>(0, clusters.toPreviousBoundary());
    clusters.setPosition(end);
    if (!clusters.isAtBoundary()) {
        const qsizetype next = clusters.toNextBoundary();
        // A negative result means no further boundary, so the window runs to the text's end.
        end = next < 0 ? size : next;
    }
    return text.mid(start, end - start);
}

} // namespace kestrelink
