/*
 * Renders small Markdown strings into a QTextDocument through FormattedNotesView and checks the
 * outcome block by block: text, character formats, indents, spacing and the plain-text copies.
 * render() makes a new document on each call with one shared set of colours, blockAt() picks a
 * paragraph by its place in the document, and formatIn() reads the format of one character in it.
 * The expected sizes and margins are written out as numbers in the tests, so a change to one of
 * them in the view has to be repeated here. The wrapping test alone asks for a layout; the others
 * read formats and text straight from the document.
 */
#include "app/notes/FormattedNotesView.h"
#include "app/ui/TextColours.h"
#include "app/ui/DarkAppearance.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

// Initialised at namespace scope, normally before main() runs, so the palette cannot count on
// anything a test sets up. The tests compare against these same values, so a change of palette
// needs no change in them.
const NotesTextColors colors = NotesTextColors::from(DarkAppearance::palette());

// The caller owns the document. A QTextBlock is only a handle into it, so each test keeps the
// pointer in a local for as long as it uses blocks.
std::unique_ptr<QTextDocument> render(const QString& markdown, bool compact = false)
{
    return FormattedNotesView::markdownAttributedString(markdown, compact, colors);
}

// Counts from 0. An index past the end gives an invalid block, because the loop stops at the first
// one that is not valid.
QTextBlock blockAt(const QTextDocument& document, int index)
{
    QTextBlock block = document.begin();
    for (int i = 0; i < index && block.isValid(); ++i)
        block = block.next();
    return block;
}

QFont plainFont(const QTextBlock& block);

// The character format in the middle of a block.
QTextCharFormat formatIn(const QTextBlock& block, int offset)
{
    QTextCursor cursor(block);
    // A cursor's charFormat() describes the character before it, so the cursor goes one past the
    // wanted character: offset 0 in a block that starts at 10 puts it at 11 and reads the
    // character at 10. The block must have more than offset characters, or the cursor leaves it.
    cursor.setPosition(block.position() + offset + 1);
    return cursor.charFormat();
}

QFont plainFont(const QTextBlock& block) { return formatIn(block, 0).font(); }

TEST(NotesTextRenderingTest, EmptyInputGivesAnEmptyDocument)
{
    const auto document = render(QString());
    EXPECT_TRUE(document->isEmpty());
    // QString compares null and empty as equal, so this accepts either.
    EXPECT_EQ(FormattedNotesView::plainString(*document), QString());
}

