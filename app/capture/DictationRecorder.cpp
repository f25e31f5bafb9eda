#include "app/capture/DictationRecorder.h"

#include "core/common/Logging.h"
#include "core/common/PrivateFolder.h"
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/PulseAudioCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <cmath>

namespace kestrelink {

using platform::AudioCaptureError;
using platform::AudioFileRecorder;
using platform::PulseAudioCapture;

namespace {

constexpr double kShortestTakeSeconds = 0.3;
constexpr qint64 kStaleAfterSeconds = 86'400;

DictationError dictationErrorFor(AudioCaptureError error)
{
    switch (error) {
    case AudioCaptureError::noSource:
        return DictationError::noMicrophone;
    case AudioCaptureError::accessDenied:
        return DictationError::microphonePermissionDenied;
    case AudioCaptureError::serverUnavailable:
    case AudioCaptureError::streamFailed:
        break;
    }
    return DictationError::recordingFailed;
}

// Opening the microphone waits on the sound server; it must not queue behind long work
// in the shared pool.
QThreadPool& startPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// Finishing a file writes its last fragment and waits for the disk. One worker keeps the
// files of one program in the order they were stopped.
QThreadPool& finishPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Closes the capture and finishes the file of `recorder`, which lives on the main thread and
// no longer reports to anyone, then lets it go there.
void finishOnWorker(AudioFileRecorder* recorder, QString deleteAfterwards, std::function<void()> finished)
{
    finishPool().start([recorder, deleteAfterwards, finished = std::move(finished)] {
        recorder->stop();
        if (!deleteAfterwards.isEmpty())
            QFile::remove(deleteAfterwards);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [recorder, finished] {
                recorder->deleteLater();
                if (finished)
                    finished();
            },
            Qt::QueuedConnection);
    });
}

} // namespace

// One start on its way: the microphone is opened and the file created off the main thread,
// because the sound server and the disk may take a while.
struct DictationRecorder::StartAttempt {
    std::unique_ptr<PulseAudioCapture> capture = std::make_unique<PulseAudioCapture>();
    platform::AudioCaptureOptions options;
    platform::AacFileWriter::Settings format;
    QString temporaryFolder;
    QString path;
    StartHandler done;
    // Set by the worker: the recording that began (living on the main thread), or why none.
    AudioFileRecorder* recorder = nullptr;
    std::optional<StartError> error;
};

QString DictationRecorder::StartError::description() const
{
    return dictationError ? errorDescription(*dictationError) : systemMessage;
}

DictationRecorder::DictationRecorder(QObject* parent) : DictationRecorder(Options{}, parent) {}

DictationRecorder::DictationRecorder(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_options.steadyClock)
        m_options.steadyClock = [] { return std::chrono::steady_clock::now(); };
    m_meterTimer.setTimerType(Qt::PreciseTimer);
    m_meterTimer.setInterval(m_options.meteringInterval);
    connect(&m_meterTimer, &QTimer::timeout, this, &DictationRecorder::meterTick);
}

// A recorder dropped while it records leaves its file as far as it got; owners that want
// the recording ended call stop() or cancel() first. Files already stopped are finished all
// the same.
DictationRecorder::~DictationRecorder() = default;

double DictationRecorder::recordedSeconds() const
{
    return m_recorder ? m_recorder->recordedSeconds() : 0.0;
}

QDateTime DictationRecorder::now() const
{
    return m_options.clock();
}

