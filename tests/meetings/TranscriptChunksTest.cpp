/*
 * Pins how a transcript is cut into chunks under a character budget, along with the text rules for
 * writing meeting notes. Tables give the exact output of transcriptChunks for a whole transcript
 * and of splitParagraph for a single paragraph, then a seeded random transcript checks budget and
 * word order at scale. The last test covers context blocks, the title rule and the merge preamble,
 * changing one entry step by step.
 */
#include "core/common/Graphemes.h"
#include "core/meetings/MeetingNotesRun.h"
#include "core/meetings/TranscriptChunks.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

TEST(TranscriptChunksTest, CutsAtParagraphsThenAtSpaces)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype maxChars;
        QStringList chunks;
    };
    const QString ten = QStringLiteral("abcd\n\nefgh");
    // Separators count towards the budget: 4 + 2 + 4 = 10 fits whole, while the extra paragraph
    // makes 14 and forces a cut. In the long-paragraph case "cd ef gh" has 8 characters against 6
    // and yields "cd ef" and "gh"; the leftover "gh" then still takes in the next paragraph, 2 + 2
    // + 2 = 6.
    for (const Case& c : {
             Case{"empty", QString(), 10, {}},
             Case{"blank", QStringLiteral(" \n\t\n "), 10, {}},
             Case{"no budget", QStringLiteral("words"), 0, {}},
             Case{"exactly the budget after trimming", QStringLiteral("\n ") + ten + QStringLiteral(" \n"), 10, {ten}},
             Case{"one character more", ten + QStringLiteral("\n\nij"), 10, {ten, QStringLiteral("ij")}},
             Case{"one more without paragraphs", QStringLiteral("abcde fghij"), 10, {QStringLiteral("abcde"), QStringLiteral("fghij")}},
             Case{"three newlines keep one", QStringLiteral("abcd\n\n\nefgh"), 6, {QStringLiteral("abcd"), QStringLiteral("\nefgh")}},
             Case{"four newlines skip the empty paragraph", QStringLiteral("ab\n\n\n\ncd"), 6, {QStringLiteral("ab\n\ncd")}},
             Case{"a long paragraph between short ones", QStringLiteral("ab\n\ncd ef gh\n\nij"), 6,
                  {QStringLiteral("ab"), QStringLiteral("cd ef"), QStringLiteral("gh\n\nij")}},
             Case{"a block marker stays with its first word", QStringLiteral("[00:00]\nhello world again"), 13,
                  {QStringLiteral("[00:00]\nhello"), QStringLiteral("world again")}},
             Case{"combined characters count once", QStringLiteral("e\u0301e\u0301e\u0301 \U0001F469\u200D\U0001F467"), 5,
                  {QStringLiteral("e\u0301e\u0301e\u0301 \U0001F469\u200D\U0001F467")}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptChunks(c.text, c.maxChars), c.chunks);
    }
}

TEST(TranscriptChunksTest, SplitsAParagraphAtSpacesOnly)
{
    struct Case {
        QString paragraph;
        qsizetype maxChars;
        QStringList pieces;
    };
    // A word longer than the budget stays whole, so a piece can exceed it: "abcdefgh" has 8
    // characters against 5. A newline is not a place to cut, which keeps "line" and "break" in one
    // piece.
    for (const Case& c : {
             Case{QStringLiteral("ab cd ef"), 5, {QStringLiteral("ab cd"), QStringLiteral("ef")}},
             Case{QStringLiteral("abcdefgh"), 5, {QStringLiteral("abcdefgh")}},
             Case{QStringLiteral("abcdefgh ij"), 5, {QStringLiteral("abcdefgh"), QStringLiteral("ij")}},
             // A run of spaces is a run of empty words: those at a cut are dropped.
             Case{QStringLiteral("a  b    c"), 5, {QStringLiteral("a  b "), QStringLiteral("c")}},
             Case{QStringLiteral("line\nbreak stays"), 11, {QStringLiteral("line\nbreak"), QStringLiteral("stays")}},
         }) {
        SCOPED_TRACE(c.paragraph.toStdString());
        EXPECT_EQ(splitParagraph(c.paragraph, c.maxChars), c.pieces);
    }
}

