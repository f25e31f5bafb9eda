#pragma once

#include "core/common/Scheduler.h"
#include "core/meetings/MeetingFailure.h"

#include <QLocale>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace kestrelink {

// One recognition of an audio file by the speech recognizer on this computer.
class LocalSpeechRecognizer {
public:
    using Result = std::expected<QString, MeetingFailure>;
    virtual ~LocalSpeechRecognizer() = default;
    // `done` runs at most once, on the main thread, and never after `cancel`.
    virtual void recognize(const QString& audioFile, std::function<void(const Result&)> done) = 0;
    virtual void cancel() = 0;
};

// Over the installed speech model of `locale`, the user's language by default.
std::unique_ptr<LocalSpeechRecognizer> makeOnDeviceSpeechRecognizer(const QLocale& locale = QLocale());

// Bridges one recognition to one outcome, guarded by a watchdog: the first of a result, an
// error and the watchdog wins, and ends the recognition. Main thread only.
class LocalMeetingRecognition : public std::enable_shared_from_this<LocalMeetingRecognition> {
public:
    using Result = LocalSpeechRecognizer::Result;

    static inline const QString timedOut =
        QStringLiteral("Speech recognition timed out. The saved audio can be retried.");
    static inline const QString unavailable = QStringLiteral(
        "On-device speech recognition is unavailable for your system language. Choose another "
        "dictation model in Settings.");
    // The watchdog of a short file; a long one gets twice its length.
    static constexpr std::chrono::milliseconds minimumWatchdog{65'000};

    // Starts recognizing `audioFile`; `done` runs once, on the main thread.
    static void start(std::unique_ptr<LocalSpeechRecognizer> recognizer, const QString& audioFile,
                      std::chrono::milliseconds watchdog, Scheduler& scheduler,
                      std::function<void(const Result&)> done);

    // Delivers the first outcome; later calls do nothing.
    void finish(const Result& outcome);

private:
    std::unique_ptr<LocalSpeechRecognizer> m_task;
    std::function<void(const Result&)> m_continuation;
    std::unique_ptr<ScheduledCall> m_watchdog;
};

} // namespace kestrelink
