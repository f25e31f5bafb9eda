// "voice-progress.json": credits per recording. What the reader accepts must write back to the
// same credits, and the score shown from them must stay in range whatever the counts.
#include "core/progress/VoiceProgress.h"
#include "fuzz/FuzzTarget.h"

#include <cmath>

using kestrelink::VoiceProgress;

KESTRELINK_FUZZ_TARGET(voice_progress)
{
    const auto progress = VoiceProgress::fromJson(input.toByteArray());
    if (!progress) {
        check.require(!progress.error().isEmpty(), QStringLiteral("a refusal without a reason"));
        return;
    }
    const auto written = progress->toJson();
    check.require(written.has_value(), QStringLiteral("progress it read cannot be written: ") + kestrelink::fuzz::reasonOf(written));
    if (written) {
        const auto reread = VoiceProgress::fromJson(*written);
        check.require(reread && *reread == *progress, QStringLiteral("the written progress reads as other credits"));
    }

    const int level = progress->level();
    check.require(level >= 1 && level <= int(VoiceProgress::levelThresholds.size()),
                  QStringLiteral("level %1").arg(level));
    const double share = progress->levelProgress();
    check.require(std::isfinite(share) && share >= 0 && share <= 1, QStringLiteral("level progress %1").arg(share));
    check.require(progress->experiencePoints() >= 0 || progress->totalWords() < 0 || progress->totalMeetings() < 0,
                  QStringLiteral("negative points from counts that are not"));
    // Midday on a fixed date, in UTC and in a zone far from it.
    const QDateTime now(QDate(2025, 6, 15), QTime(12, 0), QTimeZone::utc());
    for (const QTimeZone& zone : {QTimeZone(QTimeZone::utc()), QTimeZone(14 * 3600)}) {
        const int streak = progress->dailyStreak(now, zone);
        check.require(streak >= 0 && streak <= progress->credits.size(), QStringLiteral("a streak of %1 days").arg(streak));
    }
}
