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

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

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

// One start on its way: both captures are opened, the files made and the audio started off
// the main thread, since the sound server and the disk may take their time.
struct PulseMeetingRecorder::StartAttempt {
    QString folder;
    bool systemAudio = false;
    // The recording's generation: a stop that comes first makes it stale.
    quint64 generation = 0;
    std::unique_ptr<AudioCapture> microphone;
    std::unique_ptr<AudioCapture> system;
    AudioCaptureOptions microphoneOptions;
    AudioCaptureOptions systemOptions;
    AacFileWriter::Settings microphoneFormat;
    MeetingAudioSink::Options systemAudioOptions;
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Where the recorder's reports belong.
    QThread* home = nullptr;
    StartHandler done;

    // Set by the worker: the running microphone recording (living on `home`), the system
    // audio's file, or why the start failed, everything closed again.
    AudioFileRecorder* recorder = nullptr;
    std::shared_ptr<MeetingAudioSink> sink;
    std::optional<std::chrono::steady_clock::time_point> origin;
    std::optional<QString> failure;
};
// The captures and files of one recording on their way to being closed.
struct PulseMeetingRecorder::Closing {
    AudioFileRecorder* microphone = nullptr;
    std::unique_ptr<AudioCapture> system;
    std::shared_ptr<MeetingAudioSink> sink;

    std::mutex mutex;
    std::condition_variable finished;
    bool closed = false;
    // Set by `close`: the files the recording holds.
    QStringList files;

    // The capture before the sink, so that no buffer reaches a closed file.
    void close()
    {
        QStringList made;
        if (microphone) {
            microphone->stop();
            delete microphone;
            microphone = nullptr;
            // Made before the recording began.
            made << MeetingRecordingRules::microphoneFileName;
        }
        if (system) {
            system->close();
            system.reset();
        }
        if (sink) {
            sink->close();
            // Made with the first buffer of system audio: a recording stopped before one
            // arrived has no such file.
            if (sink->madeFile())
                made << MeetingRecordingRules::systemAudioFileName;
            sink.reset();
        }
        {
            const std::lock_guard lock(mutex);
            files = made;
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
    if (!m_options.clock)
        m_options.clock = [] { return std::chrono::steady_clock::now(); };
    m_options.systemAudio.clock = m_options.clock;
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
    attempt->generation = ++m_generation;
    attempt->done = std::move(done);
    attempt->home = thread();
    attempt->clock = m_options.clock;
    attempt->microphoneFormat = m_options.microphoneFormat;
    attempt->systemAudioOptions = m_options.systemAudio;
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
        runStart(*attempt, self);
        // The application object outlives every recorder, so it carries the answer home.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [attempt, self] {
                if (self)
                    self->finishStart(attempt);
                else
                    closeAbandoned(attempt);
            },
            Qt::QueuedConnection);
    });
}

void PulseMeetingRecorder::runStart(StartAttempt& attempt, const QPointer<PulseMeetingRecorder>& self)
{
    if (auto opened = attempt.microphone->open(attempt.microphoneOptions); !opened) {
        attempt.failure = microphoneOpenFailure(opened.error());
        return;
    }
    if (attempt.system) {
        if (auto opened = attempt.system->open(attempt.systemOptions); !opened) {
            attempt.failure = systemAudioFailure(opened.error());
            attempt.microphone->close();
            return;
        }
    }

    const QDir folder(attempt.folder);
    const quint64 generation = attempt.generation;
    if (attempt.system) {
        attempt.sink = std::make_shared<MeetingAudioSink>(
            folder.filePath(MeetingRecordingRules::systemAudioFileName), attempt.systemAudioOptions);
        attempt.sink->setOnFailure([self, generation](const QString& message) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, message] {
                    if (self)
                        self->systemAudioFailed(generation, message);
                },
                Qt::QueuedConnection);
        });
    }
    // Made here and handed home once it records: until then nothing else knows it, and a
    // failure ends it on the thread it belongs to.
    auto recorder = std::make_unique<AudioFileRecorder>(
        std::move(attempt.microphone), folder.filePath(MeetingRecordingRules::microphoneFileName),
        attempt.microphoneFormat);
    const auto closeSystem = [&attempt] {
        if (attempt.system) {
            attempt.system->close();
            attempt.system.reset();
        }
        if (attempt.sink) {
            attempt.sink->close();
            attempt.sink.reset();
        }
    };
    if (auto prepared = recorder->prepare(); !prepared) {
        attempt.failure = prepared.error();
        recorder.reset();
        closeSystem();
        return;
    }
    // Frame 0 of both files is this moment: each buffer goes where the moment it was
    // captured lies, and whatever either capture does not deliver, at its start or after a
    // resume, becomes silence in its file.
    const auto origin = attempt.clock();
    attempt.origin = origin;
    recorder->placeByTime(origin, attempt.clock);
    if (attempt.sink)
        attempt.sink->markOrigin(origin);
    if (!recorder->record()) {
        attempt.failure = microphoneDidNotStart;
        recorder.reset();
        closeSystem();
        return;
    }
    if (attempt.system) {
        std::shared_ptr<MeetingAudioSink> sink = attempt.sink;
        attempt.system->setHandlers(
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
        if (!attempt.system->start()) {
            attempt.failure = systemAudioStreamFailed;
            recorder->stop();
            recorder.reset();
            closeSystem();
            return;
        }
    }
    // Its reports, those already on their way included, go where its owner lives.
    recorder->moveToThread(attempt.home);
    attempt.recorder = recorder.release();
}

