#include "core/notes/MarkdownNotesText.h"
#include "core/notes/MarkdownRuns.h"
#include "core/notes/MarkdownWorkBound.h"
#include "core/notes/NotesLink.h"
#include "core/notes/StreamingNotesText.h"

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = MarkdownBlock::Kind;

QList<MarkdownRun> parse(const QString& markdown)
{
    const auto runs = markdownRuns(markdown);
    EXPECT_TRUE(runs.has_value());
    return runs.value_or(QList<MarkdownRun>{});
}

QList<Kind> kinds(const MarkdownRun& run)
{
    QList<Kind> result;
    for (const MarkdownBlock& block : run.blocks)
        result.append(block.kind);
    return result;
}

TEST(MarkdownRunsTest, BlocksAreListedInnermostFirstWithOneIdentityPerBlock)
{
    const auto runs = parse(QStringLiteral("# Title\n\nOne *two* three\n\n> quoted\n"));
    ASSERT_EQ(runs.size(), 5);
    EXPECT_EQ(runs[0].text, QStringLiteral("Title"));
    EXPECT_EQ(kinds(runs[0]), QList<Kind>{Kind::heading});
    EXPECT_EQ(runs[0].blocks[0].headingLevel, 1);

    EXPECT_EQ(runs[1].text, QStringLiteral("One "));
    EXPECT_EQ(runs[2].text, QStringLiteral("two"));
    EXPECT_TRUE(runs[2].styles.emphasis);
    EXPECT_EQ(runs[3].text, QStringLiteral(" three"));
    EXPECT_EQ(runs[1].blocks[0].identity, runs[3].blocks[0].identity) << "runs of one paragraph share its identity";
    EXPECT_NE(runs[0].blocks[0].identity, runs[1].blocks[0].identity);

    EXPECT_EQ(kinds(runs[4]), (QList<Kind>{Kind::paragraph, Kind::blockQuote}));
}

TEST(MarkdownRunsTest, ListItemsCarryTheParsersOrdinals)
{
    const auto runs = parse(QStringLiteral("3. a\n4. b\n\n- x\n- y\n  1. inner\n"));
    QList<std::pair<QString, int>> ordinals;
    for (const MarkdownRun& run : runs) {
        for (const MarkdownBlock& block : run.blocks) {
            if (block.kind == Kind::listItem) {
                ordinals.append({run.text, block.ordinal});
                break;
            }
        }
    }
    EXPECT_EQ(ordinals, (QList<std::pair<QString, int>>{{"a", 3}, {"b", 4}, {"x", 1}, {"y", 2}, {"inner", 1}}));
    const MarkdownRun& inner = runs.last();
    EXPECT_EQ(kinds(inner), (QList<Kind>{Kind::listItem, Kind::orderedList, Kind::listItem, Kind::unorderedList}))
        << "a tight item holds its text directly";
}

TEST(MarkdownRunsTest, InlineStylesLinksAndBreaks)
{
    const auto runs = parse(QStringLiteral("**bold** `code` ~~gone~~ [site](https://example.com/a?b&amp;c)  \nnext\nline"));
    ASSERT_GE(runs.size(), 9);
    EXPECT_TRUE(runs[0].styles.strong);
    EXPECT_TRUE(runs[2].styles.code);
    EXPECT_EQ(runs[2].text, QStringLiteral("code"));
    EXPECT_TRUE(runs[4].styles.strikethrough);
    EXPECT_EQ(runs[6].text, QStringLiteral("site"));
    EXPECT_EQ(runs[6].link, QStringLiteral("https://example.com/a?b&c")) << "references in a link target are decoded";
    EXPECT_TRUE(runs[7].styles.lineBreak);
    EXPECT_TRUE(runs[9].styles.softBreak);
    EXPECT_EQ(runs.last().text, QStringLiteral("line"));
}

