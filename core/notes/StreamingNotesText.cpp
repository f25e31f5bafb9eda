#include "core/notes/StreamingNotesText.h"

#include "core/notes/MarkdownWorkBound.h"

#include <algorithm>
#include <optional>
#include <utility>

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

// A code fence at the start of a line, after up to three spaces: its character and length.
// Deeper fences belong to list items, which a line at the margin after a blank line closes.
std::optional<std::pair<QChar, qsizetype>> fenceAt(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' '))
        ++i;
    if (i == line.size() || (line[i] != QLatin1Char('`') && line[i] != QLatin1Char('~')))
        return std::nullopt;
    const QChar mark = line[i];
    qsizetype length = 0;
    while (i + length < line.size() && line[i + length] == mark)
        ++length;
    // A backtick fence's info text has no backtick.
    if (length < 3 || (mark == QLatin1Char('`') && line.sliced(i + length).contains(mark)))
        return std::nullopt;
    return std::pair{mark, length};
}

bool closesFence(QStringView line, const std::pair<QChar, qsizetype>& fence)
{
    const std::optional<std::pair<QChar, qsizetype>> found = fenceAt(line);
    if (!found || found->first != fence.first || found->second < fence.second)
        return false;
    // Only spaces and tabs may follow a closing fence.
    const qsizetype end = line.indexOf(fence.first) + found->second;
    return isBlank(line.sliced(end));
}

// A line of pipes, dashes and colons, which may turn the line above into a table's head.
bool mayUnderlineTableHead(QStringView line)
{
    bool dash = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('-'))
            dash = true;
        else if (c != QLatin1Char('|') && c != QLatin1Char(':') && c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return dash;
}

// A line that may start a list item: a bullet, or a number of up to nine digits with a dot or
// parenthesis, after up to three spaces and followed by a space, a tab or nothing.
bool mayStartListItem(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' '))
        ++i;
    qsizetype end = i;
    if (end < line.size() && QStringView(u"-*+").contains(line[end])) {
        ++end;
    } else {
        while (end < line.size() && end - i < 9 && line[end].isDigit() && line[end].unicode() < 0x80)
            ++end;
        if (end == i || end == line.size() || (line[end] != QLatin1Char('.') && line[end] != QLatin1Char(')')))
            return false;
        ++end;
    }
    return end == line.size() || line[end] == QLatin1Char(' ') || line[end] == QLatin1Char('\t');
}

// The parser's handling of a list item after two blank lines depends on the low byte of where
// the item's last line starts in the text (it reads that line's record as a block header), so
// a part parsed alone must sit at the same byte offset modulo 256 as in the whole. Leading
// blank lines open no block and shift the part there.
constexpr qsizetype offsetPeriod = 256;

} // namespace

std::optional<QList<NotesText>> StreamingNotesText::parse(QStringView markdown, qsizetype utf8Offset) const
{
    QString shifted(utf8Offset % offsetPeriod, QLatin1Char('\n'));
    shifted.append(markdown);
    if (!markdownWorkIsBounded(shifted.toUtf8()))
        return std::nullopt;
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
    if (!cuttable || !QStringView(markdown).startsWith(QStringView(m_kept)))
        forgetCut();
    // A part the time check refuses would show as it stands where the whole does not: the
    // check reads fences by their look alone, and a part can lack the fence that hid its
    // slow lines from the check of the whole.
    const std::optional<QList<NotesText>> tail =
        cuttable ? parse(QStringView(markdown).mid(m_cut), m_keptUtf8Size) : std::nullopt;
    if (!tail) {
        forgetCut();
        m_paragraphs = markdownNotesText(markdown, m_compact).paragraphs();
        return m_paragraphs;
    }
    m_paragraphs = m_head + *tail;
    if (markdown.size() - m_cut >= m_cutEvery)
        moveCut(markdown, *tail);
    return m_paragraphs;
}

void StreamingNotesText::forgetCut()
{
    m_kept.clear();
    m_cut = 0;
    m_keptUtf8Size = 0;
    m_head.clear();
}

void StreamingNotesText::moveCut(const QString& markdown, const QList<NotesText>& tail)
{
    // The last line of the tail that follows a blank line and starts with a letter or a
    // heading mark: it starts a top-level paragraph or heading whatever comes after, which
    // closes every list and quote before it. Not within a fenced code block, whose end only
    // later text may bring: the parts could match now and differ once it comes. An HTML
    // block can span blank lines: a tail with a line that may open one is not cut. Nor past
    // a fence that may be a row of a table, or an indented fence while a list may be open
    // (the block it opens may belong to a list item, which the item's end closes rather than
    // a fence), where the parser and this look could disagree on which fences open a block
    // and which close one.
    const QStringView text = QStringView(markdown).mid(m_cut);
    qsizetype candidate = -1;
    bool previousBlank = false;
    bool mayBeTable = false;
    bool listMayBeOpen = false;
    std::optional<std::pair<QChar, qsizetype>> fence;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = text.size();
        const QStringView line = text.mid(from, to - from);
        from = to + 1;
        if (fence) {
            if (closesFence(line, *fence))
                fence.reset();
            previousBlank = false;
            continue;
        }
        if (startsWithAngle(line))
            return;
        if ((fence = fenceAt(line))) {
            if (mayBeTable || (listMayBeOpen && line[0] != fence->first))
                break;
            listMayBeOpen = false;
            previousBlank = false;
            continue;
        }
        if (previousBlank && line.data() != text.data() && !line.isEmpty()
            && (line[0].isLetter() || line[0] == QLatin1Char('#')))
            candidate = line.data() - text.data();
        // A line at the margin after a blank one belongs to no list item.
        if (mayStartListItem(line))
            listMayBeOpen = true;
        else if (previousBlank && !isBlank(line) && line[0] != QLatin1Char(' ') && line[0] != QLatin1Char('\t'))
            listMayBeOpen = false;
        previousBlank = isBlank(line);
        mayBeTable = !previousBlank && (mayBeTable || mayUnderlineTableHead(line));
    }
    if (candidate <= 0)
        return;
    // Kept only when the two parts parse as the whole did.
    const qsizetype candidateUtf8Size = text.left(candidate).toUtf8().size();
    const std::optional<QList<NotesText>> before = parse(text.left(candidate), m_keptUtf8Size);
    const std::optional<QList<NotesText>> after = parse(text.mid(candidate), m_keptUtf8Size + candidateUtf8Size);
    if (!before || !after || *before + *after != tail)
        return;
    m_head += *before;
    m_cut += candidate;
    m_keptUtf8Size += candidateUtf8Size;
    m_kept = markdown.left(m_cut);
}

} // namespace kestrelink
