/*
 * Turns a progress score into the titles, sentences and figures that the progress card and page
 * display. The score and the locale are taken over in the constructor, so one object describes one
 * state and a later credit needs a new object. The list of milestones is built afresh from the
 * score on each call; the choice of the next milestone, its sentence and the earned counter all
 * work on that list. Counts pass through grouped(), which applies the locale, while levels and
 * streak days are written with plain digits.
 */
#include "core/progress/VoiceProgressTexts.h"

#include <QtMath>

#include <algorithm>
#include <array>

namespace kestrelink {

namespace {

// Index 0 belongs to level 1. The ten entries match the clamp in levelTitle and the level tested
// by isTopLevel, so adding a level means changing all three together.
constexpr std::array<const char*, 10> kLevelTitles{
    "First words",  "Finding your voice", "Getting fluent", "In the flow",      "Voice regular",
    "Power speaker", "Conversation pro",  "Voice virtuoso", "Dictation master", "Legend",
};

} // namespace

double VoiceMilestone::fraction() const
{
    // A target of zero would divide by zero, so a milestone without a positive target counts as
    // full. Capping the current count below keeps the result at 1 or less: 150 words of 100 give
    // 100 / 100.
    if (target <= 0)
        return 1;
    return double(std::min(current, target)) / double(target);
}

VoiceProgressTexts::VoiceProgressTexts(const VoiceProgress& progress, QLocale locale)
    : m_progress(progress)
    , m_locale(std::move(locale))
{
}

QString VoiceProgressTexts::levelTitle(int level)
{
    // A level outside the range takes the nearest title: 0 reads "First words" and 12 reads
    // "Legend".
    return QString::fromUtf8(kLevelTitles.at(size_t(std::clamp(level, 1, 10) - 1)));
}

QList<VoiceMilestone> VoiceProgressTexts::milestones(const VoiceProgress& progress)
{
    const qint64 words = progress.totalWords();
    const qint64 meetings = progress.totalMeetings();
    const QString wordUnit = QStringLiteral("words");
    const QString meetingUnit = QStringLiteral("meetings");
    // The order decides ties in nextMilestone. Units must be plurals that lose one letter in the
    // singular, because nextMilestoneText cuts off the last character.
    return {
        {QStringLiteral("First words"), QStringLiteral("mic.fill"), words, 100, wordUnit},
        {QStringLiteral("In the flow"), QStringLiteral("waveform"), words, 1000, wordUnit},
        {QStringLiteral("A voice worth hearing"), QStringLiteral("quote.bubble.fill"), words, 10000, wordUnit},
        {QStringLiteral("First conversations"), QStringLiteral("person.2.fill"), meetings, 5, meetingUnit},
        {QStringLiteral("Meeting regular"), QStringLiteral("calendar"), meetings, 25, meetingUnit},
        {QStringLiteral("Conversation pro"), QStringLiteral("star.fill"), meetings, 100, meetingUnit},
    };
}

std::optional<VoiceMilestone> VoiceProgressTexts::nextMilestone(const VoiceProgress& progress)
{
    // With 400 words and 3 meetings, the 100-word milestone is skipped as earned, 400 of 1,000
    // gives 0.4 and 3 of 5 gives 0.6, so "First conversations" is chosen. The result stays empty
    // once everything is earned.
    std::optional<VoiceMilestone> next;
    for (const VoiceMilestone& milestone : milestones(progress)) {
        if (milestone.isEarned())
            continue;
        // Strictly greater: on a tie the earlier milestone stays.
        if (!next || milestone.fraction() > next->fraction())
            next = milestone;
    }
    return next;
}

QString VoiceProgressTexts::grouped(qint64 value) const
{
    return m_locale.toString(value);
}

QString VoiceProgressTexts::percentage(double value) const
{
    // The copy drops the group separator for this number alone, so 12.5 reads "1250%" in an
    // English locale. Rounding goes to the nearest whole number: 0.426 becomes 43.
    QLocale locale = m_locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(qRound64(value * 100)) + locale.percent();
}

QString VoiceProgressTexts::cardLevel() const
{
    return QStringLiteral("Level ") + QString::number(level());
}

QString VoiceProgressTexts::experienceText() const
{
    return experienceAmount() + QStringLiteral(" XP");
}

QString VoiceProgressTexts::cardAccessibleName() const
{
    return QStringLiteral("Your progress, level ") + QString::number(level()) + QStringLiteral(", ")
        + QString::number(m_progress.experiencePoints()) + QStringLiteral(" XP");
}

QString VoiceProgressTexts::heroEncouragement() const
{
    return isTopLevel() ? QStringLiteral("You’ve reached the highest level.")
                        : QStringLiteral("Keep speaking. Your next level is getting closer.");
}

QString VoiceProgressTexts::experienceAmount() const
{
    return grouped(m_progress.experiencePoints());
}

QString VoiceProgressTexts::nextLevelText() const
{
    if (isTopLevel())
        return QStringLiteral("Top level reached");
    const int n = level();
    // The thresholds count from zero, so index n holds the start of level n + 1. At level 4 with
    // 1,234 points and a threshold of 1,500, say, 266 remain. The return above keeps level 10,
    // which has no next level, away from this lookup.
    const qint64 remaining = VoiceProgress::levelThresholds.at(size_t(n)) - m_progress.experiencePoints();
    return grouped(remaining) + QStringLiteral(" XP to level ") + QString::number(n + 1);
}

QString VoiceProgressTexts::badgeAccessibleName() const
{
    return QStringLiteral("Level ") + QString::number(level());
}

QString VoiceProgressTexts::wordsValue() const
{
    return grouped(m_progress.totalWords());
}

QString VoiceProgressTexts::meetingsValue() const
{
    return grouped(m_progress.totalMeetings());
}

QString VoiceProgressTexts::streakValue(const QDateTime& now) const
{
    const int streak = m_progress.dailyStreak(now);
    // Only exactly 1 takes the singular, so a streak of 0 reads "0 days".
    return QString::number(streak) + (streak == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
}

std::optional<QString> VoiceProgressTexts::nextMilestoneText() const
{
    const std::optional<VoiceMilestone> next = nextMilestone(m_progress);
    if (!next)
        return std::nullopt;
    // At least 1, since nextMilestone passes over earned milestones. With 99 of 100 words the
    // remainder is 1 and "words" is cut to "word".
    const qint64 remaining = next->target - next->current;
    const QString unit = remaining == 1 ? next->unit.chopped(1) : next->unit;
    return grouped(remaining) + QStringLiteral(" more ") + unit + QStringLiteral(" to earn ") + next->id;
}

QString VoiceProgressTexts::milestonesEarnedText() const
{
    const QList<VoiceMilestone> all = milestones(m_progress);
    const auto earned = std::count_if(all.begin(), all.end(), [](const VoiceMilestone& m) { return m.isEarned(); });
    return QString::number(earned) + QStringLiteral(" / ") + QString::number(all.size()) + QStringLiteral(" earned");
}

QString VoiceProgressTexts::milestoneCountLine(const VoiceMilestone& milestone) const
{
    // Once earned, the target is shown instead of the running count: 1,250 words against 1,000
    // read "1,000 words" in an English locale.
    if (milestone.isEarned())
        return grouped(milestone.target) + QLatin1Char(' ') + milestone.unit;
    return grouped(milestone.current) + QStringLiteral(" / ") + grouped(milestone.target) + QLatin1Char(' ')
        + milestone.unit;
}

} // namespace kestrelink
