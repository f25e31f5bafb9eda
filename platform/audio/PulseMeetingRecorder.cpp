#include "platform/audio/PulseMeetingRecorder.h"

#include "core/meetings/MeetingLog.h"
#include "core/common/PlatformTexts.h"
#include "core/meetings/MeetingRecordingRules.h"
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/DefaultOutputCapture.h"
#include "platform/audio/PulseAudioCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace kestrelink::platform {

namespace {

// Opening a capture waits on the sound server; it must not queue behind long work in the
// shared pool.
QThreadPool& openPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// Finishing the files of a stopped recording waits for the disk: it happens here, one stop
// after the other, never on the main thread. The thread runs for the rest of the program.
QObject& closingContext()
{
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("Meeting files"));
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return *context;
}

QString microphoneOpenFailure(AudioCaptureError error)
{
    switch (error) {
    case AudioCaptureError::noSource:
        return PlatformTexts::noMicrophone();
    case AudioCaptureError::accessDenied:
        return PlatformTexts::meetingMicrophoneDenied();
    case AudioCaptureError::serverUnavailable:
    case AudioCaptureError::streamFailed:
        break;
    }
    return MeetingRecorder::microphoneDidNotStart;
}

QString systemAudioFailure(AudioCaptureError error)
{
    switch (error) {
    case AudioCaptureError::noSource:
        return PlatformTexts::systemAudioNoOutput();
    case AudioCaptureError::accessDenied:
        return PulseMeetingRecorder::systemAudioDeclined;
    case AudioCaptureError::serverUnavailable:
        return errorDescription(error);
    case AudioCaptureError::streamFailed:
        break;
    }
    return PulseMeetingRecorder::systemAudioStreamFailed;
}

} // namespace

// One start on its way: both captures are opened off the main thread.
struct PulseMeetingRecorder::StartAttempt {
    QString folder;
    bool systemAudio = false;
    std::unique_ptr<AudioCapture> microphone;
    std::unique_ptr<AudioCapture> system;
    AudioCaptureOptions microphoneOptions;
    AudioCaptureOptions systemOptions;
    std::expected<void, AudioCaptureError> microphoneOpened;
    std::expected<void, AudioCaptureError> systemOpened;
    StartHandler done;
};

// The captures and files of one recording on their way to being closed.
struct PulseMeetingRecorder::Closing {
    AudioFileRecorder* microphone = nullptr;
    std::unique_ptr<AudioCapture> system;
    std::shared_ptr<MeetingAudioSink> sink;

    std::mutex mutex;
    std::condition_variable finished;
    bool closed = false;

    // The capture before the sink, so that no buffer reaches a closed file.
    void close()
    {
        if (microphone) {
            microphone->stop();
            delete microphone;
            microphone = nullptr;
        }
        if (system) {
            system->close();
            system.reset();
        }
        if (sink) {
            sink->close();
            sink.reset();
        }
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        finished.notify_all();
    }
    void waitUntilClosed()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return closed; });
    }
};

PulseMeetingRecorder::PulseMeetingRecorder(QObject* parent) : PulseMeetingRecorder(Options{}, parent) {}

PulseMeetingRecorder::PulseMeetingRecorder(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    if (!m_options.makeCapture)
        m_options.makeCapture = [] { return std::make_unique<PulseAudioCapture>(); };
}

PulseMeetingRecorder::~PulseMeetingRecorder()
{
    stopNow();
}

void PulseMeetingRecorder::start(const QString& folder, bool systemAudio, StartHandler done)
{
    if (m_starting || m_microphone) {
        if (done)
            QMetaObject::invokeMethod(
                this, [done] { done(std::unexpected(MeetingFailure{microphoneDidNotStart})); },
                Qt::QueuedConnection);
        return;
    }
    m_starting = true;
    auto attempt = std::make_shared<StartAttempt>();
    attempt->folder = folder;
    attempt->systemAudio = systemAudio;
    attempt->done = std::move(done);
    attempt->microphone = m_options.makeCapture();
    attempt->microphoneOptions.source = m_options.microphoneSource;
    attempt->microphoneOptions.sampleRate = m_options.microphoneFormat.sampleRate;
    attempt->microphoneOptions.channels = m_options.microphoneFormat.channels;
    attempt->microphoneOptions.streamName = QStringLiteral("Meeting microphone");
    if (systemAudio) {
        attempt->system = m_options.systemAudioSource == defaultMonitor
            ? std::make_unique<DefaultOutputCapture>(m_options.makeCapture)
            : m_options.makeCapture();
        attempt->systemOptions.source = m_options.systemAudioSource;
        attempt->systemOptions.sampleRate = m_options.systemAudio.sampleRate;
        attempt->systemOptions.channels = 1;
        // Larger deliveries: nobody watches this stream's level.
        attempt->systemOptions.fragment = std::chrono::milliseconds(100);
        attempt->systemOptions.streamName = QStringLiteral("Meeting system audio");
    }
    QPointer<PulseMeetingRecorder> self(this);
    openPool().start([attempt, self] {
        attempt->microphoneOpened = attempt->microphone->open(attempt->microphoneOptions);
        if (attempt->system)
            attempt->systemOpened = attempt->system->open(attempt->systemOptions);
        // The application object outlives every recorder, so it carries the answer home.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [attempt, self] {
                if (self)
                    self->finishStart(attempt);
            },
            Qt::QueuedConnection);
    });
}