TEST(NotesTextRenderingTest, HeadingSizesAndSpacingInBothModes)
{
    // heading and body are pixel sizes. Levels 1 to 4 step down through 26, 22, 20 and 17 above a
    // body of 16; in compact mode levels 3 and 6 both give 15, still one above the compact body of
    // 14.
    const struct {
        bool compact;
        const char* markdown;
        int heading;
        int body;
        double lineSpacing;
    } cases[] = {
        {false, "# Title\n\nBody text", 26, 16, 5},
        {true, "# Title\n\nBody text", 18, 14, 4},
        {false, "## Title\n\nBody text", 22, 16, 5},
        {false, "### Title\n\nBody text", 20, 16, 5},
        {false, "#### Title\n\nBody text", 17, 16, 5},
        {true, "### Title\n\nBody text", 15, 14, 4},
        {true, "###### Title\n\nBody text", 15, 14, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const auto document = render(QString::fromUtf8(c.markdown), c.compact);
        // Ends the test here on a wrong count, since heading.next() below would otherwise hand an
        // unexpected block to all the checks that follow.
        ASSERT_EQ(document->blockCount(), 2);
        const QTextBlock heading = document->begin();
        const QTextBlock body = heading.next();
        EXPECT_EQ(heading.text(), QStringLiteral("Title"));
        EXPECT_EQ(formatIn(heading, 1).font().pixelSize(), c.heading);
        EXPECT_EQ(formatIn(heading, 1).font().weight(), QFont::DemiBold);
        EXPECT_EQ(heading.blockFormat().topMargin(), 12);
        EXPECT_EQ(heading.blockFormat().bottomMargin(), 14);
        EXPECT_EQ(formatIn(body, 1).font().pixelSize(), c.body);
        EXPECT_EQ(formatIn(body, 1).font().weight(), QFont::Normal);
        // With no top margin on the body, the gap under a title is the heading's own 14.
        EXPECT_EQ(body.blockFormat().topMargin(), 0);
        EXPECT_EQ(body.blockFormat().lineHeight(), c.lineSpacing);
        // The type gives the number its meaning: as a line distance, 5 is five extra pixels
        // between lines, while as a proportional height it would be five percent.
        EXPECT_EQ(body.blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
        EXPECT_EQ(formatIn(body, 1).foreground().color(), colors.label);
    }
}

TEST(NotesTextRenderingTest, ListMarkersIndentsAndTabStops)
{
    const auto document = render(QStringLiteral("- one\n- two\n  - nested\n\n1. first\n2. second\n   - bullet"));
    const QStringList lines = FormattedNotesView::plainString(*document).split(QLatin1Char('\n'));
    // The marker and its tab are part of each block's text, so they show up in the plain string,
    // and nesting leaves no trace in it.
    EXPECT_EQ(lines, (QStringList{"\u2022\tone", "\u2022\ttwo", "\u2022\tnested", "1.\tfirst", "2.\tsecond",
                                  "\u2022\tbullet"}));
    // first is where the marker starts, head where the text and its wrapped lines start, after the
    // space below. One level of nesting moves both by 20: 0 and 22 become 20 and 42.
    const struct {
        int block;
        double first;
        double head;
        double after;
    } expected[] = {{0, 0, 22, 9}, {1, 0, 22, 9}, {2, 20, 42, 9}, {3, 0, 22, 9}, {5, 20, 42, 9}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.block);
        const QTextBlockFormat format = blockAt(*document, e.block).blockFormat();
        EXPECT_EQ(format.leftMargin(), e.head);
        // The text indent counts from the left margin and is negative for a hanging marker: 42 -
        // 22 = 20 for a nested item.
        EXPECT_EQ(format.leftMargin() + format.textIndent(), e.first);
        EXPECT_EQ(format.bottomMargin(), e.after);
        // Qt counts tab stops from the start of the first line: the stop is at the head indent.
        ASSERT_EQ(format.tabPositions().size(), 1);
        // For a nested item 42 - 22 + 22 = 42, so the stop's own position is 22 at either depth.
        EXPECT_EQ(format.leftMargin() + format.textIndent() + format.tabPositions().first().position, e.head);
        EXPECT_EQ(format.tabPositions().first().type, QTextOption::LeftTab);
    }
}

TEST(NotesTextRenderingTest, TheTextAfterAMarkerLinesUpWithItsWrappedLines)
{
    // Sixty words are far wider than the 300 pixels set below, so both items wrap and have a
    // second line to compare with.
    auto document = render(QStringLiteral("- ") + QStringLiteral("word ").repeated(60) + QStringLiteral("\n  - ")
                           + QStringLiteral("word ").repeated(60));
    document->setTextWidth(300);
    // Asking for the size makes Qt finish the layout, which it otherwise does lazily; the line
    // positions read below exist only after that.
    document->documentLayout()->documentSize();
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        const QTextBlock block = blockAt(*document, index);
        const QTextLayout* layout = block.layout();
        ASSERT_GE(layout->lineCount(), 2);
        // The bullet is at 0 and the tab at 1, so this is 2, the first character of the item's
        // words.
        const int afterTab = int(block.text().indexOf(QLatin1Char('\t'))) + 1;
        const qreal textStart = layout->lineAt(0).cursorToX(afterTab);
        EXPECT_NEAR(textStart, layout->lineAt(1).x(), 0.5) << "the marker hangs";
        EXPECT_NEAR(layout->lineAt(0).x(), index == 0 ? 0 : 20, 0.5);
    }
}

