/*
 * Exercises the widgets that draw Markdown as chat messages and as meeting notes, mostly in shown
 * windows of fixed size. The message tests check the split into paragraph views, their heights at
 * given widths, and views that arrive over several turns of the event loop. The document tests
 * bind a string through a read and a write function, click boxes and buttons, and then compare the
 * string with what is drawn. Many checks follow processEvents, because layout, redraws and the
 * making of views may wait for the event loop.
 */
#include "app/notes/ChatMessageText.h"
#include "app/notes/FormattedNotesView.h"
#include "app/notes/MeetingNotesDocument.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "tests/notes/NotesShots.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kestrelink {
namespace {

// A message shown alone in a dark window 300 wide, as an answer's bubble holds it.
struct MessageWindow {
    explicit MessageWindow(const QString& text)
    {
        initAppResources();
        DarkAppearance::apply(&window);
        window.resize(300, 600);
        message = new ChatMessageText(text, true, &window);
        message->setGeometry(0, 0, 300, 600);
        window.show();
    }

    QWidget window;
    // The window is its parent and deletes it, so this pointer is valid only as long as the
    // window.
    ChatMessageText* message = nullptr;
};

TEST(ChatMessageTextTest, ParagraphBlocksKeepTheirSpacingOutside)
{
    const auto styled = FormattedNotesView::markdownAttributedString(
        QStringLiteral("## Plan \U0001F680\n\n\n\nFirst paragraph\n\n- item one\n- item two"), true,
        NotesTextColors::from(DarkAppearance::palette()));
    // Each paragraph becomes a document of its own. Its vertical margins move into before and
    // after, so that the layout can place the gaps between separate views.
    const QList<ChatTextBlock> blocks = ChatMessageText::paragraphBlocks(*styled);
    ASSERT_EQ(blocks.size(), 4) << "blank lines make no block";
    const struct {
        const char* text;
        qreal before;
        qreal after;
    } expected[] = {{"Plan \U0001F680", 12, 14}, {"First paragraph", 0, 14}, {"\u2022\titem one", 0, 6},
                    {"\u2022\titem two", 0, 6}};
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].text->toRawText(), QString::fromUtf8(expected[i].text));
        EXPECT_EQ(blocks[i].before, expected[i].before);
        EXPECT_EQ(blocks[i].after, expected[i].after);
        // A margin left in the block would be added to the gap outside and count twice.
        const QTextBlockFormat format = blocks[i].text->begin().blockFormat();
        EXPECT_EQ(format.topMargin(), 0);
        EXPECT_EQ(format.bottomMargin(), 0);
    }
    // The styles travel with the paragraph.
    QTextCursor cursor(blocks[0].text->begin());
    // A cursor reports the format of the character before it, so position 2 reads the "l" of
    // "Plan".
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), 18);
    // Only the vertical margins move outside; the indentation of a list item stays in its block.
    EXPECT_EQ(blocks[2].text->begin().blockFormat().leftMargin(), 22);
}

TEST(ChatMessageTextTest, OneSelectableViewPerParagraphSizedToItsText)
{
    MessageWindow shown(
        QStringLiteral("One\n\nTwo with enough words to wrap across more than a single line at this width\n\nThree"));
    ChatMessageText* message = shown.message;
    QApplication::processEvents();
    const QList<ChatNativeText*> views = message->paragraphViews();
    ASSERT_EQ(views.size(), 3);
    EXPECT_TRUE(views[1]->isReadOnly());
    // Selectable with the mouse: the message selects across its views, here a word of one.
    QTextCursor word(views[1]->document());
    // Position 6 lies between the "i" and the "t" of "with", so the double click below lands
    // inside that word.
    word.setPosition(int(QStringLiteral("Two wi").size()));
    // cursorRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the view.
    const QRect place = views[1]->cursorRect(word);
    QTest::mouseDClick(views[1]->viewport(), Qt::LeftButton, {}, place.center());
    EXPECT_EQ(message->selectedText(), QStringLiteral("with"));
    EXPECT_GT(views[1]->heightForWidth(300), views[0]->heightForWidth(300)) << "a wrapped paragraph is taller";
    // A view is two pixels higher than its text's measured height, with the fraction cut off.
    EXPECT_EQ(views[0]->heightForWidth(300), int(measuredTextHeight(*views[0]->document(), 300)) + 2);
}