void PulseMeetingRecorder::finishStart(const std::shared_ptr<StartAttempt>& attempt)
{
    m_starting = false;
    ++m_generation;
    const quint64 generation = m_generation;
    auto fail = [this, attempt](const QString& message) {
        qCWarning(meetingLog()) << "Meeting recording did not start:" << message;
        stop({});
        if (attempt->done)
            attempt->done(std::unexpected(MeetingFailure{message}));
    };
    if (!attempt->microphoneOpened) {
        fail(microphoneOpenFailure(attempt->microphoneOpened.error()));
        return;
    }
    if (attempt->systemAudio && !attempt->systemOpened) {
        fail(systemAudioFailure(attempt->systemOpened.error()));
        return;
    }

    const QDir folder(attempt->folder);
    if (attempt->systemAudio) {
        m_sink = std::make_shared<MeetingAudioSink>(folder.filePath(MeetingRecordingRules::systemAudioFileName),
                                                    m_options.systemAudio);
        QPointer<PulseMeetingRecorder> self(this);
        m_sink->setOnFailure([self, generation](const QString& message) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, message] {
                    if (self)
                        self->systemAudioFailed(generation, message);
                },
                Qt::QueuedConnection);
        });
    }

    auto* microphone = new AudioFileRecorder(std::move(attempt->microphone),
                                             folder.filePath(MeetingRecordingRules::microphoneFileName),
                                             m_options.microphoneFormat, this);
    if (auto prepared = microphone->prepare(); !prepared) {
        delete microphone;
        fail(prepared.error());
        return;
    }
    connect(microphone, &AudioFileRecorder::finished, this, [this, microphone](bool successfully) {
        if (!successfully)
            microphoneEnded(microphone, microphoneStopped);
    });
    connect(microphone, &AudioFileRecorder::encodeErrorOccurred, this,
            [this, microphone](const QString& message) {
                microphoneEnded(microphone, message.isEmpty() ? microphoneFailed : message);
            });
    if (!microphone->record()) {
        delete microphone;
        fail(microphoneDidNotStart);
        return;
    }
    m_microphone = microphone;
    // The system audio's frame 0 is the moment the microphone began.
    if (m_sink)
        m_sink->markOrigin();

    if (attempt->system) {
        std::shared_ptr<MeetingAudioSink> sink = m_sink;
        QPointer<PulseMeetingRecorder> self(this);
        attempt->system->setHandlers(
            [sink](const AudioCaptureBuffer& buffer) { sink->append(buffer); },
            [self, generation](AudioCaptureError error) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, generation, error] {
                        if (self)
                            self->systemAudioFailed(generation, systemAudioFailure(error));
                    },
                    Qt::QueuedConnection);
            });
        m_systemCapture = std::move(attempt->system);
        if (!m_systemCapture->start()) {
            fail(systemAudioStreamFailed);
            return;
        }
    }
    if (!m_microphone || !m_microphone->isRecording()) {
        fail(microphoneStopped);
        return;
    }
    qCInfo(meetingLog(), "Meeting capture running systemAudio=%d", int(attempt->systemAudio));
    if (attempt->done)
        attempt->done({});
}

void PulseMeetingRecorder::pause()
{
    if (m_microphone)
        m_microphone->pause();
    if (m_sink)
        m_sink->setPaused(true);
}

MeetingRecorder::StartResult PulseMeetingRecorder::resume()
{
    if (!m_microphone || !m_microphone->resume())
        return std::unexpected(MeetingFailure{microphoneCannotResume});
    if (m_sink)
        m_sink->setPaused(false);
    return {};
}

void PulseMeetingRecorder::stop(std::function<void()> done)
{
    std::shared_ptr<Closing> closing = takeCaptures();
    if (closing->microphone) {
        // Its reports, those already on their way included, now arrive where it is closed.
        closing->microphone->setParent(nullptr);
        closing->microphone->moveToThread(closingContext().thread());
    }
    m_closings.push_back(closing);
    QPointer<PulseMeetingRecorder> self(this);
    QMetaObject::invokeMethod(
        &closingContext(),
        [closing, self, done = std::move(done)] {
            closing->close();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [closing, self, done] {
                    if (!self)
                        return;
                    std::erase(self->m_closings, closing);
                    if (done)
                        done();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void PulseMeetingRecorder::stopNow()
{
    closeAll();
    for (const std::shared_ptr<Closing>& closing : std::exchange(m_closings, {}))
        closing->waitUntilClosed();
}

std::shared_ptr<PulseMeetingRecorder::Closing> PulseMeetingRecorder::takeCaptures()
{
    ++m_generation;
    auto closing = std::make_shared<Closing>();
    if (m_microphone) {
        closing->microphone = m_microphone;
        m_microphone = nullptr;
        // Its own end is no failure.
        closing->microphone->disconnect(this);
    }
    // The system track ends now; the file is filled up to this moment when it is closed.
    if (m_sink)
        m_sink->setPaused(true);
    closing->system = std::move(m_systemCapture);
    closing->sink = std::move(m_sink);
    return closing;
}

void PulseMeetingRecorder::closeAll()
{
    takeCaptures()->close();
}

void PulseMeetingRecorder::microphoneEnded(AudioFileRecorder* reporter, const QString& message)
{
    // Reports of a microphone recorder that is no longer the current one are stale.
    if (!m_microphone || reporter != m_microphone.data())
        return;
    qCWarning(meetingLog()) << "Meeting microphone failed:" << message;
    reportFailure(MeetingFailure{message});
}

void PulseMeetingRecorder::systemAudioFailed(quint64 generation, const QString& message)
{
    if (generation != m_generation || !m_sink)
        return;
    qCWarning(meetingLog()) << "Meeting system audio failed:" << message;
    reportFailure(MeetingFailure{message});
}

} // namespace kestrelink::platform
