#include "core/notes/StreamingNotesText.h"

#include "core/notes/MarkdownWorkBound.h"

namespace kestrelink {

namespace {

// However deep it is indented: the parser opens an HTML block at a line deeper than a code
// block's indent when it follows a paragraph.
bool startsWithAngle(QStringView line)
{
    const QStringView text = line.trimmed();
    return !text.isEmpty() && text[0] == QLatin1Char('<');
}

bool isBlank(QStringView line)
{
    return line.trimmed().isEmpty();
}

} // namespace

QList<NotesText> StreamingNotesText::parse(QStringView markdown) const
{
    return markdownNotesText(markdown.toString(), m_compact).paragraphs();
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
        m_head.clear();
    }
    if (!cuttable) {
        m_paragraphs = parse(markdown);
        return m_paragraphs;
    }
    const QList<NotesText> tail = parse(QStringView(markdown).mid(m_cut));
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
    const QList<NotesText> before = parse(text.left(candidate));
    const QList<NotesText> after = parse(text.mid(candidate));
    if (before + after != tail)
        return;
    m_head += before;
    m_cut += candidate;
    m_kept = markdown.left(m_cut);
}

} // namespace kestrelink
