#pragma once

#include "core/progress/VoiceProgress.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace kestrelink {

// One milestone of the progress page: its title, symbol and how far the user is.
struct VoiceMilestone {
    QString id;
    QString icon;
    qint64 current = 0;
    qint64 target = 0;
    QString unit;

    bool isEarned() const { return current >= target; }
    // min(current, target) / target.
    double fraction() const;
    friend bool operator==(const VoiceMilestone&, const VoiceMilestone&) = default;
};

// What the progress card and page say about a score: level titles, milestones, the next
// milestone and every number in the form the views show it. Counts are grouped by `locale`;
// levels, streak days and accessible labels use plain digits.
class VoiceProgressTexts {
public:
    explicit VoiceProgressTexts(const VoiceProgress& progress, QLocale locale = QLocale());

    static QString levelTitle(int level);
    static QList<VoiceMilestone> milestones(const VoiceProgress& progress);
    // The unearned milestone with the largest fraction; the earlier one on a tie.
    static std::optional<VoiceMilestone> nextMilestone(const VoiceProgress& progress);

    int level() const { return m_progress.level(); }
    bool isTopLevel() const { return level() == 10; }
    QString grouped(qint64 value) const;
    // A track value as a whole percentage: "43%".
    QString percentage(double value) const;

    // The card.
    QString cardLevel() const;          // "Level 4"
    QString experienceText() const;     // "1,234 XP"
    QString cardAccessibleName() const; // "Your progress, level 4, 1234 XP"

    // The hero.
    QString heroEncouragement() const;
    QString experienceAmount() const; // "1,234"
    // "266 XP to level 5", or "Top level reached".
    QString nextLevelText() const;
    QString badgeAccessibleName() const; // "Level 4"

    // The counters.
    QString wordsValue() const;
    QString meetingsValue() const;
    // "1 day", "2 days": the streak on `now`.
    QString streakValue(const QDateTime& now = QDateTime::currentDateTime()) const;

    // The next milestone's sentence: "1 more word to earn First words".
    std::optional<QString> nextMilestoneText() const;
    // "2 / 6 earned".
    QString milestonesEarnedText() const;
    // "0 / 1,000 words", or "1,000 words" once earned.
    QString milestoneCountLine(const VoiceMilestone& milestone) const;

private:
    VoiceProgress m_progress;
    QLocale m_locale;
};

} // namespace kestrelink
