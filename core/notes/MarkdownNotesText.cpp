/*
 * Turns Markdown into a flat list of styled pieces and offers views of that list.
 * markdownNotesText takes the parser's runs in order, condenses each run's enclosing blocks with
 * contextOf, derives paragraph style and font from that, and then emits a separator, a list marker
 * and the run's text as needed. Whether a run starts a paragraph or a list item depends on what
 * earlier runs left in the loop's variables, so runs cannot be handled out of order. The
 * unattributed separators are what paragraphs() later splits at.
 */
#include "core/notes/MarkdownNotesText.h"

#include "core/notes/MarkdownRuns.h"
#include "core/notes/NotesLink.h"

#include <algorithm>

namespace kestrelink {

namespace {

constexpr int codeSize = 14;
constexpr double listIndentStep = 20;
constexpr double markerWidth = 22;
constexpr double quoteIndent = 16;

int fontSize(int headingLevel, bool compact)
{
    // Level 0 is body text. In the compact setting levels 1 and 2 share one size, and all deeper
    // levels share another that is one above the body.
    switch (headingLevel) {
    case 0:
        return compact ? 14 : 16;
    case 1:
        return compact ? 18 : 26;
    case 2:
        return compact ? 18 : 22;
    case 3:
        return compact ? 15 : 20;
    default:
        return compact ? 15 : 17;
    }
}

// What a run's enclosing blocks say about it.
struct RunContext {
    int headingLevel = 0;
    std::optional<int> item;
    int ordinal = 0;
    bool code = false;
    int listDepth = 0;
    bool ordered = false;
    bool quoted = false;
    std::optional<int> paragraph;
};

// Reads the blocks from the innermost outwards. A run in a bullet item nested in a numbered item
// gets the bullet's identity, depth 2 and ordered = false.
RunContext contextOf(const MarkdownRun& run)
{
    RunContext context;
    // The innermost block's identity stands for the paragraph; a run without blocks has none.
    if (!run.blocks.isEmpty())
        context.paragraph = run.blocks.first().identity;
    for (const MarkdownBlock& block : run.blocks) {
        switch (block.kind) {
        case MarkdownBlock::Kind::heading:
            context.headingLevel = block.headingLevel;
            break;
        case MarkdownBlock::Kind::listItem:
            // The first item met is the innermost one, so outer items must not overwrite it.
            if (!context.item) {
                context.item = block.identity;
                context.ordinal = block.ordinal;
            }
            break;
        case MarkdownBlock::Kind::codeBlock:
            context.code = true;
            break;
        case MarkdownBlock::Kind::orderedList:
        case MarkdownBlock::Kind::unorderedList:
            // The innermost list decides the marker.
            if (context.listDepth == 0)
                context.ordered = block.kind == MarkdownBlock::Kind::orderedList;
            ++context.listDepth;
            break;
        case MarkdownBlock::Kind::blockQuote:
            context.quoted = true;
            break;
        default:
            break;
        }
    }
    return context;
}

} // namespace

QString NotesText::string() const
{
    QString text;
    for (const NotesTextPiece& piece : pieces)
        text += piece.text;
    return text;
}

QString NotesText::clipboardString() const
{
    // Linux programs paste U+2028 as one long line or as an odd character.
    return string().replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
}

bool NotesText::endsParagraph(QChar c)
{
    // U+2028 is not in this list, so a line break inside a paragraph does not split it.
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case 0xfdd0: // what text documents take for the start and end of a frame
    case 0xfdd1:
        return true;
    default:
        return false;
    }
}

QList<NotesText> NotesText::paragraphs() const
{
    // Starting with one empty text means lines.last() is valid from the first piece on.
    QList<NotesText> lines(1);
    for (const NotesTextPiece& piece : pieces) {
        if (!piece.attributed) {
            lines.append(NotesText());
            continue;
        }
        // Code blocks keep their line feeds inside one piece, and the block stays one paragraph.
        const auto ends = [&piece](QChar c) { return endsParagraph(c) && !(piece.codeBlock && c == u'\n'); };
        qsizetype from = 0;
        for (;;) {
            const auto end = std::find_if(piece.text.cbegin() + from, piece.text.cend(), ends);
            const qsizetype feed = end == piece.text.cend() ? -1 : end - piece.text.cbegin();
            NotesTextPiece part = piece;
            part.text = piece.text.mid(from, feed < 0 ? -1 : feed - from);
            // Empty parts are dropped unless they open a line, where they hold its style. Outside
            // a code block, "a\n\nb" gives three lines, the middle one with a single empty piece.
            if (!part.text.isEmpty() || lines.last().pieces.isEmpty())
                lines.last().pieces.append(std::move(part));
            if (feed < 0)
                break;
            lines.append(NotesText());
            from = feed + 1;
        }
    }
    QList<NotesText> result;
    for (NotesText& line : lines) {
        // Removes the empty lines that splitting produced. A code block consisting of line feeds
        // alone stays, since its string is not empty.
        if (!line.string().isEmpty())
            result.append(std::move(line));
    }
    return result;
}

