#pragma once

#include "core/progress/VoiceCredit.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <array>
#include <expected>

namespace kestrelink {

struct LibraryEntry;
struct LibraryEntrySummary;

// The credits of every recording that earned something, keyed by library entry id, and the
// score derived from them. Credits only ever grow.
struct VoiceProgress {
    QHash<QUuid, VoiceCredit> credits;

    static constexpr std::array<qint64, 10> levelThresholds{0,    100,  300,   700,   1500,
                                                            3000, 6000, 10000, 16000, 25000};

    bool operator==(const VoiceProgress&) const = default;

    // Sums saturate at the 64-bit limits: a damaged file may hold any counts.
    qint64 totalWords() const;
    qint64 totalMeetings() const;
    qint64 experiencePoints() const;
    int level() const;
    double levelProgress() const;
    // Consecutive days with credits, ending today or, when today has none yet, yesterday.
    // Days are calendar days in `zone`.
    int dailyStreak(const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    void addCredits(const LibraryEntry& entry);
    // The same for an entry known by its summary and its transcript (only a finished
    // dictation's words count, so the transcript of any other entry is not looked at).
    void addCredits(const LibraryEntrySummary& entry, const QString& transcript);
    static bool countsWords(const LibraryEntrySummary& entry);
    // Adds credits earned elsewhere, as addCredits would have added them here: the larger
    // counts win, the date first credited stays.
    void merge(const VoiceProgress& earned);
    // Whether `merge` would change anything: most saves earn nothing new, and a merge into a
    // copy detaches all of that copy's credits before it finds out.
    bool gainsFrom(const VoiceProgress& earned) const;

    // Words as the ICU word break iterator finds them, counting only segments that hold a
    // letter, a mark or a number.
    static qint64 wordCount(const QString& text);

    static std::expected<VoiceProgress, QString> fromJson(const QByteArray& data);
    std::expected<QByteArray, QString> toJson() const;
};

} // namespace kestrelink
