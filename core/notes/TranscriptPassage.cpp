/*
 * Splits a transcript at its line-leading time markers. A first pass collects where the markers
 * start and end, and a second takes the text from the end of one marker to the start of the next,
 * or to the end of the transcript after the last.
 */
#include "core/notes/TranscriptPassage.h"

#include <QRegularExpression>

namespace kestrelink {

namespace {

// Digits of any script match the marker, as in the transcripts' other readers; a field whose
// digits do not read as a number counts 0.
double markerSeconds(const QString& timestamp)
{
    double total = 0;
    for (const QStringView field : QStringView(timestamp).split(QLatin1Char(':'))) {
        bool ok = false;
        const double value = field.toDouble(&ok);
        // Moving the sum up by 60 per field serves both marker forms: "01:05" gives 1, then 65;
        // "1:02:03" gives 1, then 62, then 3723.
        total = total * 60 + (ok ? value : 0);
    }
    return total;
}

} // namespace

QList<TranscriptPassage> TranscriptPassage::parse(const QString& transcript)
{
    // The leading \s* also runs over line ends, so a transcript that opens with blank lines and
    // then a marker has its first match at 0 and gets no passage -1.
    static const QRegularExpression marker(
        QStringLiteral("^\\s*\\[(\\d{1,3}:\\d{2}(?::\\d{2})?)\\]\\s*"),
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!marker.isValid())
        return {};

    struct Match {
        qsizetype start;
        qsizetype end;
        QString timestamp;
    };
    QList<Match> matches;
    for (auto it = marker.globalMatch(transcript); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        matches.append({match.capturedStart(), match.capturedEnd(), match.captured(1)});
    }
    if (matches.isEmpty())
        return {TranscriptPassage{0, std::nullopt, std::nullopt, transcript}};

    QList<TranscriptPassage> passages;
    passages.reserve(matches.size() + 1);
    if (matches.first().start > 0)
        passages.append({-1, std::nullopt, std::nullopt, transcript.left(matches.first().start)});
    for (qsizetype k = 0; k < matches.size(); ++k) {
        const Match& match = matches[k];
        const qsizetype end = k + 1 < matches.size() ? matches[k + 1].start : transcript.size();
        passages.append({int(k), match.timestamp, markerSeconds(match.timestamp),
                         transcript.mid(match.end, end - match.end).trimmed()});
    }
    return passages;
}

} // namespace kestrelink