// Over a transcript of many blocks, every chunk keeps to the budget and the chunks hold every
// word in order.
TEST(TranscriptChunksTest, ChunksKeepTheBudgetAndEveryWord)
{
    // A fixed seed makes a failing transcript reproducible.
    QRandomGenerator random(7);
    QStringList blocks;
    for (int block = 0; block < 60; ++block) {
        QStringList words;
        for (int w = int(random.bounded(1, 120)); w > 0; --w)
            words.append(QString(int(random.bounded(1, 12)), QChar(u'a' + random.bounded(26))) + QStringLiteral("é"));
        // The marker line takes 8 characters and a word at most 12, so a marker with its first
        // word needs 20 and fits even the smallest budget of 40.
        blocks.append(QStringLiteral("[%1:00]\n").arg(block, 2, 10, QLatin1Char('0')) + words.join(QLatin1Char(' ')));
    }
    const QString transcript = blocks.join(QStringLiteral("\n\n"));
    for (qsizetype budget : {40, 300, 3000}) {
        SCOPED_TRACE(budget);
        const QStringList chunks = transcriptChunks(transcript, budget);
        // With a single chunk no cut would have been made, and the checks below would say little.
        ASSERT_GT(chunks.size(), 1);
        for (const QString& chunk : chunks)
            EXPECT_LE(graphemeCount(chunk), budget);
        const auto words = [](const QString& text) {
            return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        };
        // Joining with a space stands in for the separator dropped at each cut; comparing words
        // leaves out differences in whitespace.
        EXPECT_EQ(words(chunks.join(QLatin1Char(' '))), words(transcript));
    }
}

TEST(MeetingNotesWritingTest, ContextBlocksAndTitles)
{
    LibraryEntry entry;
    EXPECT_EQ(MeetingNotesWriting::notesContextBlocks(entry), QString());
    entry.notes = QStringLiteral("  \n ");
    entry.personalNotes = QStringLiteral(" \t");
    EXPECT_EQ(MeetingNotesWriting::notesContextBlocks(entry), QString()) << "blank notes send nothing";

    // The notes are trimmed before they are capped, so the leading spaces use up none of the 4000
    // characters kept out of 6000.
    entry.personalNotes = QStringLiteral("  ") + QString(6000, u'p') + QStringLiteral("\n");
    entry.notes = QStringLiteral("\nOld notes\n");
    EXPECT_EQ(MeetingNotesWriting::notesContextBlocks(entry),
              QStringLiteral("PERSONAL NOTES FROM THE USER (keep what matters; they outrank the transcript on intent):\n")
                  + QString(4000, u'p') + QStringLiteral("\n\nEXISTING NOTES TO REFINE:\nOld notes\n\n"));

    struct Case {
        QString title;
        std::optional<QString> generated;
        bool wanted;
    };
    // A title is wanted only while none was generated and the current one is empty or a default.
    // The match is case-sensitive: "untitled recording" counts as the user's own.
    for (const Case& c : {Case{QStringLiteral("Untitled recording"), std::nullopt, true},
                          Case{QString(), std::nullopt, true},
                          Case{QStringLiteral("Meeting · Zoom"), std::nullopt, true},
                          Case{QStringLiteral("Untitled recording"), QStringLiteral("Budget review"), false},
                          Case{QStringLiteral("untitled recording"), std::nullopt, false},
                          Case{QStringLiteral("Weekly sync"), std::nullopt, false}}) {
        SCOPED_TRACE(c.title.toStdString());
        entry.title = c.title;
        entry.generatedTitle = c.generated;
        EXPECT_EQ(MeetingNotesWriting::wantsTitle(entry), c.wanted);
    }
    // The exact length makes an edit to the preamble show up here; the blank line at its end
    // separates it from the text that follows.
    EXPECT_EQ(MeetingNotesWriting::mergePreamble().size(), 637);
    EXPECT_TRUE(MeetingNotesWriting::mergePreamble().endsWith(QStringLiteral("to save space.\n\n")));
}

} // namespace
