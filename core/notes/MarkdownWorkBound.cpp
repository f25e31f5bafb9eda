#include "core/notes/MarkdownWorkBound.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kestrelink {

namespace {

// Marks times lines a stretch may hold per byte. A table or a paragraph of ordinary links
// stays far below it; each of the parser's slow patterns passes it once the stretch holds a
// few hundred lines.
constexpr std::int64_t allowedWorkPerByte = 48;
// Below this much work any stretch parses in a few microseconds.
constexpr std::int64_t freeWork = 4096;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// What a line starts with, after up to three spaces.
struct LineStart {
    bool blank = true;
    bool bulletItem = false;
    bool orderedItem = false;
    bool orderedItemOne = false;
    // The line may open an HTML block.
    bool angle = false;
};

LineStart lineStart(QByteArrayView line)
{
    LineStart start;
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ')
        ++i;
    qsizetype rest = i;
    while (rest < line.size() && isSpace(line[rest]))
        ++rest;
    start.blank = rest == line.size();
    if (start.blank)
        return start;
    // A list item with text on its line ends the paragraph before it.
    const auto textFollows = [&line](qsizetype at) {
        if (at >= line.size() || !isSpace(line[at]))
            return false;
        while (at < line.size() && isSpace(line[at]))
            ++at;
        return at < line.size();
    };
    const char first = line[i];
    // At any indent: after a paragraph, the parser opens an HTML block even at a line indented
    // as deep as code.
    start.angle = line[rest] == '<';
    if ((first == '-' || first == '*' || first == '+') && textFollows(i + 1)) {
        start.bulletItem = true;
        return start;
    }
    qsizetype digits = i;
    while (digits < line.size() && digits - i < 9 && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits > i && digits < line.size() && (line[digits] == '.' || line[digits] == ')') && textFollows(digits + 1)) {
        start.orderedItem = true;
        start.orderedItemOne = digits == i + 1 && line[i] == '1';
    }
    return start;
}

// The marks the parser resolves line by line: brackets, angle brackets, and what may start a
// bare web or mail address.
std::int64_t marksIn(QByteArrayView line)
{
    std::int64_t marks = 0;
    for (const char c : line) {
        switch (c) {
        case '[':
        case ']':
        case '<':
        case '>':
        case ':':
        case '@':
        case '.':
            ++marks;
            break;
        default:
            break;
        }
    }
    return marks;
}

// A code fence after up to three spaces: its character, its length and how far it is indented.
struct Fence {
    char mark = '`';
    qsizetype length = 0;
    qsizetype indent = 0;
};

std::optional<Fence> fenceAt(QByteArrayView line)
{
    qsizetype indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ')
        ++indent;
    if (indent == line.size() || (line[indent] != '`' && line[indent] != '~'))
        return std::nullopt;
    const char mark = line[indent];
    qsizetype length = 0;
    while (indent + length < line.size() && line[indent + length] == mark)
        ++length;
    // A backtick fence's info text has no backtick.
    if (length < 3 || (mark == '`' && line.sliced(indent + length).contains('`')))
        return std::nullopt;
    return Fence{mark, length, indent};
}

// A line that may start a list item: a bullet, or a number with a dot or parenthesis, after
// up to three spaces and followed by white space or nothing.
bool mayStartListItem(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ')
        ++i;
    qsizetype end = i;
    if (end < line.size() && (line[end] == '-' || line[end] == '*' || line[end] == '+')) {
        ++end;
    } else {
        while (end < line.size() && end - i < 9 && line[end] >= '0' && line[end] <= '9')
            ++end;
        if (end == i || end == line.size() || (line[end] != '.' && line[end] != ')'))
            return false;
        ++end;
    }
    return end == line.size() || isSpace(line[end]);
}

// A line the parser may read as the row under a table's head: pipes, dashes and colons.
bool mayUnderlineTableHead(QByteArrayView line)
{
    bool dash = false;
    for (const char c : line) {
        if (c == '-')
            dash = true;
        else if (c != '|' && c != ':' && !isSpace(c))
            return false;
    }
    return dash;
}

bool closesFence(QByteArrayView line, const Fence& fence)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ')
        ++i;
    qsizetype length = 0;
    while (i < line.size() && line[i] == fence.mark) {
        ++i;
        ++length;
    }
    while (i < line.size() && isSpace(line[i]))
        ++i;
    return length >= fence.length && i == line.size();
}

} // namespace

