/*
 * Works out the texts and display states of an entry: title, subtitle, status label, Markdown and
 * detail pane. Most functions take a summary, and a full entry converts to one implicitly, so
 * markdownExport builds a summary, transcript title included, just to get its heading. The marker
 * expression and the timestamp removal are shared with LibraryEntrySummary.cpp, which uses them to
 * find words and titles.
 */
#include "core/library/LibraryEntryText.h"

#include "core/common/ReferenceDate.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cmath>

namespace kestrelink {

namespace {

const QString kUntitled = QStringLiteral("Untitled recording");

// A date that cannot be converted gives an empty text, which callers put in place as it is.
QString formatDate(double date, const QTimeZone& zone, const QString& format)
{
    const auto dateTime = ReferenceDate::toDateTime(date);
    if (!dateTime)
        return {};
    // A fixed locale keeps month names and AM/PM in English whatever the system language is.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(dateTime->toTimeZone(zone), format);
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// `start` is -1 between words. The loop runs one step past the last character and treats the end
// as a space, which closes a final word: "a  bc" gives "a" and "bc".
QStringList words(const QString& text)
{
    QStringList result;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text[i].isSpace();
        if (space && start >= 0) {
            result.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return result;
}

} // namespace

// Matches "[5:07]" and "[01:02:03]" but not "[1234:00]". The multiline option lets a marker lead
// any line, not just the first. The static object lives on, so the reference may be kept.
const QRegularExpression& timeMarkerExpression()
{
    static const QRegularExpression marker(
        QStringLiteral("^\\s*\\[\\d{1,3}:\\d{2}(?::\\d{2})?\\]\\s*"),
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
    return marker;
}

QString transcriptWithoutTimestamps(const QString& transcript)
{
    QString text = transcript;
    // Has to happen before the words are joined: afterwards there is one line left, and only a
    // marker at its very start would match.
    text.remove(timeMarkerExpression());
    return words(text).join(QLatin1Char(' '));
}

QString transcriptWithoutTimestamps(const LibraryEntry& entry)
{
    return transcriptWithoutTimestamps(entry.transcript);
}

// The first source that has something wins. Meetings return before the transcript title is looked
// at, which is why titleComesFromTranscript refuses them.
QString displayTitle(const LibraryEntrySummary& entry, const QTimeZone& zone)
{
    const QString trimmedTitle = entry.title.trimmed();
    if (!trimmedTitle.isEmpty() && trimmedTitle != kUntitled
        && !trimmedTitle.startsWith(QStringLiteral("Meeting · ")))
        return entry.title;
    if (entry.meetingContext && !isBlank(*entry.meetingContext))
        return entry.meetingContext->trimmed();
    if (entry.generatedTitle && !entry.generatedTitle->isEmpty())
        return *entry.generatedTitle;
    if (entry.kind == LibraryEntry::Kind::meeting) {
        QString title = entry.sourceApp.value_or(QStringLiteral("Meeting")) + QStringLiteral(" meeting · ")
            + formatDate(entry.date, zone, QStringLiteral("MMM d"));
        // Without a source application the text starts as "Meeting meeting · Mar 3" and becomes
        // "Meeting · Mar 3"; an application named "Foo" gives "Foo meeting · Mar 3".
        return title.replace(QStringLiteral("Meeting meeting"), QStringLiteral("Meeting"));
    }
    if (entry.transcriptTitle)
        return *entry.transcriptTitle;
    if (entry.sourceApp)
        return QStringLiteral("Recording in ") + *entry.sourceApp;
    return kUntitled;
}

QString subtitle(const LibraryEntrySummary& entry, const QTimeZone& zone)
{
    QStringList pieces;
    if (entry.sourceApp && !entry.sourceApp->isEmpty())
        pieces.append(*entry.sourceApp);
    pieces.append(formatDate(entry.date, zone, QStringLiteral("MMM d, h:mm AP")));
    // Minutes are rounded up: 20 seconds show as 1 min, 61 seconds as 2 min. A zero duration
    // leaves the piece out.
    if (entry.duration > 0) {
        // Formatted from the double: a duration read from a file may be beyond any integer.
        const double minutes = std::max(1.0, std::ceil(entry.duration / 60.0));
        pieces.append(QString::number(minutes, 'f', 0) + QStringLiteral(" min"));
    }
    return pieces.join(QStringLiteral(" · "));
}

QString statusLabel(const LibraryEntrySummary& entry)
{
    switch (entry.status) {
    case LibraryEntry::Status::recording:
        return QStringLiteral("Recording");
    case LibraryEntry::Status::saved:
        // Asks for words, whereas the failed case below asks for any transcript text: one made up
        // of time markers alone reads "Needs transcription" here and "Partial transcript · Retry"
        // there.
        return entry.hasTranscriptWords ? QStringLiteral("Transcript available") : QStringLiteral("Needs transcription");
    case LibraryEntry::Status::transcribing:
        return QStringLiteral("Transcribing…");
    case LibraryEntry::Status::ready:
        return QStringLiteral("Ready");
    case LibraryEntry::Status::failed:
        // Tested first, so a dictation with audio gets this label even when it also has a partial
        // transcript.
        if (entry.kind == LibraryEntry::Kind::dictation && !entry.audioFiles.isEmpty())
            return QStringLiteral("Audio saved · Retry");
        if (entry.hasTranscript)
            return QStringLiteral("Partial transcript · Retry");
        return QStringLiteral("Needs attention");
    }
    return {};
}

// The two notes sections appear only when filled, while the transcript heading is always written.
// The transcript goes out as stored, time markers included.
QString markdownExport(const LibraryEntry& entry, const QTimeZone& zone)
{
    QString text = QStringLiteral("# ") + displayTitle(entry, zone) + QStringLiteral("\n\n");
    text += formatDate(entry.date, zone, QStringLiteral("MMM d, yyyy 'at' h:mm AP")) + QStringLiteral("\n\n");
    if (entry.personalNotes && !entry.personalNotes->isEmpty())
        text += QStringLiteral("## My notes\n\n") + *entry.personalNotes + QStringLiteral("\n\n");
    if (!entry.notes.isEmpty())
        text += QStringLiteral("## Notes\n\n") + entry.notes + QStringLiteral("\n\n");
    text += QStringLiteral("## Transcript\n\n") + entry.transcript + QStringLiteral("\n");
    return text;
}

bool isPermissionError(const LibraryEntrySummary& entry)
{
    if (!entry.error)
        return false;
    // Lower-cased once, so the phrases below have to be written in lower case to match.
    const QString error = entry.error->toLower();
    return error.contains(QStringLiteral("tcc")) || error.contains(QStringLiteral("display capture"))
        || error.contains(QStringLiteral("system audio access"));
}

// The order of the tests is the priority: recording hides existing text, and text is shown even
// while transcription is still running. `hasAudio` matters only for an entry without text that is
// neither recording nor transcribing.
EntryDetailState detailState(const LibraryEntry& entry, bool hasAudio)
{
    if (entry.status == LibraryEntry::Status::recording)
        return EntryDetailState::recording;
    if (!isBlank(entry.transcript) || !isBlank(entry.notes) || !isBlank(entry.personalNotes.value_or(QString()))
        || !isBlank(entry.proposedNotes.value_or(QString())))
        return EntryDetailState::content;
    if (entry.status == LibraryEntry::Status::transcribing)
        return EntryDetailState::transcribing;
    return hasAudio ? EntryDetailState::audioSaved : EntryDetailState::noAudio;
}

// Counts grapheme clusters, since a cut by QChar could split an emoji or part a letter from its
// accent. For a shorter text the finder runs out of boundaries and `end` stays at the text's end.
QString titleFromText(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = text.size();
    for (int taken = 0; taken < 65; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace kestrelink