void DictationRecorder::start(const QString& path, StartHandler done)
{
    auto fail = [this, done](StartError error) {
        if (done)
            QMetaObject::invokeMethod(this, [done, error] { done(std::unexpected(error)); },
                                      Qt::QueuedConnection);
    };
    if (m_recorder || m_isStarting) {
        fail(StartError{DictationError::recordingFailed, {}});
        return;
    }
    m_isStarting = true;

    auto attempt = std::make_shared<StartAttempt>();
    attempt->options.source = m_options.source;
    attempt->options.sampleRate = m_options.format.sampleRate;
    attempt->options.channels = m_options.format.channels;
    attempt->options.streamName = QStringLiteral("Dictation");
    attempt->format = m_options.format;
    attempt->temporaryFolder = m_options.temporaryFolder.isEmpty() ? temporaryFolder() : m_options.temporaryFolder;
    attempt->path = path;
    attempt->done = std::move(done);
    QPointer<DictationRecorder> self(this);
    QThread* home = thread();
    startPool().start([attempt, self, home] {
        if (auto opened = attempt->capture->open(attempt->options); !opened) {
            qCWarning(Logger::ai()) << "Dictation microphone unavailable reason="
                                    << platform::errorDescription(opened.error());
            attempt->error = StartError{dictationErrorFor(opened.error()), {}};
        } else if (attempt->path.isEmpty()) {
            if (auto made = makeTemporaryRecordingURL(attempt->temporaryFolder))
                attempt->path = *made;
            else
                attempt->error = StartError{std::nullopt, made.error()};
        }
        if (!attempt->error) {
            auto* recorder = new AudioFileRecorder(std::move(attempt->capture), attempt->path, attempt->format);
            // Its reports belong where its owner lives.
            recorder->moveToThread(home);
            if (auto prepared = recorder->prepare(); !prepared) {
                delete recorder;
                attempt->error = StartError{std::nullopt, prepared.error()};
            } else if (!recorder->record()) {
                delete recorder;
                attempt->error = StartError{DictationError::recordingFailed, {}};
            } else {
                attempt->recorder = recorder;
            }
        }
        attempt->capture.reset();
        // The application object outlives every recorder, so it carries the answer home.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [attempt, self] {
                if (self) {
                    self->finishStart(attempt);
                } else if (attempt->recorder) {
                    // Its owner went away meanwhile: the file is kept as far as it got.
                    finishOnWorker(attempt->recorder, {}, {});
                }
            },
            Qt::QueuedConnection);
    });
}

void DictationRecorder::finishStart(const std::shared_ptr<StartAttempt>& attempt)
{
    m_isStarting = false;
    if (attempt->error) {
        if (attempt->done)
            attempt->done(std::unexpected(*attempt->error));
        return;
    }
    AudioFileRecorder* recorder = attempt->recorder;
    recorder->setParent(this);
    // Only a recording that ends by itself reports here: one that is stopped is handed to a
    // worker, and no longer heard, first.
    connect(recorder, &AudioFileRecorder::finished, this,
            [this, recorder](bool) { handleUnexpectedFinish(recorder); });
    connect(recorder, &AudioFileRecorder::encodeErrorOccurred, this,
            [this, recorder](const QString&) { handleUnexpectedFinish(recorder); });

    m_recorder = recorder;
    m_recordingPath = attempt->path;
    m_startedSteady = m_options.steadyClock();
    setRecordingState(true, now());
    publishInputLevel(0);
    startMetering();
    qCInfo(Logger::ai()) << "Dictation recording started";
    if (attempt->done)
        attempt->done({});
    // A stream that died before anyone listened has already said so to nobody.
    if (m_recorder == recorder && !recorder->isRecording())
        handleUnexpectedFinish(recorder);
}

void DictationRecorder::setRecordingState(bool recording, const QDateTime& startedAt)
{
    // The start time is set before the flag and cleared before it, so that an observer of
    // the flag always finds a start time while recording.
    const bool startChanged = m_startedAt != startedAt;
    m_startedAt = startedAt;
    if (startChanged)
        Q_EMIT startedAtChanged(m_startedAt);
    if (m_isRecording != recording) {
        m_isRecording = recording;
        Q_EMIT isRecordingChanged(m_isRecording);
    }
}

void DictationRecorder::startMetering()
{
    m_meterTimer.start();
}

void DictationRecorder::stopMetering()
{
    m_meterTimer.stop();
}

void DictationRecorder::meterTick()
{
    if (m_isRecording && m_recorder) {
        const auto powers = m_recorder->takePowers();
        publishInputLevel(levelFromPower(powers.average, powers.peak));
    } else {
        publishInputLevel(0);
    }
}

void DictationRecorder::dropRecorder(bool deleteFile)
{
    if (!m_recorder)
        return;
    AudioFileRecorder* recorder = m_recorder;
    m_recorder = nullptr;
    // From here on only the worker touches it; its own late reports change nothing.
    recorder->disconnect(this);
    recorder->setParent(nullptr);
    ++m_finishing;
    QPointer<DictationRecorder> self(this);
    finishOnWorker(recorder, deleteFile ? m_recordingPath : QString(), [self] {
        if (self)
            self->fileFinished();
    });
}

void DictationRecorder::fileFinished()
{
    if (--m_finishing > 0)
        return;
    for (auto& done : std::exchange(m_finishWaiters, {}))
        done();
}

