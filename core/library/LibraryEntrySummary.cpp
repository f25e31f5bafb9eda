/*
 * Reduces a full entry to its summary: small members are copied, large texts become flags, and a
 * title is taken from the transcript only where displayTitle would show it. The static functions
 * also serve the outline reader in LibraryIndex.cpp, which first tests just the start of a
 * transcript and decodes the whole when that start gives no answer or a title is needed.
 */
#include "core/library/LibraryEntrySummary.h"

#include "core/library/LibraryEntryText.h"

#include <QRegularExpression>

namespace kestrelink {

namespace {

// Must equal the constant of the same name in LibraryEntryText.cpp, or this code and displayTitle
// would disagree on which entries have no title.
const QString kUntitled = QStringLiteral("Untitled recording");

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

// hasTranscript is declared before hasTranscriptWords, whose initializer reads it. transcriptTitle
// is declared before both, so it can only be set in the body. The word check always has an answer
// for a whole transcript; value_or merely unwraps it.
LibraryEntrySummary::LibraryEntrySummary(const LibraryEntry& entry)
    : id(entry.id)
    , kind(entry.kind)
    , status(entry.status)
    , title(entry.title)
    , date(entry.date)
    , duration(entry.duration)
    , error(entry.error)
    , audioFiles(entry.audioFiles)
    , completedChunks(entry.completedChunks)
    , transcriptionModel(entry.transcriptionModel)
    , meetingContext(entry.meetingContext)
    , sourceApp(entry.sourceApp)
    , noteTemplate(entry.noteTemplate)
    , generatedTitle(entry.generatedTitle)
    , hasTranscript(!entry.transcript.isEmpty())
    , hasTranscriptWords(hasTranscript && hasWordsBesideTimeMarkers(entry.transcript).value_or(false))
    , hasNotes(!entry.notes.isEmpty())
    , hasProposedNotes(entry.proposedNotes.has_value())
{
    if (hasTranscriptWords && titleComesFromTranscript(kind, title, meetingContext, generatedTitle))
        transcriptTitle = titleFromTranscript(entry.transcript);
}

// Repeats the order of the tests in displayTitle: own title, meeting context, generated title,
// meeting. A change to one needs the same change in the other.
bool LibraryEntrySummary::titleComesFromTranscript(Kind kind, const QString& title,
                                                   const std::optional<QString>& meetingContext,
                                                   const std::optional<QString>& generatedTitle)
{
    const QString trimmedTitle = title.trimmed();
    // Placeholder titles count as none: "Untitled recording", and whatever starts with "Meeting ·
    // ".
    if (!trimmedTitle.isEmpty() && trimmedTitle != kUntitled && !trimmedTitle.startsWith(QStringLiteral("Meeting · ")))
        return false;
    if (meetingContext && !isBlank(*meetingContext))
        return false;
    if (generatedTitle && !generatedTitle->isEmpty())
        return false;
    return kind != Kind::meeting;
}

// Time markers go first, then the text is cut at the earliest stop: "[00:05] Hello there. Next"
// gives "Hello there". Without a stop the whole text is kept for the word limit.
QString LibraryEntrySummary::titleFromTranscript(const QString& transcript)
{
    const QString text = transcriptWithoutTimestamps(transcript);
    qsizetype end = text.size();
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('!'), QLatin1Char('?'), QLatin1Char('\n')}) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const QStringList pieces = text.left(end).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString title = pieces.mid(0, 12).join(QLatin1Char(' '));
    // Fifteen words give the first twelve and an ellipsis; exactly twelve get none.
    if (pieces.size() > 12)
        title += QStringLiteral("…");
    return title;
}

// Each round either decides or steps over one marker. In "[00:05]\n[00:09] hi" two rounds pass the
// markers and the third finds "h".
std::optional<bool> LibraryEntrySummary::hasWordsBesideTimeMarkers(QStringView transcript, bool truncated)
{
    // What transcriptWithoutTimestamps removes, looked at only until the first word outside it.
    const QRegularExpression& marker = timeMarkerExpression();
    // A time marker is at most a dozen characters from its bracket on: a word found this far
    // before the end of a truncated start is no part of a marker the rest could complete.
    constexpr qsizetype markerReach = 16;
    qsizetype from = 0;
    for (;;) {
        // A marker starts at its bracket: any other first character is a word, found without
        // the expression.
        qsizetype first = from;
        while (first < transcript.size() && transcript[first].isSpace())
            ++first;
        if (first == transcript.size())
            return truncated ? std::nullopt : std::optional<bool>(false);
        if (transcript[first] != QLatin1Char('[')) {
            // With 2048 characters, a word at 2031 is certain (2047 < 2048), but one at 2032 is
            // not.
            if (truncated && first + markerReach >= transcript.size())
                return std::nullopt;
            return true;
        }
        // Matching starts at `from` within the full text, so the line anchor still sees the
        // character before it. A second bracket on the same line is therefore no marker and counts
        // as a word.
        const QRegularExpressionMatch match = marker.match(transcript, from);
        const qsizetype gapEnd = match.hasMatch() ? match.capturedStart() : transcript.size();
        for (qsizetype i = from; i < gapEnd; ++i) {
            if (!transcript[i].isSpace()) {
                if (truncated && i + markerReach >= transcript.size())
                    return std::nullopt;
                return true;
            }
        }
        if (!match.hasMatch())
            return truncated ? std::nullopt : std::optional<bool>(false);
        from = match.capturedEnd();
    }
}

} // namespace kestrelink
