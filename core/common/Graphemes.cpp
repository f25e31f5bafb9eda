/*
 * Counts, splits and cuts text at the grapheme boundaries Qt finds, so that a cluster is never cut
 * in two. Counting and splitting share one walk over the text; taking a prefix walks by itself and
 * stops after the wanted number.
 */
#include "core/common/Graphemes.h"

#include <QTextBoundaryFinder>

namespace kestrelink {

namespace {

template <typename Visit>
void forEachGrapheme(const QString& text, Visit visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // A finder that cannot go on still must not lose the rest of the text.
        if (end <= start)
            end = text.size();
        // The ranges are half-open and adjoin, so together they cover the text exactly once.
        visit(start, end);
        start = end;
    }
}

} // namespace

qsizetype graphemeCount(const QString& text)
{
    qsizetype count = 0;
    forEachGrapheme(text, [&](qsizetype, qsizetype) { ++count; });
    return count;
}

QStringList splitGraphemes(const QString& text)
{
    QStringList result;
    forEachGrapheme(text, [&](qsizetype start, qsizetype end) { result.append(text.mid(start, end - start)); });
    return result;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count && end < text.size(); ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // No further boundary (-1) means the rest cannot be divided, so the whole text is
        // returned.
        if (next <= end)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace kestrelink
