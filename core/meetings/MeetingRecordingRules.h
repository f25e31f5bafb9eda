#pragma once

#include "core/library/LibraryEntry.h"
#include "core/meetings/MeetingDetectionProbes.h"

#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

namespace kestrelink {

// The time a meeting recording has run, pauses left out: the finished stretches plus the
// running one. Measured on a monotonic clock, so that a clock set back or forward during a
// meeting does not change its length.
class RecordedTime {
public:
    using Clock = std::chrono::steady_clock;

    void begin(Clock::time_point now);
    void pause(Clock::time_point now);
    void resume(Clock::time_point now);
    // The recording is over: the running stretch ends uncounted (its time was read before
    // the capture stopped) and the finished ones stay until the next begin.
    void end();

    double seconds(Clock::time_point now) const;
    // The finished stretches alone.
    double elapsed() const { return m_elapsed; }
    const std::optional<Clock::time_point>& resumedAt() const { return m_resumedAt; }

private:
    double m_elapsed = 0;
    std::optional<Clock::time_point> m_resumedAt;
};

namespace MeetingRecordingRules {

inline const QString untitledRecording = QStringLiteral("Untitled recording");
inline const QString microphoneFileName = QStringLiteral("microphone.m4a");
inline const QString systemAudioFileName = QStringLiteral("system.caf");
inline const QString finishDictationFirst = QStringLiteral("Finish your dictation before starting a meeting.");
inline const QString interruptedPrefix = QStringLiteral("Recording interrupted: ");

// The library entry a new meeting recording is saved as before its capture starts.
LibraryEntry newMeetingEntry(const QUuid& id, double date, bool systemAudio,
                             const std::optional<DetectedMeeting>& link);

// What the user reads when a recording could not start: a refusal to record system audio
// gets its own advice, every other failure is shown as it stands.
QString startFailureMessage(const QString& description);

// How long an on-device recognition of `audioSeconds` may take before it is given up: the
// larger of `minimum` and twice the audio's length (a loaded computer needs about half).
std::chrono::milliseconds recognitionWatchdog(double audioSeconds, std::chrono::milliseconds minimum);

} // namespace MeetingRecordingRules

} // namespace kestrelink
