/*
 * Holds the time count of a recording and the rules for starting and recognising one, apart from
 * the capture itself. RecordedTime is given the time by its caller, which must pass readings of
 * the same steady clock throughout.
 */
#include "core/meetings/MeetingRecordingRules.h"

#include "core/common/PlatformTexts.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kestrelink {

void RecordedTime::begin(Clock::time_point now)
{
    m_elapsed = 0;
    m_resumedAt = now;
}

// Begun at 0 s, paused at 60 and resumed at 90, the count at 100 is 60 + 10 = 70 s. A second pause
// adds nothing, as no stretch is running.
void RecordedTime::pause(Clock::time_point now)
{
    if (m_resumedAt)
        m_elapsed += std::chrono::duration<double>(now - *m_resumedAt).count();
    m_resumedAt.reset();
}

// Call only after a pause: resuming a running stretch restarts it and loses its uncounted time.
void RecordedTime::resume(Clock::time_point now)
{
    m_resumedAt = now;
}

void RecordedTime::end()
{
    m_resumedAt.reset();
}

double RecordedTime::seconds(Clock::time_point now) const
{
    const double running = m_resumedAt ? std::chrono::duration<double>(now - *m_resumedAt).count() : 0;
    // A `now` earlier than the resume adds zero and does not shorten the total.
    return m_elapsed + std::max(running, 0.0);
}

namespace MeetingRecordingRules {

LibraryEntry newMeetingEntry(const QUuid& id, double date, bool systemAudio,
                             const std::optional<DetectedMeeting>& link)
{
    LibraryEntry entry;
    entry.id = id;
    entry.kind = LibraryEntry::Kind::meeting;
    entry.title = untitledRecording;
    entry.date = date;
    entry.duration = 0;
    entry.status = LibraryEntry::Status::recording;
    entry.audioFiles = systemAudio ? QStringList{microphoneFileName, systemAudioFileName}
                                   : QStringList{microphoneFileName};
    entry.completedChunks = 0;
    if (link) {
        entry.meetingContext = link->title;
        entry.sourceApp = link->appName;
    }
    return entry;
}

QString startFailureMessage(const QString& description)
{
    if (QLocale().toLower(description).contains(QLatin1String("declined")))
        return PlatformTexts::systemAudioAccessDenied();
    return description;
}

std::chrono::milliseconds recognitionWatchdog(double audioSeconds, std::chrono::milliseconds minimum)
{
    // Catches NaN and infinity too, which could not be rounded to milliseconds below.
    if (!std::isfinite(audioSeconds) || audioSeconds <= 0)
        return minimum;
    // Beyond a day of audio the figure means nothing; it only has to stay a valid duration.
    const double twice = std::min(audioSeconds, 86'400.0) * 2.0;
    // With a minimum of 60 s, 90 s of audio gets 180 s and 10 s gets the minimum.
    return std::max(minimum, std::chrono::milliseconds(std::llround(twice * 1000.0)));
}

} // namespace MeetingRecordingRules

} // namespace kestrelink
