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

// A code fence at the start of a line: its character and length, or none.
std::optional<std::pair<char, qsizetype>> fenceAt(QByteArrayView line)
{
    if (line.isEmpty() || (line[0] != '`' && line[0] != '~'))
        return std::nullopt;
    qsizetype length = 0;
    while (length < line.size() && line[length] == line[0])
        ++length;
    // A backtick fence's info text has no backtick.
    if (length < 3 || (line[0] == '`' && line.sliced(length).contains('`')))
        return std::nullopt;
    return std::pair{line[0], length};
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

bool closesFence(QByteArrayView line, const std::pair<char, qsizetype>& fence)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ')
        ++i;
    qsizetype length = 0;
    while (i < line.size() && line[i] == fence.first) {
        ++i;
        ++length;
    }
    while (i < line.size() && isSpace(line[i]))
        ++i;
    return length >= fence.second && i == line.size();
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
    // The lines of a code block are never parsed for links. Only fences at the very start of
    // a line are trusted to open one, and none after a line that may open an HTML block (in
    // which a fence is just text): elsewhere the parser and this look could disagree.
    // Nor in a table: every line up to the next blank one is a row of it, a fence too.
    std::optional<std::pair<char, qsizetype>> fence;
    bool mayBeHtml = false;
    bool mayBeTable = false;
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
        if (!mayBeHtml && !mayBeTable && (fence = fenceAt(line))) {
            if (!withinBound())
                return false;
            lines = marks = bytes = 0;
            from = next;
            continue;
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
