/*
 * Checks the texts and states that free functions derive from a LibraryEntry: titles, subtitles,
 * status labels, Markdown, permission errors and the detail state. Entries are built in memory by
 * the fixture's makeEntry, mostly through entryWith, which gives them a known title and date; no
 * store or file takes part. Most tests walk a table of inputs and expected results, so a new rule
 * usually means a new row. Where a result holds a date, the time zone is passed in, which keeps
 * the expected text the same on every machine.
 */
#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntryText.h"
#include "tests/library/LibraryFixtures.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// 2026-03-03 14:05 UTC.
const double kMarch3 = ReferenceDate::fromDateTime(QDateTime(QDate(2026, 3, 3), QTime(14, 5), QTimeZone::utc()));
// Passed wherever a date becomes text, so that 14:05 reads as 2:05 PM whatever zone the machine is
// set to. kMarch3 is initialized before this constant and therefore calls QTimeZone::utc() itself;
// within one source file such constants are initialized from top to bottom.
const QTimeZone kUtc = QTimeZone::utc();

// Builds on makeEntry, then replaces its stock title "Entry" and its stock date, since titles,
// subtitles and exports are compared with texts that hold exactly these two. The status is ready;
// tests where the status matters call makeEntry themselves.
LibraryEntry entryWith(Kind kind, const QString& title, const QString& transcript = QString())
{
    LibraryEntry entry = test::makeEntry(kind, Status::ready, transcript);
    entry.title = title;
    entry.date = kMarch3;
    return entry;
}

TEST(EntryText, TranscriptWithoutTimestampsStripsOnlyLineLeadingMarkers)
{
    // A marker counts only at the start of a line, after optional blanks, and "[1234:56]" is no
    // marker because of its four digits. What remains is joined with single spaces: "[01:05]
    // hello   world" and "  [1:02:03]\tsecond   line" become "hello world second line". A
    // transcript of markers and blank lines alone gives an empty text.
    const struct {
        QString transcript;
        QString expected;
    } cases[] = {
        {QStringLiteral("[01:05]  hello   world\n  [1:02:03]\tsecond   line"), QStringLiteral("hello world second line")},
        {QStringLiteral("intro [00:10] stays\n[1234:56] four digits stay"),
         QStringLiteral("intro [00:10] stays [1234:56] four digits stay")},
        {QStringLiteral("[00:00]\n\n[00:45]\nafter blank lines\n"), QStringLiteral("after blank lines")},
        {QStringLiteral("[00:00]\n   \n"), QString()},
        {QString(), QString()},
    };
    for (const auto& testCase : cases) {
        LibraryEntry entry = entryWith(Kind::meeting, QStringLiteral("t"), testCase.transcript);
        // QString compares null and empty as equal, so the QString() rows accept either.
        EXPECT_EQ(transcriptWithoutTimestamps(entry), testCase.expected) << testCase.transcript.toStdString();
    }
}

// The list knows whether a transcript has words from its start alone, where it can tell: never
// otherwise than the whole transcript without its markers says.
TEST(EntryText, WordsBesideTimeMarkersAreFoundFromTheStartOfATranscript)
{
    // 29 characters without a word. Forty copies put the "x" of the fourth transcript behind 1160
    // characters, so the start alone says nothing about it.
    const QString markers = QStringLiteral("[00:00]\n[00:45]  \n\t[1:02:03]\n");
    const QString transcripts[] = {
        QStringLiteral("[01:05]  hello   world"),
        markers,
        markers + QStringLiteral("late words"),
        markers.repeated(40) + QStringLiteral("x"),
        QStringLiteral("intro [00:10] stays"),
        QStringLiteral("[00:0"),
        QStringLiteral("[00:00] [00:05] second marker on the line is a word"),
        QStringLiteral("  \n  "),
        QStringLiteral("[12:34]\u2003\u00a0wide spaces, then a word"),
        QStringLiteral("[١٢:٣٤]\nArabic-Indic digits are digits"),
    };
    for (const QString& transcript : transcripts) {
        // The full stripping is the reference here; its own results are pinned by the test above.
        const bool words = !transcriptWithoutTimestamps(transcript).isEmpty();
        EXPECT_EQ(LibraryEntrySummary::hasWordsBesideTimeMarkers(transcript), words) << transcript.toStdString();
        // Cuts the transcript at each length short of the whole, so a cut may fall inside a
        // marker. Cut at 5, the marker-only text leaves "[00:0", which may still become a marker;
        // answering "has words" there would contradict the whole.
        for (qsizetype length = 0; length < transcript.size(); ++length) {
            const auto fromStart = LibraryEntrySummary::hasWordsBesideTimeMarkers(transcript.left(length), true);
            // No value means that the start cannot tell, which is allowed at any cut. Only a
            // definite answer has to agree with the whole transcript.
            if (fromStart)
                EXPECT_EQ(*fromStart, words) << transcript.toStdString() << " cut at " << length;
        }
    }
}