void DictationRecorder::whenFinished(std::function<void()> done)
{
    if (m_finishing == 0) {
        done();
        return;
    }
    m_finishWaiters.push_back(std::move(done));
}

void DictationRecorder::waitUntilFinished()
{
    if (m_finishing == 0)
        return;
    finishPool().waitForDone();
    // Their hand-backs are queued; take them now, so that the waiters hear of it.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

std::optional<QString> DictationRecorder::stop()
{
    if (!m_isRecording || !m_recorder || m_recordingPath.isEmpty())
        return std::nullopt;
    const double duration =
        std::chrono::duration<double>(m_options.steadyClock() - m_startedSteady).count();
    const bool tooShort = duration < kShortestTakeSeconds;
    stopMetering();
    publishInputLevel(0);
    const QString path = m_recordingPath;
    dropRecorder(tooShort);
    m_recordingPath.clear();
    setRecordingState(false, QDateTime());
    qCInfo(Logger::ai(), "Dictation recording stopped duration=%f", duration);
    if (tooShort || !QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

void DictationRecorder::cancel()
{
    stopMetering();
    publishInputLevel(0);
    dropRecorder(true);
    m_recordingPath.clear();
    setRecordingState(false, QDateTime());
}

void DictationRecorder::handleUnexpectedFinish(AudioFileRecorder* reporter)
{
    if (!m_recorder || reporter != m_recorder.data())
        return;
    const QString path = m_recordingPath;
    stopMetering();
    publishInputLevel(0);
    // The recorder closed its file itself before it said so.
    m_recorder = nullptr;
    reporter->disconnect(this);
    reporter->deleteLater();
    m_recordingPath.clear();
    setRecordingState(false, QDateTime());
    const QString partial = !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
    qCCritical(Logger::ai()) << "Dictation recorder failed mid-capture";
    if (onRecordingFailure)
        onRecordingFailure(DictationError::recordingFailed, partial);
}

double DictationRecorder::levelFromPower(float averagePower, float peakPower)
{
    double a = 0;
    if (std::isfinite(averagePower) && averagePower > -42.0f) {
        if (averagePower >= -8.0f)
            a = 1;
        else
            a = std::pow(double((averagePower + 42.0f) / 34.0f), 1.6);
    }
    double p = 0;
    if (std::isfinite(peakPower) && peakPower > -48.0f) {
        if (peakPower >= -6.0f)
            p = 0.95;
        else
            p = 0.95 * std::pow(double((peakPower + 48.0f) / 42.0f), 1.6);
    }
    const double m = std::max(a, p);
    return m < 0.025 ? 0 : std::min(m, 1.0);
}

void DictationRecorder::publishInputLevel(double level)
{
    double x = level;
    if (!(x > 0))
        x = 0;
    else if (x > 1)
        x = 1;
    if (std::fabs(x - m_inputLevel) >= 0.005 || (x == 0 && m_inputLevel != 0)) {
        m_inputLevel = x;
        Q_EMIT inputLevelChanged(m_inputLevel);
    }
    if (onInputLevelChanged)
        onInputLevelChanged(x);
}

QString DictationRecorder::temporaryFolder()
{
    // Per user, never a fixed name in the shared /tmp: there another account could create
    // the folder first and read or swap the recordings in it.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QStringLiteral("KestrelinkDictation"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("kestrelink/KestrelinkDictation"));
}

std::expected<QString, QString> DictationRecorder::makeTemporaryRecordingURL(const QString& folder)
{
    if (const auto checked = PrivateFolder::createChecked(folder); !checked) {
        qCCritical(Logger::ai()) << "Dictation not recorded into the temporary folder:" << checked.error();
        return std::unexpected(checked.error());
    }
    const QString name = QStringLiteral("dictation-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
    return QDir(folder).filePath(name);
}

void DictationRecorder::removeStaleRecordings()
{
    removeStaleRecordings(temporaryFolder(), QDateTime::currentDateTime());
}

void DictationRecorder::removeStaleRecordingsInBackground()
{
    QThreadPool::globalInstance()->start([] { removeStaleRecordings(); });
}

void DictationRecorder::removeStaleRecordings(const QString& folder, const QDateTime& now)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(QLatin1String("dictation-"))
            || entry.suffix() != QLatin1String("m4a"))
            continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid() || modified.secsTo(now) >= kStaleAfterSeconds)
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace kestrelink
