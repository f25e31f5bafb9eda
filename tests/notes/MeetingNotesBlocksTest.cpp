/*
 * Checks how hand-made section lines are cut into paragraph and task blocks, how list items decide
 * whether a section collapses, and how ticking a task rewrites the notes. Blocks and shapes are
 * computed from Line values. Toggling works on the whole text by line number, so a Line's index is
 * what ties a drawn task to the string it came from.
 */
#include "core/notes/MeetingNotesBlocks.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace MeetingNotesBlocks;
using MeetingNotesOutline::Line;
using MeetingNotesOutline::Section;

QList<Line> linesOf(const QStringList& texts)
{
    QList<Line> lines;
    // Indexes start at 10 so that they cannot be confused with block ids, which start at 0: the
    // fourth text gets index 13 and ends up in block 1.
    for (qsizetype i = 0; i < texts.size(); ++i)
        lines.append(Line{int(i) + 10, texts[i]});
    return lines;
}

TEST(MeetingNotesBlocksTest, ParagraphsAndTasks)
{
    const QList<Block> result = blocks(linesOf({"", "Intro **bold**", "more", "  - [ ] Send deck", "- [X] Book room",
                                               "", "- [ ]", "after", ""}));
    // A merge separator is an empty line inside a paragraph, and a bare "- [ ]" is text.
    QList<Line> separated = linesOf({"a"});
    // Index -1 marks a line that stands nowhere in the text. Unlike a blank line with a real
    // index, it does not end the paragraph.
    separated.append(Line{-1, QString()});
    separated.append(Line{12, QStringLiteral("b")});

    ASSERT_EQ(result.size(), 4);
    EXPECT_EQ(result[0], (Block{0, "Intro **bold**\nmore", std::nullopt}));
    EXPECT_EQ(result[1], (Block{1, QString(), Line{13, "  - [ ] Send deck"}}));
    EXPECT_EQ(result[2], (Block{2, QString(), Line{14, "- [X] Book room"}}));
    EXPECT_EQ(result[3], (Block{3, "- [ ]\nafter", std::nullopt}));
    EXPECT_EQ(blocks(separated), (QList<Block>{Block{0, "a\n\nb", std::nullopt}}));
    EXPECT_TRUE(blocks(linesOf({"", "  "})).isEmpty());
}

TEST(MeetingNotesBlocksTest, ListItemsAndCompletedTasks)
{
    for (const char* item : {"- a", "* a", "+ a", "12. a", "- [ ] task"})
        EXPECT_TRUE(isListItem(QString::fromUtf8(item))) << item;
    // A list item starts in the first column and needs a space after its marker, and a number must
    // be followed by a dot.
    for (const char* text : {" - a", "-a", "1) a", "1.a", "text"})
        EXPECT_FALSE(isListItem(QString::fromUtf8(text))) << text;
    EXPECT_TRUE(isCompletedTask(QStringLiteral("- [X] done")));
    EXPECT_TRUE(isCompletedTask(QStringLiteral("- [x]")));
    EXPECT_FALSE(isCompletedTask(QStringLiteral("- [ ] open")));
}

TEST(MeetingNotesBlocksTest, LongListsCollapseAfterThreeItems)
{
    const auto section = [](int items, bool paragraphs) {
        Section s;
        for (int i = 0; i < items; ++i) {
            if (paragraphs)
                s.lines.append(Line{int(s.lines.size()), QStringLiteral("Paragraph %1").arg(i)});
            s.lines.append(Line{int(s.lines.size()), QStringLiteral("- item %1").arg(i)});
        }
        return s;
    };
    // Four items are still shown whole, so the smallest number a button can offer is two: five
    // items less the three shown.
    const SectionShape four = sectionShape(section(4, false), false);
    EXPECT_EQ(four.listItems, 4);
    EXPECT_FALSE(four.collapsible);
    EXPECT_EQ(four.shownLines, 4);
    EXPECT_TRUE(four.buttonTitle.isEmpty());

    const SectionShape five = sectionShape(section(5, false), false);
    EXPECT_TRUE(five.collapsed);
    EXPECT_EQ(five.shownLines, 3);
    EXPECT_EQ(five.buttonTitle, QStringLiteral("Show 2 more"));
    const SectionShape open = sectionShape(section(5, false), true);
    EXPECT_FALSE(open.collapsed);
    EXPECT_EQ(open.shownLines, 5);
    EXPECT_EQ(open.buttonTitle, QStringLiteral("Show less"));

    // Paragraphs between items show up to the fourth item.
    const SectionShape mixed = sectionShape(section(6, true), false);
    EXPECT_EQ(mixed.shownLines, 7);
    EXPECT_EQ(mixed.buttonTitle, QStringLiteral("Show 3 more"));
}

TEST(MeetingNotesBlocksTest, TogglingRewritesOnlyTheDrawnTaskLine)
{
    const QString notes = QStringLiteral("# Tasks\n  - [ ] Send deck\n- [X] Book room\ntext");
    const struct {
        const char* name;
        bool ticked;
        int line;
        const char* trimmed;
        // No value means that nothing may be written, which differs from a result equal to the old
        // text.
        std::optional<const char*> result;
    } cases[] = {
        {"tick drops the indentation", true, 1, "- [ ] Send deck", "# Tasks\n- [x] Send deck\n- [X] Book room\ntext"},
        {"untick an upper-case X", false, 2, "- [X] Book room", "# Tasks\n  - [ ] Send deck\n- [ ] Book room\ntext"},
        {"negative line", true, -1, "- [ ] Send deck", std::nullopt},
        {"past the end", true, 4, "- [ ] Send deck", std::nullopt},
        {"the line changed since it was drawn", true, 3, "- [ ] Send deck", std::nullopt},
        {"the line became another task", true, 2, "- [ ] Send deck", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = toggleTask(notes, c.ticked, c.line, QString::fromUtf8(c.trimmed));
        EXPECT_EQ(result, c.result ? std::optional<QString>(QString::fromUtf8(*c.result)) : std::nullopt) << c.name;
    }
}

} // namespace
} // namespace kestrelink