bool markdownWorkIsBounded(QByteArrayView utf8)
{
    // One stretch: consecutive lines that are not blank, cut where a list item must start
    // anew. Cutting less often than the parser only makes the check stricter.
    std::int64_t lines = 0;
    std::int64_t marks = 0;
    std::int64_t bytes = 0;
    bool inOrderedList = false;
    // The lines of a code block are never parsed for links. Only fences this look can follow
    // are trusted to open one: none after a line that may open an HTML block (in which a
    // fence is just text), nor in a table (every line up to the next blank one is a row of
    // it, a fence too). An indented fence opens a block of the list item it may belong to,
    // which the item's end closes, or else one at the margin, which only a fence closes;
    // while a list may be open the two cannot be told apart here, and from then on no fence
    // is trusted at all: elsewhere the parser and this look could disagree.
    std::optional<Fence> fence;
    bool mayBeHtml = false;
    bool mayBeTable = false;
    bool listMayBeOpen = false;
    bool fencesUnknown = false;
    bool previousBlank = true;
    const auto withinBound = [&] {
        const std::int64_t work = lines * marks;
        return work <= freeWork || work <= allowedWorkPerByte * bytes;
    };
    // Lines end at a line feed, a carriage return, or both, as the parser reads them.
    qsizetype from = 0;
    while (from <= utf8.size()) {
        qsizetype to = from;
        while (to < utf8.size() && utf8[to] != '\n' && utf8[to] != '\r')
            ++to;
        const QByteArrayView line = utf8.sliced(from, to - from);
        const qsizetype next = to + (to + 1 < utf8.size() && utf8[to] == '\r' && utf8[to + 1] == '\n' ? 2 : 1);
        if (fence) {
            if (closesFence(line, *fence))
                fence.reset();
            from = next;
            continue;
        }
        if (!mayBeHtml && !mayBeTable && !fencesUnknown) {
            if (const std::optional<Fence> found = fenceAt(line)) {
                if (found->indent > 0 && listMayBeOpen) {
                    fencesUnknown = true;
                } else {
                    // A fence the list items' indent does not reach closes every one of them.
                    fence = found;
                    listMayBeOpen = false;
                    previousBlank = false;
                    if (!withinBound())
                        return false;
                    lines = marks = bytes = 0;
                    from = next;
                    continue;
                }
            }
        }
        const LineStart start = lineStart(line);
        mayBeHtml = mayBeHtml || start.angle;
        mayBeTable = !start.blank && (mayBeTable || mayUnderlineTableHead(line));
        const bool startsItem = start.bulletItem || start.orderedItemOne || (inOrderedList && start.orderedItem);
        if (start.blank || startsItem) {
            if (!withinBound())
                return false;
            lines = marks = bytes = 0;
        }
        // A line at the margin after a blank one belongs to no list item.
        if (mayStartListItem(line))
            listMayBeOpen = true;
        else if (!start.blank && previousBlank && !isSpace(line[0]))
            listMayBeOpen = false;
        previousBlank = start.blank;
        if (!start.blank) {
            // Within a list that began with a numbered item, every numbered line is an item.
            if (lines == 0)
                inOrderedList = start.orderedItem;
            ++lines;
            marks += marksIn(line);
            bytes += line.size() + 1;
        }
        from = next;
    }
    return withinBound();
}

} // namespace kestrelink
