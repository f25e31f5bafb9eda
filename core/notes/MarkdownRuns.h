#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// One block that encloses a run of Markdown text. `identity` is a serial number given to each
// block as the parser opens it, so all runs of one block share it and no two blocks do.
struct MarkdownBlock {
    enum class Kind {
        paragraph,
        heading,
        listItem,
        orderedList,
        unorderedList,
        codeBlock,
        blockQuote,
        table,
        tableHead,
        tableBody,
        tableRow,
        tableCell,
        thematicBreak,
        html,
    };

    Kind kind = Kind::paragraph;
    int identity = 0;
    // 1…6 for a heading, else 0.
    int headingLevel = 0;
    // For a list item: its number as the parser counts it, the list's start plus the item's
    // index (unordered lists count from 1). Else 0.
    int ordinal = 0;

    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

struct MarkdownInline {
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    bool strikethrough = false;
    bool softBreak = false;
    bool lineBreak = false;

    friend bool operator==(const MarkdownInline&, const MarkdownInline&) = default;
};

// A maximal span of text whose enclosing blocks, inline styles and link are the same. A soft
// or hard line break is a run of its own whose text is the source's break.
struct MarkdownRun {
    QString text;
    // Innermost first.
    QList<MarkdownBlock> blocks;
    MarkdownInline styles;
    // The link target, empty outside links.
    QString link;

    friend bool operator==(const MarkdownRun&, const MarkdownRun&) = default;
};

// Parses CommonMark with tables, strikethrough and bare web and e-mail links. Task-list
// syntax is not recognised, so "[ ]" stays text. Character references are decoded. None when
// the parser gives up (it accepts any text, so only an internal failure does that) and for a
// text it could not read in time proportional to its length (see MarkdownWorkBound.h).
std::optional<QList<MarkdownRun>> markdownRuns(const QString& markdown);

} // namespace kestrelink
