#pragma once

#include "core/library/MeetingTranscriptionPlan.h"

#include <QList>
#include <QString>

namespace kestrelink {

// What a meeting's transcription plan says and how one is made: the division of the speech
// audio into parts, and from the parts' texts the entry's transcript, its count of finished
// leading parts, the seconds transcribed and the parts still to do.
namespace TranscriptionPlanRules {

inline constexpr qint64 currentVersion = 2;
inline constexpr double partSeconds = 45.0;
// The one model that takes long parts, as long as nothing was transcribed in short ones.
inline constexpr double longPartSeconds = 180.0;
inline const QString longPartModel = QStringLiteral("qwen3-asr-flash");
// A last part shorter than this joins the part before it: cloud transcribers refuse a
// recording of a few milliseconds as too short, on every retry alike.
inline constexpr double shortestLastPart = 1.0;

// A new plan over `duration` seconds of speech. `completed` leading parts of an entry that was
// transcribed before plans were kept count as done; `transcript` then stands before them.
MeetingTranscriptionPlan build(double duration, const QString& model, qint64 completed, const QString& transcript);
// A plan of the first format is transcribed again from the start over its own parts.
void upgradeLegacyVersion(MeetingTranscriptionPlan& plan);

// The prefix and the finished leading parts, each part as "[mm:ss]\n" and its trimmed text,
// joined by empty lines; parts after the first pending one wait until it is done.
QString transcript(const MeetingTranscriptionPlan& plan);
qint64 completedPrefixCount(const MeetingTranscriptionPlan& plan);
// Every part with a text, also after a gap.
double completedSeconds(const MeetingTranscriptionPlan& plan);
QList<int> pendingIndices(const MeetingTranscriptionPlan& plan);

} // namespace TranscriptionPlanRules

} // namespace kestrelink
