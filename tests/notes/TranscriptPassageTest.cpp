/*
 * Checks how TranscriptPassage::parse cuts a transcript into passages at the time markers that
 * begin a line. One table holds the transcripts with the passages expected of them, built by two
 * small helpers, and one loop compares whole lists, so order, ids, times and exact white space all
 * count.
 */
#include "core/notes/TranscriptPassage.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kestrelink {

// GoogleTest finds this printer by the argument's namespace, so it must stay in kestrelink and
// outside the unnamed namespace. Without it a failed comparison could not show the fields
// readably.
void PrintTo(const TranscriptPassage& passage, std::ostream* out)
{
    *out << "{" << passage.id << ", " << (passage.timestamp ? passage.timestamp->toStdString() : "none") << ", "
         << (passage.seconds ? std::to_string(*passage.seconds) : "none") << ", \"" << passage.text.toStdString()
         << "\"}";
}

namespace {

// A passage without a marker has neither timestamp nor seconds. Its id is -1 when markers follow
// it and 0 when it is the whole transcript.
TranscriptPassage untimed(int id, const QString& text) { return {id, std::nullopt, std::nullopt, text}; }
TranscriptPassage timed(int id, const QString& timestamp, double seconds, const QString& text)
{
    return {id, timestamp, seconds, text};
}

TEST(TranscriptPassage, ParsesLineLeadingMarkers)
{
    struct Case {
        const char* name;
        QString transcript;
        QList<TranscriptPassage> passages;
    };
    // Marked passages count from 0 and lose the white space around their text, while unmarked text
    // keeps its own. Seconds add up from the parts: 1:02:03 is 3600 + 120 + 3 = 3723, and 999:59
    // is 59940 + 59 = 59999.
    const QList<Case> cases = {
        {"empty", QString(), {untimed(0, QString())}},
        {"no marker keeps the text whole", QStringLiteral("  just words\n"), {untimed(0, QStringLiteral("  just words\n"))}},
        {"a marker first has no leading passage", QStringLiteral("[00:05]   Hello  \n"),
         {timed(0, QStringLiteral("00:05"), 5, QStringLiteral("Hello"))}},
        {"text before the first marker keeps its line break", QStringLiteral("Intro\n[00:05] Hello"),
         {untimed(-1, QStringLiteral("Intro\n")), timed(0, QStringLiteral("00:05"), 5, QStringLiteral("Hello"))}},
        {"blank lines before a marker belong to it", QStringLiteral("Intro\n\n\n[00:05] Hello"),
         {untimed(-1, QStringLiteral("Intro\n")), timed(0, QStringLiteral("00:05"), 5, QStringLiteral("Hello"))}},
        {"minutes, hours and three-digit minutes",
         QStringLiteral("[12:34] a\n[1:02:03] b\n[999:59] c"),
         {timed(0, QStringLiteral("12:34"), 754, QStringLiteral("a")),
          timed(1, QStringLiteral("1:02:03"), 3723, QStringLiteral("b")),
          timed(2, QStringLiteral("999:59"), 59999, QStringLiteral("c"))}},
        {"consecutive markers", QStringLiteral("[00:01]\n[00:02] b"),
         {timed(0, QStringLiteral("00:01"), 1, QString()), timed(1, QStringLiteral("00:02"), 2, QStringLiteral("b"))}},
        {"an indented marker counts", QStringLiteral("a\n \t[00:07] b"),
         {untimed(-1, QStringLiteral("a\n")), timed(0, QStringLiteral("00:07"), 7, QStringLiteral("b"))}},
        {"a marker inside a line stays text", QStringLiteral("[00:01] see [00:05] there\nmore"),
         {timed(0, QStringLiteral("00:01"), 1, QStringLiteral("see [00:05] there\nmore"))}},
        {"one-digit seconds and four-digit minutes are no markers",
         QStringLiteral("[00:01] a\n[00:1] b\n[1000:00] c"),
         {timed(0, QStringLiteral("00:01"), 1, QStringLiteral("a\n[00:1] b\n[1000:00] c"))}},
        // Digits of other scripts match, but do not read as numbers.
        {"other digits read as zero", QStringLiteral("[\u0660\u0661:\u0660\u0665] x"),
         {timed(0, QStringLiteral("\u0660\u0661:\u0660\u0665"), 0, QStringLiteral("x"))}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptPassage::parse(c.transcript), c.passages) << c.name;
}

} // namespace
} // namespace kestrelink