void PulseMeetingRecorder::closeAbandoned(const std::shared_ptr<StartAttempt>& attempt)
{
    auto closing = std::make_shared<Closing>();
    if (attempt->recorder) {
        closing->microphone = std::exchange(attempt->recorder, nullptr);
        closing->microphone->moveToThread(closingContext().thread());
    }
    closing->system = std::move(attempt->system);
    closing->sink = std::move(attempt->sink);
    QMetaObject::invokeMethod(&closingContext(), [closing] { closing->close(); }, Qt::QueuedConnection);
}

void PulseMeetingRecorder::finishStart(const std::shared_ptr<StartAttempt>& attempt)
{
    m_starting = false;
    auto fail = [attempt](const QString& message) {
        qCWarning(meetingLog()) << "Meeting recording did not start:" << message;
        if (attempt->done)
            attempt->done(std::unexpected(MeetingFailure{message}));
    };
    if (attempt->failure) {
        fail(*attempt->failure);
        return;
    }
    // Stopped while it started: what began is closed again.
    if (attempt->generation != m_generation) {
        closeAbandoned(attempt);
        fail(microphoneDidNotStart);
        return;
    }

    AudioFileRecorder* microphone = std::exchange(attempt->recorder, nullptr);
    microphone->setParent(this);
    connect(microphone, &AudioFileRecorder::finished, this, [this, microphone](bool successfully) {
        if (!successfully)
            microphoneEnded(microphone, microphoneStopped);
    });
    connect(microphone, &AudioFileRecorder::encodeErrorOccurred, this,
            [this, microphone](const QString& message) {
                microphoneEnded(microphone, message.isEmpty() ? microphoneFailed : message);
            });
    m_microphone = microphone;
    m_sink = std::move(attempt->sink);
    m_systemCapture = std::move(attempt->system);
    m_origin = attempt->origin;
    // A stream that died before anyone listened has already said so to nobody.
    if (!m_microphone->isRecording()) {
        stop({});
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
    // Each track goes on from the server's fresh account of its stream: the count of frames
    // may not have held across the pause.
    if (m_systemCapture)
        m_systemCapture->retime();
    return {};
}

void PulseMeetingRecorder::stop(StopHandler done)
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
                        done(closing->files);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

QStringList PulseMeetingRecorder::stopNow()
{
    const std::shared_ptr<Closing> current = takeCaptures();
    current->close();
    QStringList files = current->files;
    // Nothing was running: the recording is the one a stop under way is closing.
    for (const std::shared_ptr<Closing>& closing : std::exchange(m_closings, {})) {
        closing->waitUntilClosed();
        if (current->files.isEmpty()) {
            const std::lock_guard lock(closing->mutex);
            files = closing->files;
        }
    }
    return files;
}

std::chrono::steady_clock::duration PulseMeetingRecorder::sinceStart() const
{
    if (!m_microphone || !m_origin)
        return {};
    return std::max(std::chrono::steady_clock::duration{}, m_options.clock() - *m_origin);
}

std::shared_ptr<PulseMeetingRecorder::Closing> PulseMeetingRecorder::takeCaptures()
{
    ++m_generation;
    m_origin.reset();
    auto closing = std::make_shared<Closing>();
    if (m_microphone) {
        closing->microphone = m_microphone;
        m_microphone = nullptr;
        // Its own end is no failure.
        closing->microphone->disconnect(this);
        // The microphone track ends now, as the system track does.
        closing->microphone->pause();
    }
    // The system track ends now; the file is filled up to this moment when it is closed.
    if (m_sink)
        m_sink->setPaused(true);
    closing->system = std::move(m_systemCapture);
    closing->sink = std::move(m_sink);
    return closing;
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
