/*
 * Turns one speech recognition of an audio file into a single outcome for the caller. The platform
 * recognizer is wrapped so that its errors arrive as MeetingFailure values. A shared holder then
 * starts the recognizer first and the watchdog second, and both report through finish. Whichever
 * gets there first takes the stored continuation, which is also the mark that no outcome has been
 * delivered yet.
 */
#include "app/meetings/LocalMeetingRecognition.h"

#include "core/meetings/MeetingLog.h"
#include "platform/speech/OnDeviceFileRecognizer.h"

#include <QCoreApplication>
#include <QLocale>

namespace kestrelink {

namespace {

class OnDeviceSpeechRecognizer final : public LocalSpeechRecognizer {
public:
    explicit OnDeviceSpeechRecognizer(const QLocale& locale)
        : m_recognizer(platform::OnDeviceFileRecognizer::Options{{}, locale})
    {
    }

    void recognize(const QString& audioFile, std::function<void(const Result&)> done) override
    {
        m_recognizer.recognize(audioFile, [done](const platform::OnDeviceFileRecognizer::Result& result) {
            if (result) {
                done(*result);
                return;
            }
            // Only a missing recognizer and a cancellation get failures of their own; unreadable
            // audio and a failed recognizer leave the switch and carry the platform's description.
            switch (result.error()) {
            case platform::OnDeviceRecognitionError::unavailable:
                done(std::unexpected(MeetingFailure{LocalMeetingRecognition::unavailable}));
                return;
            case platform::OnDeviceRecognitionError::cancelled:
                done(std::unexpected(MeetingFailure::cancellation()));
                return;
            case platform::OnDeviceRecognitionError::unreadableAudio:
            case platform::OnDeviceRecognitionError::recognizerFailed:
                break;
            }
            done(std::unexpected(MeetingFailure{platform::errorDescription(result.error())}));
        });
    }
    // Its handlers are not called any more once cancelled.
    void cancel() override { m_recognizer.cancel(); }

private:
    platform::OnDeviceFileRecognizer m_recognizer;
};

} // namespace

std::unique_ptr<LocalSpeechRecognizer> makeOnDeviceSpeechRecognizer(const QLocale& locale)
{
    return std::make_unique<OnDeviceSpeechRecognizer>(locale);
}

void LocalMeetingRecognition::start(std::unique_ptr<LocalSpeechRecognizer> recognizer, const QString& audioFile,
                                    std::chrono::milliseconds watchdog, Scheduler& scheduler,
                                    std::function<void(const Result&)> done)
{
    auto holder = std::make_shared<LocalMeetingRecognition>();
    // Must be set before recognize is called, because finish drops an outcome when there is no
    // continuation.
    holder->m_continuation = std::move(done);
    holder->m_task = std::move(recognizer);
    // The recognizer's handler and the watchdog keep the holder until an outcome ends both.
    holder->m_task->recognize(audioFile, [holder](const Result& result) { holder->finish(result); });
    // With a 65,000 ms watchdog and a result after 10,000 ms, the result empties the continuation,
    // so a timeout that still ran would deliver nothing.
    holder->m_watchdog = scheduler.callAfter(watchdog, [holder] {
        qCWarning(meetingLog()) << "On-device meeting recognition timed out";
        holder->finish(std::unexpected(MeetingFailure{timedOut}));
    });
}

void LocalMeetingRecognition::finish(const Result& outcome)
{
    if (!m_continuation)
        return;
    auto continuation = std::move(m_continuation);
    // A moved-from std::function may still test as set, so it is cleared explicitly for the check
    // above to stop a second outcome.
    m_continuation = nullptr;
    if (m_task)
        m_task->cancel();
    // The recognizer and the watchdog (whose handle lets go of its hold on this object) are
    // freed once the call that brought this outcome, one of theirs, has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task = std::shared_ptr<LocalSpeechRecognizer>(std::move(m_task)),
         watchdog = std::shared_ptr<ScheduledCall>(std::move(m_watchdog))] {},
        Qt::QueuedConnection);
    // Runs last, from a local copy, when the members are already emptied: a call back into finish
    // from here returns at once.
    continuation(outcome);
}

} // namespace kestrelink
