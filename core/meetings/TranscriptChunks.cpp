/*
 * Cuts a text into pieces within a character budget, working on ranges of the original so that
 * text is copied only into the results. `transcriptChunks` trims the text and hands it to
 * `chunksOf`, which measures it once with `CharacterIndex`, walks its paragraphs, has `splitRange`
 * cut those over the budget and packs the pieces into chunks. `splitParagraph` uses the same index
 * and cutting for one paragraph, without trimming or packing.
 */
#include "core/meetings/TranscriptChunks.h"

#include <QTextBoundaryFinder>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrelink {

namespace {

// Counts the characters of any range of one text after a single pass over it, so that a
// transcript of a million characters is measured once, not once per paragraph and per word.
class CharacterIndex {
public:
    explicit CharacterIndex(const QString& text) : m_starts(size_t(text.size()) + 1, 0)
    {
        // m_starts[p]: how many characters begin before position p.
        std::vector<uint8_t> begins(size_t(text.size()), 0);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype position = 0;
        while (position < text.size()) {
            begins[size_t(position)] = 1;
            // The finder gives -1 when it has no further boundary; jumping to the end then keeps
            // the loop from running forever.
            qsizetype next = finder.toNextBoundary();
            if (next <= position)
                next = text.size();
            position = next;
        }
        for (size_t p = 0; p < begins.size(); ++p)
            m_starts[p + 1] = m_starts[p] + begins[p];
    }

    // The characters of text[start, end) read on their own: the first always begins one.
    qsizetype count(qsizetype start, qsizetype end) const
    {
        if (end <= start)
            return 0;
        // For "e", a combining accent and "x" the sums are 0, 1, 1, 2: the whole range counts 1 +
        // 2 - 1 = 2. Starting at the accent also gives 1 + 2 - 1 = 2, since the accent then stands
        // as a character of its own.
        return 1 + qsizetype(m_starts[size_t(end)] - m_starts[size_t(start) + 1]);
    }

private:
    std::vector<uint32_t> m_starts;
};

struct Range {
    qsizetype start = 0;
    qsizetype end = 0;
    bool isEmpty() const { return end <= start; }
};

// The pieces of text[paragraph], as ranges of the text: a piece is always a run of whole
// words with the single spaces between them.
void splitRange(const QString& text, const CharacterIndex& index, Range paragraph, qsizetype maxChars,
                std::vector<Range>& pieces)
{
    if (index.count(paragraph.start, paragraph.end) <= maxChars) {
        pieces.push_back(paragraph);
        return;
    }
    std::optional<Range> current;
    qsizetype wordStart = paragraph.start;
    while (wordStart <= paragraph.end) {
        qsizetype wordEnd = text.indexOf(QLatin1Char(' '), wordStart);
        // The search runs over the whole text, so the space it finds may belong to a later
        // paragraph.
        if (wordEnd < 0 || wordEnd > paragraph.end)
            wordEnd = paragraph.end;
        const Range word{wordStart, wordEnd};
        // Two spaces in a row make an empty word. Replacing an empty range means no piece cut here
        // begins with a space. With a budget of 5, "aa bb cc" grows to "aa bb", is cut there and
        // leaves "cc".
        if (!current || current->isEmpty()) {
            current = word;
        } else if (index.count(current->start, word.end) <= maxChars) {
            current->end = word.end;
        } else {
            pieces.push_back(*current);
            current = word;
        }
        wordStart = wordEnd + 1;
    }
    if (current && !current->isEmpty())
        pieces.push_back(*current);
}

QStringList chunksOf(const QString& text, qsizetype maxChars)
{
    const CharacterIndex index(text);
    // Returned as it is, with any extra empty lines; only the packing below leaves out empty
    // paragraphs.
    if (index.count(0, text.size()) <= maxChars)
        return {text};

    QStringList chunks;
    QString current;
    qsizetype currentCount = 0;
    std::vector<Range> pieces;
    const QString separator = QStringLiteral("\n\n");
    qsizetype paragraphStart = 0;
    while (paragraphStart <= text.size()) {
        qsizetype paragraphEnd = text.indexOf(separator, paragraphStart);
        if (paragraphEnd < 0)
            paragraphEnd = text.size();
        if (paragraphEnd > paragraphStart) {
            pieces.clear();
            splitRange(text, index, {paragraphStart, paragraphEnd}, maxChars, pieces);
            for (const Range& piece : pieces) {
                const qsizetype pieceCount = index.count(piece.start, piece.end);
                const QStringView pieceText = QStringView(text).sliced(piece.start, piece.end - piece.start);
                if (current.isEmpty()) {
                    current = pieceText.toString();
                    currentCount = pieceCount;
                } else if (currentCount + pieceCount + 2 > maxChars) {
                    chunks.append(std::exchange(current, pieceText.toString()));
                    currentCount = pieceCount;
                } else {
                    current += separator;
                    current += pieceText;
                    currentCount += pieceCount + 2;
                }
            }
        }
        // After the last paragraph this lies past the end of the text, which ends the loop.
        paragraphStart = paragraphEnd + separator.size();
    }
    if (!current.isEmpty())
        chunks.append(current);
    return chunks;
}

} // namespace

QStringList transcriptChunks(const QString& text, qsizetype maxChars)
{
    if (maxChars <= 0)
        return {};
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return chunksOf(trimmed, maxChars);
}

QStringList splitParagraph(const QString& paragraph, qsizetype maxChars)
{
    const CharacterIndex index(paragraph);
    std::vector<Range> pieces;
    // An empty paragraph counts 0 characters and comes back as one empty piece, not as an empty
    // list.
    splitRange(paragraph, index, {0, paragraph.size()}, maxChars, pieces);
    QStringList result;
    for (const Range& piece : pieces)
        result.append(paragraph.sliced(piece.start, piece.end - piece.start));
    return result;
}

} // namespace kestrelink