// The parser opens a link for a bare address that runs into the pipe ending its cell and
// never closes it: the link and the styles stop with the cell all the same.
TEST(MarkdownRunsTest, InlineStylesEndWithTheBlockThatHoldsThem)
{
    const auto runs = parse(QStringLiteral("| Site |\n|---|\n| http://example.com/|\n\nNext *step*\n"));
    ASSERT_GE(runs.size(), 3);
    EXPECT_EQ(runs[1].text, QStringLiteral("http://example.com/"));
    EXPECT_FALSE(runs[1].link.isEmpty());
    for (qsizetype i = 2; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].text.toStdString());
        EXPECT_TRUE(runs[i].link.isEmpty());
    }
    EXPECT_EQ(runs.last().text, QStringLiteral("step"));
    EXPECT_TRUE(runs.last().styles.emphasis);

    // It also closes a strikethrough it never opened, one begun inside a link's target and
    // ended after the link: the paragraphs after it keep their own, in a list item's text too.
    for (const QString& before : {QStringLiteral("[](~~)~~"), QStringLiteral("1. [](~~)~~"), QStringLiteral("- a\n  - [](~~)~~ ~~b~~")}) {
        SCOPED_TRACE(before.toStdString());
        const auto struck = parse(before + QStringLiteral("\n\nr~~a~~b\n"));
        ASSERT_GE(struck.size(), 3);
        const MarkdownRun& a = struck[struck.size() - 2];
        EXPECT_EQ(a.text, QStringLiteral("a"));
        EXPECT_TRUE(a.styles.strikethrough);
        EXPECT_FALSE(struck.last().styles.strikethrough);
    }
}

TEST(MarkdownRunsTest, CharacterReferencesAreDecodedAndTaskBoxesStayText)
{
    const auto runs = parse(QStringLiteral("Fish &amp; chips &copy; &#x1F600; &#65; &bogus; &ngE;\n\n- [ ] call Anna"));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].text, QStringLiteral("Fish & chips \u00A9 \U0001F600 A &bogus; \u2267\u0338"))
        << "decoded references join the run around them; an unknown one stays as written";
    EXPECT_EQ(runs[1].text, QStringLiteral("[ ] call Anna"));
}

// A NUL shows as one replacement character wherever it stands; in code and HTML blocks the
// parser reports it twice.
TEST(MarkdownRunsTest, EachNulShowsAsOneReplacementCharacter)
{
    const QString nul(QChar(0));
    const auto runs = parse(QStringLiteral("a%1b\n\n```\nc%1%1d\n```\n\n<div>\ne%1\n").arg(nul));
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].text, QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(runs[1].text, QStringLiteral("c\uFFFD\uFFFDd"));
    EXPECT_EQ(runs[2].text, QStringLiteral("<div>\ne\uFFFD\n"));
}

TEST(MarkdownRunsTest, CodeBlockLinesKeepTheirLineFeedsButNotTheClosingOne)
{
    const auto runs = parse(QStringLiteral("```\nlet a = 1\n  b\n```\nafter"));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].text, QStringLiteral("let a = 1\n  b"));
    EXPECT_EQ(kinds(runs[0]), QList<Kind>{Kind::codeBlock});
}

