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

} // namespace

// One start on its way: the capture is opened off the main thread, because asking the
// sound server for the microphone may take a while.
struct DictationRecorder::StartAttempt {
    std::unique_ptr<PulseAudioCapture> capture = std::make_unique<PulseAudioCapture>();
    platform::AudioCaptureOptions options;
    std::expected<void, AudioCaptureError> opened;
    QString path;
    StartHandler done;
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
    m_meterTimer.setTimerType(Qt::PreciseTimer);
    m_meterTimer.setInterval(m_options.meteringInterval);
    connect(&m_meterTimer, &QTimer::timeout, this, &DictationRecorder::meterTick);
}

// A recorder dropped while it records leaves its file as far as it got; owners that want
// the recording ended call stop() or cancel() first.
DictationRecorder::~DictationRecorder() = default;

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
    attempt->path = path;
    attempt->done = std::move(done);
    QPointer<DictationRecorder> self(this);
    startPool().start([attempt, self] {
        attempt->opened = attempt->capture->open(attempt->options);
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

void DictationRecorder::finishStart(const std::shared_ptr<StartAttempt>& attempt)
{
    auto fail = [this, attempt](StartError error) {
        m_isStarting = false;
        attempt->capture.reset();
        if (attempt->done)
            attempt->done(std::unexpected(error));
    };
    if (!attempt->opened) {
        qCWarning(Logger::ai()) << "Dictation microphone unavailable reason="
                                << platform::errorDescription(attempt->opened.error());
        fail(StartError{dictationErrorFor(attempt->opened.error()), {}});
        return;
    }

    QString path = attempt->path;
    if (path.isEmpty()) {
        const QString folder = m_options.temporaryFolder.isEmpty() ? temporaryFolder()
                                                                   : m_options.temporaryFolder;
        auto made = makeTemporaryRecordingURL(folder);
        if (!made) {
            fail(StartError{std::nullopt, made.error()});
            return;
        }
        path = *made;
    }

    auto* recorder = new AudioFileRecorder(std::move(attempt->capture), path, m_options.format, this);
    if (auto prepared = recorder->prepare(); !prepared) {
        delete recorder;
        fail(StartError{std::nullopt, prepared.error()});
        return;
    }
    connect(recorder, &AudioFileRecorder::finished, this,
            [this, recorder](bool) { handleFinishReport(recorder); });
    connect(recorder, &AudioFileRecorder::encodeErrorOccurred, this,
            [this, recorder](const QString&) { handleUnexpectedFinish(recorder); });
    if (!recorder->record()) {
        delete recorder;
        fail(StartError{DictationError::recordingFailed, {}});
        return;
    }

    m_recorder = recorder;
    m_recordingPath = path;
    setRecordingState(true, now());
    m_isFinishingIntentionally = false;
    publishInputLevel(0);
    startMetering();
    qCInfo(Logger::ai()) << "Dictation recording started";
    m_isStarting = false;
    if (attempt->done)
        attempt->done({});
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

void DictationRecorder::dropRecorder()
{
    if (!m_recorder)
        return;
    AudioFileRecorder* recorder = m_recorder;
    m_recorder = nullptr;
    recorder->stop();
    // Deleted only after its finish report has been delivered.
    recorder->deleteLater();
}

std::optional<QString> DictationRecorder::stop()
{
    if (!m_isRecording || !m_recorder || m_recordingPath.isEmpty())
        return std::nullopt;
    const double duration = m_startedAt.isValid() ? double(m_startedAt.msecsTo(now())) / 1000.0 : 0;
    m_isFinishingIntentionally = true;
    stopMetering();
    publishInputLevel(0);
    dropRecorder();
    const QString path = m_recordingPath;
    m_recordingPath.clear();
    setRecordingState(false, QDateTime());
    qCInfo(Logger::ai(), "Dictation recording stopped duration=%f", duration);
    if (duration < kShortestTakeSeconds) {
        QFile::remove(path);
        return std::nullopt;
    }
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

void DictationRecorder::cancel()
{
    const QString path = m_recordingPath;
    m_isFinishingIntentionally = true;
    stopMetering();
    publishInputLevel(0);
    dropRecorder();
    m_recordingPath.clear();
    setRecordingState(false, QDateTime());
    if (!path.isEmpty())
        QFile::remove(path);
}

void DictationRecorder::handleFinishReport(AudioFileRecorder* reporter)
{
    if (m_isFinishingIntentionally) {
        m_isFinishingIntentionally = false;
        return;
    }
    handleUnexpectedFinish(reporter);
}

void DictationRecorder::handleUnexpectedFinish(AudioFileRecorder* reporter)
{
    if (!m_recorder || reporter != m_recorder.data())
        return;
    const QString path = m_recordingPath;
    m_isFinishingIntentionally = true;
    stopMetering();
    publishInputLevel(0);
    dropRecorder();
    m_recordingPath.clear();
    setRecordingState(false, QDateTime());
    m_isFinishingIntentionally = false;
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