// A code block is one view in one box, its empty line kept; the paragraphs around it are not.
TEST(ChatMessageTextTest, ACodeBlockIsOneViewInOneBox)
{
    MessageWindow shown(QStringLiteral("Run:\n\n```\nmake\n\nmake install\n```\n\n- `make` first"));
    QWidget& window = shown.window;
    ChatMessageText* message = shown.message;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QList<ChatNativeText*> views = message->paragraphViews();
    ASSERT_EQ(views.size(), 3);
    EXPECT_FALSE(views[0]->isCodeBlock());
    EXPECT_TRUE(views[1]->isCodeBlock());
    EXPECT_FALSE(views[2]->isCodeBlock()) << "inline code makes no code block";
    QTextDocument* code = views[1]->document();
    EXPECT_EQ(code->toPlainText(), QStringLiteral("make\n\nmake install"));
    // Every code line is a text block within the one document, the empty line included, so a
    // margin on any of them would open a gap in the code.
    for (QTextBlock block = code->begin(); block.isValid(); block = block.next()) {
        SCOPED_TRACE(block.text().toStdString());
        EXPECT_EQ(block.blockFormat().topMargin(), 0) << "no gap between the lines";
        EXPECT_EQ(block.blockFormat().bottomMargin(), 0) << "no gap between the lines";
    }
    EXPECT_EQ(code->documentMargin(), ChatNativeText::codeBlockPadding);
    EXPECT_EQ(views[1]->heightForWidth(300), int(std::ceil([&] {
                  // The measuring is done on a clone, because setting a text width on the shown
                  // document would lay out the visible view anew. The size includes the document
                  // margin on both sides, so the padding is part of the expected height.
                  std::unique_ptr<QTextDocument> measured(code->clone());
                  measured->setTextWidth(300);
                  return measured->size().height();
              }())) + 2)
        << "the padding counts in the view's height";

    // The box is drawn under all its lines, the empty one and the padding too; the other
    // paragraphs lie on the window's own ground.
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    // The text ends far above the bottom of the window, so a pixel near the lower right corner
    // shows the bare ground.
    const QColor ground = shot.pixelColor(window.width() - 2, window.height() - 2);
    // The probe lies three pixels in from the view's left edge, within the padding of a code
    // block, so it meets the box and not a letter.
    const auto at = [&](ChatNativeText* view, int y) { return shot.pixelColor(view->mapTo(&window, QPoint(3, y))); };
    // The three heights fall in the top padding, in the empty middle line of three, and in the
    // bottom padding. A box drawn line by line would leave one of them bare.
    for (const int y : {3, views[1]->height() / 2, views[1]->height() - 4})
        EXPECT_NE(at(views[1], y), ground) << "no box at " << y;
    EXPECT_EQ(at(views[0], views[0]->height() - 2), ground);
}

// Layouts ask a paragraph's height at several widths per pass: each answer is its text's
// height at that width, also after the paragraph grew in place, and the view shown is as high
// as its text.
TEST(ChatMessageTextTest, ParagraphHeightsFollowTheirTextAtEveryWidthAsTheAnswerGrows)
{
    MessageWindow shown(QStringLiteral("One\n\nTwo"));
    ChatMessageText* message = shown.message;
    QApplication::processEvents();
    const QList<ChatNativeText*> before = message->paragraphViews();
    ASSERT_EQ(before.size(), 2);
    // 300 comes back after other widths, so a height remembered from the previous question would
    // give a wrong answer here.
    const int widths[] = {300, 120, 300, 64, 200, 90, 300};
    for (const int width : widths)
        EXPECT_EQ(before[1]->heightForWidth(width), int(measuredTextHeight(*before[1]->document(), width)) + 2) << width;

    message->setText(QStringLiteral("One\n\nTwo, now with enough words to wrap across more than one line at any of these widths"));
    QApplication::processEvents();
    const QList<ChatNativeText*> after = message->paragraphViews();
    ASSERT_EQ(after.size(), 2);
    // The same view must now answer for the longer text, so any height kept from before the change
    // has to be forgotten.
    EXPECT_EQ(after[1], before[1]) << "the paragraph grew in place";
    for (const int width : widths)
        EXPECT_EQ(after[1]->heightForWidth(width), int(measuredTextHeight(*after[1]->document(), width)) + 2) << width;
    EXPECT_GT(after[1]->heightForWidth(300), after[0]->heightForWidth(300));
    // The checks above only ask for heights; this one looks at the height the layout really gave
    // the view.
    EXPECT_EQ(after[1]->height(), after[1]->heightForWidth(after[1]->width()));
    EXPECT_EQ(message->sizeHint().width(), message->width()) << "an answer hints the width it has";
}

