/*
 * Lays out the parts of a transcription and reads progress and text back from them. A part without
 * a text is pending, while an empty text means done; all the functions here rest on that
 * difference. `build` sets it up, and the readers derive their answers from the parts on each
 * call, so no separate count can disagree with them.
 */
#include "core/meetings/TranscriptionPlanRules.h"

#include "core/meetings/ElapsedTime.h"

#include <QStringList>

#include <cmath>

namespace kestrelink::TranscriptionPlanRules {

MeetingTranscriptionPlan build(double duration, const QString& model, qint64 completed, const QString& transcript)
{
    MeetingTranscriptionPlan plan;
    plan.version = currentVersion;
    plan.prefixTranscript = completed > 0 ? transcript : QString();
    if (!std::isfinite(duration) || duration <= 0)
        return plan;
    const double length = completed == 0 && model == longPartModel ? longPartSeconds : partSeconds;
    auto count = qsizetype(std::ceil(duration / length));
    // 90.5 s in parts of 45 s gives 3, the last only 0.5 s long, so 2 remain and the second lasts
    // 45.5 s. A recording that is short as a whole keeps its one part.
    if (count > 1 && duration - length * double(count - 1) < shortestLastPart)
        --count;
    plan.parts.reserve(count);
    for (qsizetype j = 0; j < count; ++j) {
        MeetingTranscriptionPlan::Part part;
        part.start = length * double(j);
        part.duration = j + 1 < count ? std::min(length, duration - part.start) : duration - part.start;
        // Present but empty: the part counts as done, and its words are already in the prefix.
        if (j < completed)
            part.text = QString();
        plan.parts.append(std::move(part));
    }
    return plan;
}

void upgradeLegacyVersion(MeetingTranscriptionPlan& plan)
{
    if (plan.version != 1)
        return;
    plan.prefixTranscript.clear();
    for (auto& part : plan.parts)
        part.text.reset();
    plan.version = currentVersion;
}

QString transcript(const MeetingTranscriptionPlan& plan)
{
    QStringList pieces;
    if (!plan.prefixTranscript.isEmpty())
        pieces.append(plan.prefixTranscript);
    for (const auto& part : plan.parts) {
        if (!part.text)
            break;
        const QString text = part.text->trimmed();
        // A silent part gets no time stamp, yet does not stop the loop as a pending one does.
        if (!text.isEmpty())
            pieces.append(QLatin1Char('[') + formatElapsed(part.start) + QStringLiteral("]\n") + text);
    }
    return pieces.join(QStringLiteral("\n\n"));
}

qint64 completedPrefixCount(const MeetingTranscriptionPlan& plan)
{
    qint64 count = 0;
    for (const auto& part : plan.parts) {
        if (!part.text)
            break;
        ++count;
    }
    return count;
}

double completedSeconds(const MeetingTranscriptionPlan& plan)
{
    double seconds = 0;
    // With parts of 45 s that are done, pending and done, this gives 90, while
    // `completedPrefixCount` gives 1 and `pendingIndices` only index 1.
    for (const auto& part : plan.parts) {
        if (part.text)
            seconds += part.duration;
    }
    return seconds;
}

QList<int> pendingIndices(const MeetingTranscriptionPlan& plan)
{
    QList<int> pending;
    for (qsizetype i = 0; i < plan.parts.size(); ++i) {
        if (!plan.parts[i].text)
            pending.append(int(i));
    }
    return pending;
}

} // namespace kestrelink::TranscriptionPlanRules