TEST(EntryText, DisplayTitleFallsBackInOrder)
{
    const QString twentyWords = QStringLiteral(
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
        "seventeen eighteen nineteen twenty. Second sentence");
    const QString twelveWords = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");

    LibraryEntry spaced = entryWith(Kind::dictation, QStringLiteral("  Spaced title  "));
    LibraryEntry context = entryWith(Kind::meeting, QStringLiteral("Untitled recording"));
    context.meetingContext = QStringLiteral("  Design review ");
    // This title has the form displayTitle makes up for a meeting without an application. It has
    // to count as a placeholder, or the generated title would not be reached.
    LibraryEntry blankContext = entryWith(Kind::meeting, QStringLiteral("Meeting · Mar 3"));
    blankContext.meetingContext = QStringLiteral("   ");
    blankContext.generatedTitle = QStringLiteral("Budget planning");
    // Title and generated title are both without text, so the choice falls through to the
    // application and the date.
    LibraryEntry emptyGenerated = entryWith(Kind::meeting, QStringLiteral(" "));
    emptyGenerated.generatedTitle = QString();
    emptyGenerated.sourceApp = QStringLiteral("Zoom");
    LibraryEntry plainMeeting = entryWith(Kind::meeting, QStringLiteral("Untitled recording"));
    LibraryEntry inApp = entryWith(Kind::dictation, QString());
    inApp.sourceApp = QStringLiteral("Mail");

    // The order the rows fix: a real title, the meeting context, the generated title, then for
    // meetings the application and day. Other kinds go on to the first sentence of the transcript
    // without its markers, then the application, then "Untitled recording". A sentence of twenty
    // words is cut to twelve and gets an ellipsis; one of exactly twelve gets none.
    const struct {
        const char* name;
        LibraryEntry entry;
        QString expected;
    } cases[] = {
        {"title kept untrimmed", spaced, QStringLiteral("  Spaced title  ")},
        {"placeholder gives the trimmed meeting context", context, QStringLiteral("Design review")},
        {"blank context gives the generated title", blankContext, QStringLiteral("Budget planning")},
        {"meeting with its application", emptyGenerated, QStringLiteral("Zoom meeting · Mar 3")},
        {"meeting without application", plainMeeting, QStringLiteral("Meeting · Mar 3")},
        {"long first sentence", entryWith(Kind::dictation, QString(), twentyWords),
         QStringLiteral("one two three four five six seven eight nine ten eleven twelve…")},
        {"exactly twelve words", entryWith(Kind::rewrite, QString(), twelveWords + QStringLiteral("! more")), twelveWords},
        {"first sentence ends at a question mark", entryWith(Kind::dictation, QString(), QStringLiteral("Ready now? Yes")),
         QStringLiteral("Ready now")},
        {"markers do not reach the title", entryWith(Kind::dictation, QString(), QStringLiteral("[00:01]  Quick   note! rest")),
         QStringLiteral("Quick note")},
        {"empty transcript names the application", inApp, QStringLiteral("Recording in Mail")},
        {"nothing at all", entryWith(Kind::dictation, QString()), QStringLiteral("Untitled recording")},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(displayTitle(testCase.entry, kUtc), testCase.expected) << testCase.name;
}

TEST(EntryText, SubtitleJoinsApplicationDateAndRoundedUpMinutes)
{
    // Minutes round up: 59 s gives 1, 61 s gives 2, and 0.2 s still gives 1, while 0 leaves the
    // part out. An empty application name is left out like a missing one. 6e18 s is 1e17 minutes,
    // more than a 32-bit integer holds, and has to appear in plain digits.
    const struct {
        std::optional<QString> sourceApp;
        double duration;
        QString expected;
    } cases[] = {
        {QStringLiteral("Zoom"), 59, QStringLiteral("Zoom · Mar 3, 2:05 PM · 1 min")},
        {QStringLiteral("Zoom"), 61, QStringLiteral("Zoom · Mar 3, 2:05 PM · 2 min")},
        {QStringLiteral("Zoom"), 0.2, QStringLiteral("Zoom · Mar 3, 2:05 PM · 1 min")},
        {QString(), 120, QStringLiteral("Mar 3, 2:05 PM · 2 min")},
        {std::nullopt, 0, QStringLiteral("Mar 3, 2:05 PM")},
        {std::nullopt, 6e18, QStringLiteral("Mar 3, 2:05 PM · 100000000000000000 min")},
    };
    for (const auto& testCase : cases) {
        LibraryEntry entry = entryWith(Kind::meeting, QStringLiteral("t"));
        entry.sourceApp = testCase.sourceApp;
        entry.duration = testCase.duration;
        EXPECT_EQ(subtitle(entry, kUtc), testCase.expected) << testCase.duration;
    }
    LibraryEntry morning = entryWith(Kind::dictation, QStringLiteral("t"));
    morning.date = ReferenceDate::fromDateTime(QDateTime(QDate(2026, 11, 23), QTime(9, 7), QTimeZone::utc()));
    // New York is five hours behind UTC in late November, so 9:07 becomes 4:07 AM; this shows that
    // the zone passed in is the one used.
    EXPECT_EQ(subtitle(morning, QTimeZone(QByteArrayLiteral("America/New_York"))), QStringLiteral("Nov 23, 4:07 AM"));
    LibraryEntry wild = entryWith(Kind::dictation, QStringLiteral("t"));
    // With no application or duration set, the date is the only part this subtitle could have, so
    // the whole text has to be empty.
    wild.date = 1e300;
    EXPECT_EQ(subtitle(wild, kUtc), QString()) << "a date beyond any calendar gives no date text";
}

TEST(EntryText, StatusLabels)
{
    // Sets the audio names as well, because the label of a failed entry depends on them. The names
    // need no files behind them: statusLabel gets the entry alone.
    auto entry = [](Kind kind, Status status, const QString& transcript, QStringList audio) {
        LibraryEntry result = test::makeEntry(kind, status, transcript);
        result.audioFiles = std::move(audio);
        return result;
    };
    const QStringList audio{QStringLiteral("dictation.m4a")};
    const struct {
        LibraryEntry entry;
        QString expected;
    } cases[] = {
        {entry(Kind::dictation, Status::recording, QString(), audio), QStringLiteral("Recording")},
        {entry(Kind::meeting, Status::saved, QStringLiteral("[00:00] words"), {}), QStringLiteral("Transcript available")},
        {entry(Kind::meeting, Status::saved, QStringLiteral("[00:00]\n"), {}), QStringLiteral("Needs transcription")},
        {entry(Kind::meeting, Status::transcribing, QString(), {}), QStringLiteral("Transcribing…")},
        {entry(Kind::rewrite, Status::ready, QStringLiteral("x"), {}), QStringLiteral("Ready")},
        {entry(Kind::dictation, Status::failed, QStringLiteral("partial"), audio), QStringLiteral("Audio saved · Retry")},
        {entry(Kind::meeting, Status::failed, QStringLiteral(" "), audio), QStringLiteral("Partial transcript · Retry")},
        {entry(Kind::dictation, Status::failed, QString(), {}), QStringLiteral("Needs attention")},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(statusLabel(testCase.entry), testCase.expected);
}

TEST(EntryText, MarkdownExport)
{
    // Unlike the title, the export keeps the time markers and line breaks of the transcript.
    LibraryEntry minimal = entryWith(Kind::dictation, QStringLiteral("Title"), QStringLiteral("[00:00]\nSpoken text"));
    EXPECT_EQ(markdownExport(minimal, kUtc),
              QStringLiteral("# Title\n\nMar 3, 2026 at 2:05 PM\n\n## Transcript\n\n[00:00]\nSpoken text\n"));

    // Personal notes come before the other notes and keep their outer spaces.
    LibraryEntry full = minimal;
    full.personalNotes = QStringLiteral("  my own  ");
    full.notes = QStringLiteral("- point");
    EXPECT_EQ(markdownExport(full, kUtc),
              QStringLiteral("# Title\n\nMar 3, 2026 at 2:05 PM\n\n## My notes\n\n  my own  \n\n## Notes\n\n- point\n\n"
                             "## Transcript\n\n[00:00]\nSpoken text\n"));

    // Empty personal notes must leave out the heading too, so the export equals the one without
    // them.
    LibraryEntry emptyPersonal = minimal;
    emptyPersonal.personalNotes = QString();
    EXPECT_EQ(markdownExport(emptyPersonal, kUtc), markdownExport(minimal, kUtc));
}

TEST(EntryText, PermissionErrors)
{
    const struct {
        std::optional<QString> error;
        bool expected;
    } cases[] = {
        {QStringLiteral("The operation failed: TCC refused"), true},
        {QStringLiteral("Display Capture is not allowed"), true},
        {QStringLiteral("No System Audio Access."), true},
        {QStringLiteral("Network connection lost."), false},
        {std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        // Kind and status are the same in each row, so only the error text can change the answer.
        LibraryEntry entry = test::makeEntry(Kind::meeting, Status::failed);
        entry.error = testCase.error;
        EXPECT_EQ(isPermissionError(entry), testCase.expected) << testCase.error.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST(EntryText, DetailState)
{
    auto entry = [](Status status, const QString& transcript) {
        return test::makeEntry(Kind::meeting, status, transcript);
    };
    // Proposed notes alone make content, with no transcript beside them.
    LibraryEntry proposed = entry(Status::saved, QString());
    proposed.proposedNotes = QStringLiteral("draft");
    LibraryEntry blankPersonal = entry(Status::saved, QString());
    blankPersonal.personalNotes = QStringLiteral(" \n ");

    // The rows fix the precedence: recording comes before content, and content before the state of
    // the audio. Blank texts are no content, so "   " with audio gives audioSaved. Whether audio
    // exists is passed in by the caller, not read from the entry's audioFiles, which these entries
    // leave unset.
    const struct {
        const char* name;
        LibraryEntry entry;
        bool hasAudio;
        EntryDetailState expected;
    } cases[] = {
        {"recording wins over content", entry(Status::recording, QStringLiteral("text")), true, EntryDetailState::recording},
        {"transcript is content", entry(Status::failed, QStringLiteral("text")), false, EntryDetailState::content},
        {"proposed notes are content", proposed, false, EntryDetailState::content},
        {"transcribing without content", entry(Status::transcribing, QString()), true, EntryDetailState::transcribing},
        {"blank transcript with audio", entry(Status::failed, QStringLiteral("   ")), true, EntryDetailState::audioSaved},
        {"blank personal notes without audio", blankPersonal, false, EntryDetailState::noAudio},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(detailState(testCase.entry, testCase.hasAudio), testCase.expected) << testCase.name;
}

} // namespace
} // namespace kestrelink