// A burst of paragraphs, as a long answer arriving at once brings, gets its views over several
// turns of the event loop, in order; text that changes meanwhile, in a paragraph already shown
// or still to come, is what the views end with.
TEST(ChatMessageTextTest, ABurstOfParagraphsGetsItsViewsOverSeveralTurns)
{
    MessageWindow shown(QStringLiteral("Start"));
    ChatMessageText* message = shown.message;
    QApplication::processEvents();
    // The first text counts towards the total: a count of 200 gives it and "Paragraph 1" to
    // "Paragraph 199".
    const auto paragraphs = [](const QString& first, int count) {
        QStringList texts{first};
        for (int i = 1; i < count; ++i)
            texts << QStringLiteral("Paragraph %1 of the burst.").arg(i);
        return texts;
    };

    message->setText(paragraphs(QStringLiteral("Start"), 200).join(QStringLiteral("\n\n")));
    // No events are processed before this, so the number is what setText made by itself. The view
    // for "Start" was there already, so two views mean one new one.
    const qsizetype shownAtOnce = message->paragraphViews().size();
    EXPECT_GE(shownAtOnce, 2) << "a call makes at least one new view";
    EXPECT_LT(shownAtOnce, 200) << "two hundred views are not made in one turn";
    EXPECT_TRUE(message->isCatchingUp());

    // The first paragraph changes and one more arrives while the views are still being made.
    QApplication::processEvents();
    // The new text differs in a paragraph that already has its view and adds "Paragraph 200" at
    // the end, which has none yet. Both changes have to survive the work still under way.
    const QStringList last = paragraphs(QStringLiteral("Start, now changed"), 201);
    message->setText(last.join(QStringLiteral("\n\n")));
    ASSERT_TRUE(test::waitUntil([&] { return !message->isCatchingUp(); }));
    const QList<ChatNativeText*> views = message->paragraphViews();
    ASSERT_EQ(views.size(), last.size());
    // The first free y under the views passed so far. QRect's bottom is the last row inside the
    // rectangle, hence the + 1 in the loop.
    int below = 0;
    for (qsizetype i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i]->toPlainText(), last[i]);
        EXPECT_GE(views[i]->y(), below) << "one under the other";
        below = views[i]->geometry().bottom() + 1;
    }
    EXPECT_GE(message->heightForWidth(300), below) << "the message is as high as all its paragraphs";
}

// Holds a notes document in a window together with the string it is bound to. The string stands
// for the stored notes: a test can change it without telling the document, and writes counts how
// often the document tried to store something.
class NotesDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initAppResources();
        DarkAppearance::apply(&window);
        // The window is high enough for the short notes of these tests to be in view as a whole,
        // since a section out of view may not be built yet.
        window.resize(720, 2400);
        document = new MeetingNotesDocument(&window);
        document->setGeometry(0, 0, 720, 2400);
        window.show();
    }
    // Set notes before calling this, so that the first drawing already has them. The write
    // function stores what it is given, as a store that accepts each change would.
    void bind()
    {
        document->setBinding({[this] { return notes; }, [this](const QString& text) {
                                  notes = text;
                                  ++writes;
                              }});
        QApplication::processEvents();
    }
    // Gives the titles, counts and task texts, which are labels. Paragraphs are message widgets
    // and do not show up here.
    QStringList visibleLabels(qsizetype section) const
    {
        QStringList texts;
        for (QLabel* label : document->sectionWidget(section)->findChildren<QLabel*>()) {
            // Visibility is asked relative to the document, so the answer does not depend on
            // whether the window itself is on screen.
            if (label->isVisibleTo(document))
                texts << label->text();
        }
        return texts;
    }
    // Returns null when the section shows no button. Tick boxes are not push buttons, so they are
    // never taken for one.
    QPushButton* moreButton(qsizetype section) const
    {
        for (QPushButton* button : document->sectionWidget(section)->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(document))
                return button;
        }
        return nullptr;
    }

    QWidget window;
    MeetingNotesDocument* document = nullptr;
    QString notes;
    int writes = 0;
};