NotesText markdownNotesText(const QString& markdown, bool compact)
{
    NotesText result;
    const std::optional<QList<MarkdownRun>> runs = markdownRuns(markdown);
    // If parsing fails, the raw Markdown becomes a single piece without a paragraph style, at size
    // 16 even when compact.
    if (!runs) {
        NotesTextPiece piece;
        piece.text = markdown;
        piece.font.size = 16;
        result.pieces.append(piece);
        return result;
    }

    bool emitted = false;
    std::optional<int> lastParagraph;
    std::optional<int> lastItem;
    std::optional<int> previousRunParagraph;
    for (const MarkdownRun& run : *runs) {
        const RunContext context = contextOf(run);

        NotesParagraphStyle paragraph;
        paragraph.lineSpacing = compact ? 4 : 5;
        paragraph.spacingAfter = context.listDepth == 0 ? 14 : (compact ? 6 : 9);
        paragraph.spacingBefore = context.headingLevel > 0 ? 12 : 0;
        // Quote indentation applies outside lists; a quoted run inside a list takes the list's
        // indents and shows the quote by its colour alone.
        if (context.listDepth == 0 && context.quoted) {
            paragraph.firstLineIndent = quoteIndent;
            paragraph.headIndent = quoteIndent;
        } else if (context.listDepth > 0) {
            // At depth 1 the marker sits at 0 and the text at 22; at depth 2 they sit at 20 and
            // 42.
            const double outer = (context.listDepth - 1) * listIndentStep;
            paragraph.firstLineIndent = outer;
            paragraph.headIndent = outer + markerWidth;
            paragraph.tabStop = paragraph.headIndent;
            paragraph.listDepth = context.listDepth;
            paragraph.ordered = context.ordered;
            // A later paragraph of the same item has no marker: it starts where the text does.
            if (context.item && context.item == lastItem && context.paragraph != lastParagraph)
                paragraph.firstLineIndent = paragraph.headIndent;
        }

        NotesTextPiece piece;
        piece.paragraph = paragraph;
        if (context.code) {
            piece.font = NotesFont{codeSize, false, true};
        } else {
            piece.font.size = fontSize(context.headingLevel, compact);
            piece.font.semibold = context.headingLevel > 0;
        }
        // Inline code replaces the whole font, so within a heading it loses the heading's size and
        // weight.
        if (run.styles.code)
            piece.font = NotesFont{codeSize, false, true};
        // Strong and emphasis are set after the font is chosen, because assigning a new NotesFont
        // resets both flags.
        piece.font.bold = run.styles.strong;
        piece.font.italic = run.styles.emphasis;
        piece.color = context.quoted ? NotesTextColor::secondaryLabel : NotesTextColor::label;
        piece.strikethrough = run.styles.strikethrough;
        piece.link = run.link.isEmpty() ? QString() : openableLink(run.link);
        piece.codeBackground = run.styles.code || context.code;
        piece.codeBlock = context.code;

        // Without emitted, a first run that has no blocks would compare equal to the empty
        // previousRunParagraph and not count as a start.
        const bool startsParagraph = !emitted || context.paragraph != previousRunParagraph;
        if (startsParagraph) {
            if (!result.pieces.isEmpty()) {
                NotesTextPiece separator;
                separator.text = QStringLiteral("\n");
                separator.attributed = false;
                result.pieces.append(separator);
            }
            // A further paragraph of the same item finds its identity in lastItem and gets no
            // marker.
            if (context.item && context.item != lastItem) {
                // The marker takes the weight of the item's first words, not what belongs to
                // those words alone: a link, a strike or a code span starts after it.
                NotesTextPiece marker = piece;
                marker.link.clear();
                marker.strikethrough = false;
                marker.codeBackground = false;
                marker.codeBlock = false;
                marker.listMarker = true;
                // An item that opens with code would otherwise get a monospaced marker. The
                // replacement font also drops bold and italic.
                if (marker.font.monospaced)
                    marker.font = NotesFont{fontSize(context.headingLevel, compact), context.headingLevel > 0};
                // The tab carries the text to the tab stop at the head indent; an item with
                // ordinal 3 gets "3.", then the tab.
                marker.text = context.ordered ? QString::number(context.ordinal) + QStringLiteral(".\t")
                                              : QStringLiteral("\u2022\t");
                result.pieces.append(marker);
            }
            // Updated after the indent and marker checks above, which both need the previous
            // paragraph's values.
            lastParagraph = context.paragraph;
            lastItem = context.item;
        }
        emitted = true;
        previousRunParagraph = context.paragraph;

        // Soft and hard breaks both become U+2028, which keeps the text after them in the same
        // paragraph.
        piece.text = (run.styles.softBreak || run.styles.lineBreak) ? QString(QChar(QChar::LineSeparator)) : run.text;
        result.pieces.append(piece);
    }
    return result;
}

} // namespace kestrelink