TEST(NotesTextRenderingTest, AnItemsSecondParagraphStartsAtTheTextWithoutAMarker)
{
    const auto document = render(QStringLiteral("- first\n\n  second\n- next"));
    EXPECT_EQ(FormattedNotesView::plainString(*document), QStringLiteral("\u2022\tfirst\nsecond\n\u2022\tnext"));
    // Margin 22 with no indent puts the whole paragraph under the item's words, and the next
    // item's indent of -22 brings its marker back to 0.
    const QTextBlockFormat second = blockAt(*document, 1).blockFormat();
    EXPECT_EQ(second.leftMargin(), 22);
    EXPECT_EQ(second.textIndent(), 0);
    EXPECT_EQ(blockAt(*document, 2).blockFormat().textIndent(), -22);
}

TEST(NotesTextRenderingTest, QuotesAreIndentedInTheSecondaryColour)
{
    const auto document = render(QStringLiteral("> one\n>\n> two\n\nplain"));
    ASSERT_EQ(document->blockCount(), 3);
    // The bare > line splits the quote into two paragraphs, each a block of its own, and both have
    // to carry the quote's format.
    for (const int index : {0, 1}) {
        const QTextBlock block = blockAt(*document, index);
        EXPECT_EQ(block.blockFormat().leftMargin(), 16);
        EXPECT_EQ(block.blockFormat().textIndent(), 0);
        EXPECT_EQ(formatIn(block, 0).foreground().color(), colors.secondaryLabel);
    }
    EXPECT_EQ(blockAt(*document, 2).blockFormat().leftMargin(), 0);
    // Gives the colour check above its worth: if the two colours were equal, text without the
    // quote colour would pass it too.
    EXPECT_NE(colors.label, colors.secondaryLabel);
}

TEST(NotesTextRenderingTest, CodeFontsAndBackground)
{
    const auto document = render(QStringLiteral("# Head `code`\n\nsay `hi` and **`loud`** *slant*\n\n```\nfenced\n```"));
    const QTextBlock heading = blockAt(*document, 0);
    // In "Head code" the code starts at 5, so offset 6 is its second letter.
    const QTextCharFormat headingCode = formatIn(heading, 6);
    EXPECT_EQ(headingCode.font().pixelSize(), 14) << "inline code replaces the heading font";
    EXPECT_EQ(headingCode.font().weight(), QFont::Normal);

    // The face a family resolves to is the machine's: the code asks for the desktop's fixed
    // font with the typewriter hint (NotesCodeFontTest shows what a desktop makes of it).
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Where the body font resolves to the same family as the fixed one, the family alone would not
    // tell code from plain text; the style hint does.
    const auto isCodeFont = [&fixed](const QFont& font) {
        return font.family() == fixed.family() && font.styleHint() == QFont::TypeWriter;
    };
    const QTextBlock body = blockAt(*document, 1);
    // Offsets are looked up in the rendered text, where the backticks and asterisks are gone: "hi"
    // starts at 4 in "say hi and loud slant".
    const QTextCharFormat code = formatIn(body, int(body.text().indexOf(QStringLiteral("hi"))));
    EXPECT_EQ(code.font().pixelSize(), 14);
    EXPECT_TRUE(isCodeFont(code.font()));
    EXPECT_FALSE(isCodeFont(plainFont(body)));
    EXPECT_EQ(code.background().color(), colors.quaternaryLabel);
    const QTextCharFormat bold = formatIn(body, int(body.text().indexOf(QStringLiteral("loud"))));
    EXPECT_EQ(bold.font().weight(), QFont::Bold);
    EXPECT_TRUE(isCodeFont(bold.font())) << "bold code is bold monospaced";
    EXPECT_TRUE(formatIn(body, int(body.text().indexOf(QStringLiteral("slant")))).font().italic());
    const QTextCharFormat plain = formatIn(body, 0);
    EXPECT_EQ(plain.background().style(), Qt::NoBrush);

    const QTextBlock fenced = blockAt(*document, 2);
    EXPECT_EQ(fenced.text(), QStringLiteral("fenced"));
    EXPECT_TRUE(isCodeFont(formatIn(fenced, 1).font()));
    // A code block's lines sit in one box its view draws, not on strips of their own.
    EXPECT_EQ(formatIn(fenced, 1).background().style(), Qt::NoBrush);
    // Heading, paragraph and code: the fence lines make no blocks and no empty one trails at the
    // end.
    EXPECT_EQ(document->blockCount(), 3);
}