TEST_F(NotesDocumentTest, SectionsWithTitlesCountsParagraphsAndTasks)
{
    notes = QStringLiteral("Opening words\n\n## Decisions\nWe ship **Friday**.\n\n## Action items\n- [ ] Send the deck\n  - [x] Book the room\n");
    bind();
    ASSERT_EQ(document->sectionCount(), 3);
    EXPECT_EQ(visibleLabels(0), QStringList{}) << "the untitled section has no header";
    EXPECT_EQ(visibleLabels(1), QStringList{"Decisions"}) << "a section without list items shows no count";
    EXPECT_EQ(visibleLabels(2), (QStringList{"Action items", "1", "Send the deck", "Book the room"}))
        << "the indented task is no list item, but still a task";
    const QList<ChatMessageText*> paragraphs = document->sectionWidget(1)->findChildren<ChatMessageText*>();
    ASSERT_EQ(paragraphs.size(), 1);
    // The paragraph keeps its Markdown source; the bold marks are only resolved when it is drawn.
    EXPECT_EQ(paragraphs[0]->text(), QStringLiteral("We ship **Friday**."));
    const QList<QCheckBox*> boxes = document->taskBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_FALSE(boxes[0]->isChecked());
    EXPECT_TRUE(boxes[1]->isChecked());
    EXPECT_EQ(boxes[0]->accessibleName(), QStringLiteral("Send the deck"));
    saveShot(window.grab(QRect(0, 0, 720, 420)), QStringLiteral("document"));

    // On a light panel the text follows the panel's colours.
    window.setPalette(QPalette(QColor(236, 236, 236)));
    QApplication::processEvents();
    QLabel* title = nullptr;
    for (QLabel* label : document->sectionWidget(1)->findChildren<QLabel*>()) {
        if (label->isVisibleTo(document) && label->text() == QStringLiteral("Decisions"))
            title = label;
    }
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), window.palette().color(QPalette::WindowText));
    saveShot(window.grab(QRect(0, 0, 720, 420)), QStringLiteral("document-light"));
}

TEST_F(NotesDocumentTest, LongListsCollapseAndExpand)
{
    // The second section mixes all the list markers with a paragraph line. Its first three items
    // are "1", "2" and "3", so the numbered item and the task are the two hidden ones.
    notes = QStringLiteral("# Four\n- a\n- b\n- c\n- d\n# Five\n- 1\nnote\n* 2\n+ 3\n4. four\n- [ ] five");
    bind();
    EXPECT_EQ(moreButton(0), nullptr);
    // Four adjacent list lines make one block, and so one message widget, not four.
    EXPECT_EQ(document->sectionWidget(0)->findChildren<ChatMessageText*>().size(), 1);

    QPushButton* more = moreButton(1);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("Show 2 more"));
    EXPECT_TRUE(document->taskBoxes().isEmpty()) << "the fifth item is hidden";
    // The header counts all five items even while only three are shown.
    EXPECT_EQ(visibleLabels(1), (QStringList{"Five", "5"}));
    QTest::mouseClick(more, Qt::LeftButton);
    QApplication::processEvents();
    // The button is looked up again after each click, so the test holds whether or not the redraw
    // replaces it.
    ASSERT_NE(moreButton(1), nullptr);
    EXPECT_EQ(moreButton(1)->text(), QStringLiteral("Show less"));
    EXPECT_EQ(document->taskBoxes().size(), 1);
    QTest::mouseClick(moreButton(1), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(moreButton(1)->text(), QStringLiteral("Show 2 more"));
}

