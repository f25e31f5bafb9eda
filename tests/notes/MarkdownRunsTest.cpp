#include "core/notes/MarkdownNotesText.h"
#include "core/notes/MarkdownRuns.h"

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

TEST(MarkdownRunsTest, CharacterReferencesAreDecodedAndTaskBoxesStayText)
{
    const auto runs = parse(QStringLiteral("Fish &amp; chips &copy; &#x1F600; &#65; &bogus; &ngE;\n\n- [ ] call Anna"));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].text, QStringLiteral("Fish & chips \u00A9 \U0001F600 A &bogus; \u2267\u0338"))
        << "decoded references join the run around them; an unknown one stays as written";
    EXPECT_EQ(runs[1].text, QStringLiteral("[ ] call Anna"));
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

} // namespace
} // namespace kestrelink