// The styled text as characters: markers, paragraph separators and breaks.
TEST(MarkdownNotesTextTest, ParagraphLinesMarkersAndBreaks)
{
    const struct {
        const char* markdown;
        const char* text;
    } cases[] = {
        {"", ""},
        {"# Title\n\nBody", "Title\nBody"},
        {"- a\n- b\n- c", "\u2022\ta\n\u2022\tb\n\u2022\tc"},
        {"1. one\n2. two\n   - sub", "1.\tone\n2.\ttwo\n\u2022\tsub"},
        {"- first\n\n  second", "\u2022\tfirst\nsecond"},
        {"one\ntwo  \nthree", "one\u2028two\u2028three"},
        {"```\nx\ny\n```\nz", "x\ny\nz"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "a\nb\n1\n2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markdownNotesText(QString::fromUtf8(c.markdown), false).string(), QString::fromUtf8(c.text))
            << c.markdown;
}

TEST(MarkdownNotesTextTest, SeparatorsCarryNoAttributesAndMarkersTakeTheRunsStyle)
{
    const NotesText text = markdownNotesText(QStringLiteral("Intro\n\n- **Bold** item"), true);
    ASSERT_EQ(text.pieces.size(), 5);
    EXPECT_FALSE(text.pieces[1].attributed);
    const NotesTextPiece& marker = text.pieces[2];
    EXPECT_EQ(marker.text, QStringLiteral("\u2022\t"));
    EXPECT_TRUE(marker.font.bold);
    EXPECT_EQ(marker.paragraph, text.pieces[3].paragraph);
    EXPECT_EQ(marker.paragraph->spacingAfter, 6);
}

// An item that starts with a link, a strike or a code span: the marker is not part of it.
TEST(MarkdownNotesTextTest, AMarkerIsOutsideTheFirstWordsLinkStrikeAndCode)
{
    const struct {
        const char* markdown;
        QString marker;
    } cases[] = {
        {"- [the plan](https://example.com/plan) is ready", QStringLiteral("\u2022\t")},
        {"- https://example.com/plan", QStringLiteral("\u2022\t")},
        {"1. ~~dropped~~ kept", QStringLiteral("1.\t")},
        {"- `make` builds", QStringLiteral("\u2022\t")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const NotesText text = markdownNotesText(QString::fromUtf8(c.markdown), true);
        ASSERT_GE(text.pieces.size(), 2);
        const NotesTextPiece& marker = text.pieces[0];
        const NotesTextPiece& first = text.pieces[1];
        EXPECT_EQ(marker.text, c.marker);
        EXPECT_TRUE(marker.link.isEmpty());
        EXPECT_FALSE(marker.strikethrough);
        EXPECT_FALSE(marker.codeBackground);
        EXPECT_FALSE(marker.font.monospaced);
        EXPECT_EQ(marker.font.size, 14);
        // The words themselves keep what they are.
        EXPECT_TRUE(!first.link.isEmpty() || first.strikethrough || first.codeBackground);
        EXPECT_EQ(marker.paragraph, first.paragraph);
    }
}

// A link is styled and copied as a link only when it opens in a browser or a mail program, and
// a mail link cannot add recipients or attachments the reader does not see.
TEST(MarkdownNotesTextTest, OnlyWebAndMailLinksStayLinks)
{
    const struct {
        const char* markdown;
        const char* link;
    } cases[] = {
        {"[a](https://example.com/a?b=1#c)", "https://example.com/a?b=1#c"},
        {"[a](HTTP://Example.com)", "http://example.com"},
        {"www.example.org", "http://www.example.org"},
        {"<https://example.com>", "https://example.com"},
        {"[a](javascript:alert(1))", ""},
        {"[a](JavaScript:alert(1))", ""},
        {"[a](file:///etc/passwd)", ""},
        {"[a](/relative/path)", ""},
        {"[a](http:no-host)", ""},
        {"[a](data:text/html,x)", ""},
        {"[a](mailto:ana@example.com)", "mailto:ana@example.com"},
        {"ana@example.com", "mailto:ana@example.com"},
        {"[a](mailto:ana@example.com?cc=eve@example.com&Subject=Hi%20there&attach=/etc/passwd&body=See%20you&bcc=x@y.z)",
         "mailto:ana@example.com?subject=Hi%20there&body=See%20you"},
        {"[a](mailto:ana@example.com?to=eve@example.com)", "mailto:ana@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const NotesText text = markdownNotesText(QString::fromUtf8(c.markdown), true);
        QStringList links;
        for (const NotesTextPiece& piece : text.pieces) {
            if (!piece.link.isEmpty() && !links.contains(piece.link))
                links.append(piece.link);
        }
        EXPECT_EQ(links, c.link[0] ? QStringList{QString::fromUtf8(c.link)} : QStringList());
        EXPECT_FALSE(text.string().isEmpty()) << "the link's text stays, as plain text if need be";
    }
    EXPECT_EQ(openableLink(QStringLiteral("  https://example.com ")), QStringLiteral("https://example.com"));
}

// The chat shows one view per line of the styled text, one per code block, and the clipboard
// gets line feeds.
TEST(MarkdownNotesTextTest, ParagraphsAreTheLinesAndTheClipboardGetsLineFeeds)
{
    const NotesText text = markdownNotesText(
        QStringLiteral("**Owner:** Ana  \nDue: Friday\n\n- one\n\n```\na\n\nb\n```\n\n```\nc\n```\ntail"), true);
    EXPECT_EQ(text.string(), QStringLiteral("Owner: Ana\u2028Due: Friday\n\u2022\tone\na\n\nb\nc\ntail"));
    EXPECT_EQ(text.clipboardString(), QStringLiteral("Owner: Ana\nDue: Friday\n\u2022\tone\na\n\nb\nc\ntail"));
    QStringList lines;
    for (const NotesText& paragraph : text.paragraphs()) {
        lines.append(paragraph.string());
        ASSERT_TRUE(paragraph.pieces.first().paragraph.has_value());
    }
    // A code block is one paragraph with its empty line; the next code block is another.
    EXPECT_EQ(lines, (QStringList{"Owner: Ana\u2028Due: Friday", "\u2022\tone", "a\n\nb", "c", "tail"}));
    const QList<NotesText> paragraphs = text.paragraphs();
    EXPECT_TRUE(paragraphs[0].pieces.first().font.bold);
    EXPECT_FALSE(paragraphs[0].pieces.first().codeBlock);
    for (const int code : {2, 3}) {
        EXPECT_TRUE(paragraphs[code].pieces.first().codeBackground) << "a code line keeps the code style";
        EXPECT_TRUE(paragraphs[code].pieces.first().codeBlock);
    }
    EXPECT_EQ(paragraphs[2].pieces.first().paragraph, paragraphs[3].pieces.first().paragraph);
    EXPECT_FALSE(paragraphs[4].pieces.first().codeBlock);
    // Inline code is no code block.
    EXPECT_FALSE(markdownNotesText(QStringLiteral("Run `make`"), true).pieces.last().codeBlock);
    // A paragraph separator in the text starts a block of its own in a text document.
    EXPECT_EQ(markdownNotesText(QStringLiteral("a\u2029b"), true).paragraphs().size(), 2);
}

// The parser resolves each link or bracket of a paragraph against each of its lines: a text
// that would make that quadratic is shown as it stands, while long lists and tables of links
// and long prose still render.
TEST(MarkdownNotesTextTest, TextsThatWouldParseInQuadraticTimeAreShownAsTheyStand)
{
    const struct {
        const char* name;
        QString markdown;
        bool rendered;
    } cases[] = {
        {"brackets over lines", QStringLiteral("](\[\n").repeated(2000), false},
        {"reference definitions", QStringLiteral("[]: <\n").repeated(2000), false},
        {"links over lines", QStringLiteral("[a](b)\n").repeated(2000), false},
        {"bare addresses over lines", QStringLiteral("http://a.b\n").repeated(2000), false},
        {"carriage returns", QStringLiteral("](\[\r").repeated(2000), false},
        {"inside a list item", QStringLiteral("- a\n") + QStringLiteral("  ](\[\n").repeated(2000), false},
        {"a list of links", QStringLiteral("- [a](https://example.com/a)\n").repeated(2000), true},
        {"a numbered list of links", QStringLiteral("1. [a](https://example.com/a)\n")
                                         + QStringLiteral("2. [b](https://example.com/b)\n").repeated(2000), true},
        {"links on one line", QStringLiteral("[a](https://example.com) ").repeated(2000), true},
        {"paragraphs of links", QStringLiteral("See [a](https://example.com/a) and [b](https://example.com/b).\n\n").repeated(2000), true},
        {"prose", QStringLiteral("Owner: Ana. Due: Friday, see notes.\n").repeated(40), true},
        {"a table of links", QStringLiteral("| a | b |\n|---|---|\n") + QStringLiteral("| [x](https://e.com) | y |\n").repeated(60), true},
        {"a long code listing", QStringLiteral("```cpp\n") + QStringLiteral("auto x = f(a[i]).g<T>(std::b);\n").repeated(2000)
                                    + QStringLiteral("```\n"), true},
        {"a fence the parser takes for HTML", QStringLiteral("<pre>\n```\n</pre>\n") + QStringLiteral("](\[\n").repeated(2000), false},
        {"a fence inside a list item", QStringLiteral("- ```\n") + QStringLiteral("  ](\[\n").repeated(2000), false},
        // In a table every line up to a blank one is a row, a fence too.
        {"a fence the parser takes for a table row", QStringLiteral("| a |\n|:-:|\n```\n\n") + QStringLiteral("](\[\n").repeated(2000), false},
        {"a fence after prose with a pipe", QStringLiteral("Run `a | b`:\n```\n") + QStringLiteral("x = f(a[i]).g<T>(b);\n").repeated(2000)
                                                + QStringLiteral("```\n"), true},
        // An indented fence outside any list opens a block that the fence at the margin closes.
        {"slow lines after an indented fence closed at the margin",
         QStringLiteral("  ```\n](\[\n```\n") + QStringLiteral("](\[\n").repeated(2000), false},
        {"a long listing in an indented fence", QStringLiteral("  ~~~\n") + QStringLiteral("auto x = f(a[i]).g<T>(std::b);\n").repeated(2000)
                                                    + QStringLiteral("~~~\n\nDone.\n"), true},
        // Inside a list item an indented fence's block ends with the item; which it is cannot
        // be told here, so no later fence hides lines.
        {"a fence in a list item, then one at the margin", QStringLiteral("1. Run:\n   ```\n   make\n```\n")
                                                               + QStringLiteral("](\[\n").repeated(2000) + QStringLiteral("```\n"), false},
        {"a list closed by prose, then an indented fence", QStringLiteral("- a\n\nProse.\n  ```\n")
                                                               + QStringLiteral("auto x = f(a[i]).g<T>(std::b);\n").repeated(2000) + QStringLiteral("```\n"), true},
        {"a fence after a comment opened at a code indent",
         QStringLiteral("a\n     <!--\n```\n-->\n") + QStringLiteral("](\[\n").repeated(2000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markdownWorkIsBounded(c.markdown.toUtf8()), c.rendered);
        const NotesText text = markdownNotesText(c.markdown, false);
        if (c.rendered) {
            EXPECT_NE(text.string(), c.markdown);
        } else {
            ASSERT_EQ(text.pieces.size(), 1);
            EXPECT_EQ(text.pieces[0].text, c.markdown);
            EXPECT_EQ(text.pieces[0].font.size, 16);
            EXPECT_FALSE(text.pieces[0].paragraph.has_value());
        }
    }
}

// A growing answer shows, after every character, what a parse of the whole would: the part
// kept from earlier parses never differs from what the rest of the text makes of it.
TEST(StreamingNotesTextTest, EveryPrefixShowsAsTheWholeWould)
{
    const struct {
        const char* name;
        QString markdown;
    } cases[] = {
        {"sections of prose and lists", QStringLiteral("## Plan\n\nWe ship on Friday.\n\n- **Owner:** Ana\n- Due: soon\n\nThen "
                                                       "review.\n\n# Risks\n\nNone known.\n")},
        {"a comment opened at a code indent after a paragraph",
         QStringLiteral("Intro\n     <!-- draft\n\nNext **part**\n\nLast part,\0 still in the comment.\n")},
        {"NULs in prose, code and an HTML block", QStringLiteral("a\0b\n\n```\nc\0d\n```\n\nMore\n\n<div>\ne\0\0f\n\nEnd\0")},
        // Only spaces and tabs make a line blank: the last line still runs on the paragraph.
        {"a line of a line separator and spaces", QStringLiteral("Intro\n\u2028  \n#4 is no heading\n")},
        // Whether the parser keeps "more" in the item depends on the byte at which the line of
        // "b" starts, modulo 256: here 4 only in the part after the cut, then 4 only in the
        // whole text (260 bytes in, after a two-byte letter).
        {"a list item's paragraph after two blank lines", QStringLiteral("# Plan\n\nA\n- b\n\n\n  more about b\n")},
        {"the same, far enough in for the whole text to lose it",
         QStringLiteral("# Pl\u00e4n\n\n") + QString(242, QLatin1Char('x')) + QStringLiteral("\n\nAbcd\n- b\n\n\n  more about b\n")},
        // The whole text keeps the address's link open into the paragraph after the table.
        {"a bare address running into the pipe that ends its cell", QStringLiteral("| Site |\n|--:|\n| http://example.com/|\n\n# Next\n")},
        // The whole text, whose fence sits in a table, was read as code to its end; the part
        // after the cut was not, and too slow to parse.
        {"a fence in a table, then lines of brackets",
         QStringLiteral("| a |\n|:-:|\n```\n\nte\n") + QStringLiteral("](\[\n").repeated(400)},
        // Cut within the fenced block, the fence that closes it opens one in the part after
        // the cut, and a lone heading mark shows nothing: the parts matched the whole until
        // text came after the closing fence.
        {"a heading mark after a blank line in a fenced block", QStringLiteral("Intro\n\n```\n\n#\n```\n# Next\n")},
        // The first fence is a row of the table, so the second opens a block, not closes one.
        {"the same after a fence in a table", QStringLiteral("| a |\n|---|\n```\n\nIntro\n```\n\n#\n```\n# Next\n")},
        // The time check of a part after the cut can refuse what the check of the whole let
        // through, and the other way round: a part is parsed alone only where its own passes.
        {"lines of brackets after an indented fenced block",
         QStringLiteral("Intro\n\n  ```\ncode\n```\n\nText\n") + QStringLiteral("](\\[\n").repeated(150)},
        {"lines of brackets after a fence in a list item",
         QStringLiteral("1. Run:\n   ```\n   make\n```\n\nText\n") + QStringLiteral("](\\[\n").repeated(150) + QStringLiteral("```\n\nEnd\n")},
        // The fence belongs to the list item, which the comment closes: the fence after it is
        // part of the comment, not the end of a code block, and nothing after it may be cut.
        {"a comment after a fence in a list item", QStringLiteral("- r\n  ```\n<!--\n```\n\ng\n \n\nEnd\n")},
        // The parser closes a strikethrough begun inside the link's target that it never opened.
        {"a strikethrough closed after a link in a list item", QStringLiteral("1. [](~~)~~\n\nr\nr~~a~~b\n\nEnd\n")},
    };
    for (const auto& c : cases) {
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (compact ? ", compact" : ""));
            StreamingNotesText streamed(compact, 8);
            for (qsizetype sent = 1; sent <= c.markdown.size(); ++sent) {
                const QString part = c.markdown.left(sent);
                const QList<NotesText> whole = markdownNotesText(part, compact).paragraphs();
                const QList<NotesText>& shown = streamed.update(part);
                ASSERT_EQ(shown.size(), whole.size()) << "after " << sent << " characters";
                for (qsizetype i = 0; i < whole.size(); ++i)
                    ASSERT_EQ(shown[i].string(), whole[i].string()) << "paragraph " << i << " after " << sent << " characters";
                ASSERT_TRUE(shown == whole) << "styles differ after " << sent << " characters";
            }
        }
    }
}

} // namespace
} // namespace kestrelink