TEST_F(NotesDocumentTest, TickingRewritesItsLineAndARedrawKeepsOtherSections)
{
    notes = QStringLiteral("# Intro\ntext\n# Tasks\n   - [ ] Call Anna\n- [X] Pay invoice");
    bind();
    // Kept only to compare addresses at the end: the same pointer shows that two redraws left the
    // first section alone.
    QWidget* introBody = document->sectionWidget(0)->findChild<ChatMessageText*>();
    QList<QCheckBox*> boxes = document->taskBoxes();
    ASSERT_EQ(boxes.size(), 2);
    boxes[0]->click();
    // Ticking writes the line without its three spaces of indentation, and every other line stays
    // as it was.
    EXPECT_EQ(notes, QStringLiteral("# Intro\ntext\n# Tasks\n- [x] Call Anna\n- [X] Pay invoice"));
    // The boxes are fetched anew after the redraw, because the old pointers may belong to widgets
    // that were replaced.
    QApplication::processEvents();
    boxes = document->taskBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0]->isChecked());
    boxes[1]->click();
    EXPECT_EQ(notes, QStringLiteral("# Intro\ntext\n# Tasks\n- [x] Call Anna\n- [ ] Pay invoice"));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(document->sectionWidget(0)->findChild<ChatMessageText*>(), introBody) << "an unchanged section is kept";
}

TEST_F(NotesDocumentTest, ATickOnNotesChangedSinceDrawingWritesNothing)
{
    notes = QStringLiteral("# Tasks\n- [ ] Call Anna\n- [ ] Pay invoice");
    bind();
    QCheckBox* box = document->taskBoxes().at(0);
    notes = QStringLiteral("# Tasks\nA paragraph typed since\n- [ ] Call Anna\n- [ ] Pay invoice");
    box->click();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(notes, QStringLiteral("# Tasks\nA paragraph typed since\n- [ ] Call Anna\n- [ ] Pay invoice"));
    // The refused tick still leads to a redraw, which picks up the shifted lines and clears the
    // tick that the click had set.
    QApplication::processEvents();
    const QList<QCheckBox*> boxes = document->taskBoxes();
    ASSERT_EQ(boxes.size(), 2) << "the redraw shows the notes as they are";
    EXPECT_FALSE(boxes[0]->isChecked());
}

TEST_F(NotesDocumentTest, ARefusedWriteLeavesTheBoxAsTheNotesSay)
{
    notes = QStringLiteral("- [ ] Call Anna");
    // This write function counts the call but leaves the notes alone, as a store that refuses the
    // change would.
    document->setBinding({[this] { return notes; }, [this](const QString&) { ++writes; }});
    QCheckBox* box = document->taskBoxes().at(0);
    box->click();
    EXPECT_EQ(writes, 1);
    // A click first flips the box by itself, so the document has to set it back from the notes. No
    // events are processed in between: the box must be right as soon as the click returns.
    EXPECT_FALSE(box->isChecked());
}

TEST_F(NotesDocumentTest, AFixedTextShowsDisabledBoxesAndWritesNothing)
{
    document->setFixedText(QStringLiteral("# Tasks\n- [x] Done"));
    document->setInteractive(false);
    QApplication::processEvents();
    const QList<QCheckBox*> boxes = document->taskBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[0]->isEnabled());
    // The section count is read without processing events, so clearing the text has to take effect
    // within the call.
    document->setFixedText(QString());
    EXPECT_EQ(document->sectionCount(), 0) << "empty notes show an empty document";
}

TEST_F(NotesDocumentTest, SectionsAreBuiltAsTheyComeIntoView)
{
    // A low viewport leaves most of the forty sections below its edge, where the fixture's usual
    // 2400 pixels would show many more of them.
    document->setGeometry(0, 0, 720, 400);
    QString text;
    for (int section = 0; section < 40; ++section) {
        text += QStringLiteral("## Topic %1\n").arg(section);
        // Plain lines are no list items, so no section collapses and each keeps its full height.
        for (int line = 0; line < 4; ++line)
            text += QStringLiteral("Point %1 of topic %2 with a few more words.\n").arg(line).arg(section);
    }
    notes = text;
    bind();
    // Sections are counted from the notes, whether or not their widgets have been built.
    ASSERT_EQ(document->sectionCount(), 40);
    EXPECT_TRUE(document->isSectionBuilt(0));
    EXPECT_FALSE(document->isSectionBuilt(39));
    // Jumping to the end brings the last section into view, and the event loop then gets its turn
    // to build it.
    document->verticalScrollBar()->setValue(document->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(document->isSectionBuilt(39));
}

} // namespace
} // namespace kestrelink
