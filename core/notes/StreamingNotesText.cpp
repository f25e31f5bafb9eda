#include "core/notes/StreamingNotesText.h"

#include "core/notes/MarkdownWorkBound.h"

#include <algorithm>

namespace kestrelink {

namespace {

// However deep it is indented: the parser opens an HTML block at a line deeper than a code
// block's indent when it follows a paragraph.
bool startsWithAngle(QStringView line)
{
    const QStringView text = line.trimmed();
    return !text.isEmpty() && text[0] == QLatin1Char('<');
}

// Blank as the parser sees it: spaces and tabs only. A line of other white space (U+2028, a
// no-break space, a form feed) is text, and a paragraph runs on through it.
bool isBlank(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

// The parser's handling of a list item after two blank lines depends on the low byte of where
// the item's last line starts in the text (it reads that line's record as a block header), so
// a part parsed alone must sit at the same byte offset modulo 256 as in the whole. Leading
// blank lines open no block and shift the part there.
constexpr qsizetype offsetPeriod = 256;

} // namespace

QList<NotesText> StreamingNotesText::parse(QStringView markdown, qsizetype utf8Offset) const
{
    QString shifted(utf8Offset % offsetPeriod, QLatin1Char('\n'));
    shifted.append(markdown);
    return markdownNotesText(shifted, m_compact).paragraphs();
}

const QList<NotesText>& StreamingNotesText::update(const QString& markdown)
{
    // What could make a later part change an earlier one, or a parse of the whole differ from
    // parses of its parts: link reference definitions apply to the whole text, a carriage
    // return is a line end the cut does not look for, and a text the parser cannot read in
    // linear time is shown whole as it stands.
    const bool cuttable = !markdown.contains(QStringLiteral("]:")) && !markdown.contains(QLatin1Char('\r'))
        && markdownWorkIsBounded(markdown.toUtf8());
    if (!cuttable || !QStringView(markdown).startsWith(QStringView(m_kept))) {
        m_kept.clear();
        m_cut = 0;
        m_keptUtf8Size = 0;
        m_head.clear();
    }
    if (!cuttable) {
        m_paragraphs = parse(markdown, 0);
        return m_paragraphs;
    }
    const QList<NotesText> tail = parse(QStringView(markdown).mid(m_cut), m_keptUtf8Size);
    m_paragraphs = m_head + tail;
    if (markdown.size() - m_cut >= m_cutEvery)
        moveCut(markdown, tail);
    return m_paragraphs;
}

void StreamingNotesText::moveCut(const QString& markdown, const QList<NotesText>& tail)
{
    // The last line of the tail that follows a blank line and starts with a letter or a
    // heading mark: it starts a top-level paragraph or heading whatever comes after, which
    // closes every list and quote before it. An HTML block can span blank lines: a tail with
    // a line that may open one is not cut.
    const QStringView text = QStringView(markdown).mid(m_cut);
    qsizetype candidate = -1;
    bool previousBlank = false;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = text.size();
        const QStringView line = text.mid(from, to - from);
        if (startsWithAngle(line))
            return;
        if (previousBlank && from > 0 && !line.isEmpty() && (line[0].isLetter() || line[0] == QLatin1Char('#')))
            candidate = from;
        previousBlank = isBlank(line);
        from = to + 1;
    }
    if (candidate <= 0)
        return;
    // Kept only when the two parts parse as the whole did.
    const qsizetype candidateUtf8Size = text.left(candidate).toUtf8().size();
    const QList<NotesText> before = parse(text.left(candidate), m_keptUtf8Size);
    const QList<NotesText> after = parse(text.mid(candidate), m_keptUtf8Size + candidateUtf8Size);
    if (before + after != tail)
        return;
    m_head += before;
    m_cut += candidate;
    m_keptUtf8Size += candidateUtf8Size;
    m_kept = markdown.left(m_cut);
}

} // namespace kestrelink