TEST(NotesTextRenderingTest, BreaksStayInsideTheParagraphAndLinksAreAnchors)
{
    const auto document = render(QStringLiteral("one\ntwo ~~old~~ [site](https://example.com)"));
    ASSERT_EQ(document->blockCount(), 1);
    const QTextBlock block = document->begin();
    // A single line break in the source becomes U+2028, a line separator that stays within its
    // block; a real new line would start a second block and fail the count above.
    EXPECT_EQ(block.text(), QStringLiteral("one\u2028two old site"));
    EXPECT_TRUE(formatIn(block, int(block.text().indexOf(QStringLiteral("old")))).fontStrikeOut());
    const QTextCharFormat link = formatIn(block, int(block.text().indexOf(QStringLiteral("site"))));
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.anchorHref(), QStringLiteral("https://example.com"));
    EXPECT_EQ(link.toolTip(), QStringLiteral("https://example.com")) << "the target shows on hover";

    // A link that would not open is plain text, in the view and in a copy's HTML.
    const auto unsafe = render(QStringLiteral("[click](javascript:alert(1)) [file](file:///etc/passwd)"));
    const QTextBlock plain = unsafe->begin();
    EXPECT_FALSE(formatIn(plain, 1).isAnchor());
    EXPECT_EQ(formatIn(plain, 1).foreground().color(), colors.label);
    // Both words searched for occur only in the link targets, not in the labels "click" and
    // "file", so finding one would mean that a target was kept somewhere in the document.
    EXPECT_FALSE(unsafe->toHtml().contains(QStringLiteral("javascript")));
    EXPECT_FALSE(unsafe->toHtml().contains(QStringLiteral("passwd")));
}

TEST(NotesTextRenderingTest, ACopyLosesItsColoursButKeepsItsStyles)
{
    auto document = render(QStringLiteral("> quoted `code` [link](https://example.com)\n\n**bold**"));
    removeTextColours(*document);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The iterator steps over fragments, runs of characters that share one format, so the loop
        // covers each character of the block without any offsets.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // The brush must be absent, not merely set to some neutral colour: an explicit colour
            // would travel with the copy and override that of the place it is pasted into.
            EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << it.fragment().text().toStdString();
            EXPECT_FALSE(format.hasProperty(QTextFormat::BackgroundBrush)) << it.fragment().text().toStdString();
        }
    }
    // Weight, anchor and margin live in the same formats as the brushes, so these three show that
    // only the colours were taken out.
    EXPECT_TRUE(formatIn(blockAt(*document, 1), 1).font().bold());
    EXPECT_TRUE(formatIn(document->begin(), int(document->begin().text().indexOf(QStringLiteral("link")))).isAnchor());
    EXPECT_EQ(document->begin().blockFormat().leftMargin(), 16);
}

} // namespace
} // namespace kestrelink

namespace kestrelink {
namespace {

// Pasted as plain text, a link keeps its address after its words, unless the words are the
// address already, however the address was written.
TEST(NotesTextRenderingTest, APlainCopyNamesEachAddressOnce)
{
    // The address in angle brackets is expected only after words that differ from it, as with "the
    // plan". The www, mail and accented cases have words whose target may differ by a scheme or by
    // escaping, and must still count as the address itself.
    const struct {
        const char* markdown;
        const char* plain;
    } cases[] = {
        {"See [the plan](https://example.com/plan).", "See the plan <https://example.com/plan>."},
        {"Slides: https://example.com/slides", "Slides: https://example.com/slides"},
        {"Or www.example.com", "Or www.example.com"},
        {"Mail ana@example.com", "Mail ana@example.com"},
        {"<https://example.com/café>", "https://example.com/café"},
        {"- https://example.com/x", "\u2022\thttps://example.com/x"},
        {"- [the deck](https://example.com/deck) first", "\u2022\tthe deck <https://example.com/deck> first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const auto document = render(QString::fromUtf8(c.markdown));
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(FormattedNotesView::clipboardStringWithAddresses(*document).toStdString(), std::string(c.plain));
    }
}

} // namespace
} // namespace kestrelink
