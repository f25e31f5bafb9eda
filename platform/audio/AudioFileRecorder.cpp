#include "platform/audio/AudioFileRecorder.h"

#include "core/common/Logging.h"

#include <algorithm>
#include <cmath>

namespace kestrelink::platform {

namespace {

// The largest block of silence written at once.
constexpr int64_t kSilenceBlockFrames = 4096;
// Positions beyond this are no real recording; the fill is skipped rather than trusted.
constexpr double kLongestPositionSeconds = 30.0 * 24 * 3600;

} // namespace

AudioFileRecorder::AudioFileRecorder(std::unique_ptr<AudioCapture> capture, QString path,
                                     AacFileWriter::Settings settings, QObject* parent)
    : QObject(parent), m_capture(std::move(capture)), m_path(std::move(path)), m_settings(settings)
{
}

AudioFileRecorder::~AudioFileRecorder()
{
    // The capture thread must be gone before the writer it feeds.
    if (m_capture)
        m_capture->close();
    closeFile();
}

void AudioFileRecorder::placeByTime(Clock::time_point origin, std::function<Clock::time_point()> clock)
{
    const std::lock_guard lock(m_timeMutex);
    m_timeline = Timeline{origin, std::move(clock), std::nullopt, {}};
}

std::optional<double> AudioFileRecorder::positionAt(Clock::time_point time) const
{
    const std::lock_guard lock(m_timeMutex);
    if (!m_timeline)
        return std::nullopt;
    return std::max(0.0, std::chrono::duration<double>(time - m_timeline->origin - m_timeline->pausedDuration).count());
}

std::expected<void, QString> AudioFileRecorder::fillTo(double position)
{
    if (position >= kLongestPositionSeconds)
        return {};
    const auto expected = int64_t(std::trunc(double(m_settings.sampleRate) * position));
    int64_t gap = expected - m_frames.load();
    if (gap <= 0)
        return {};
    m_silence.resize(size_t(kSilenceBlockFrames) * size_t(std::max(1, m_settings.channels)), 0.0f);
    while (gap > 0) {
        const int64_t chunk = std::min(gap, kSilenceBlockFrames);
        if (auto written = m_writer.write(m_silence.data(), size_t(chunk)); !written)
            return written;
        m_frames.fetch_add(chunk);
        gap -= chunk;
    }
    return {};
}

std::expected<void, QString> AudioFileRecorder::prepare()
{
    if (m_state != State::idle)
        return std::unexpected(QStringLiteral("The recorder was already used"));
    if (auto opened = m_writer.open(m_path, m_settings); !opened)
        return opened;
    m_state = State::prepared;
    return {};
}

bool AudioFileRecorder::record()
{
    if (m_state != State::prepared || !m_capture)
        return false;
    m_capture->setHandlers(
        [this](const AudioCaptureBuffer& buffer) {
            if (m_paused.load()) {
                // The fragment in progress goes to the disk as the pause begins, so that a
                // crash during a long pause loses none of what came before it.
                if (!std::exchange(m_flushedForPause, true) && !m_writeFailed.load()) {
                    if (auto flushed = m_writer.flush(); !flushed) {
                        m_writeFailed = true;
                        QMetaObject::invokeMethod(
                            this, [this, message = flushed.error()] { endUnexpectedly(false, message); },
                            Qt::QueuedConnection);
                    }
                }
                return;
            }
            m_flushedForPause = false;
            const size_t count = buffer.frames * size_t(buffer.channels);
            m_meter.add(buffer.samples, count);
            if (m_writeFailed.load())
                return;
            // What the capture did not deliver before this buffer is silence in the file.
            std::expected<void, QString> written;
            if (const std::optional<double> position = positionAt(buffer.time))
                written = fillTo(*position);
            if (written)
                written = m_writer.write(buffer.samples, buffer.frames);
            if (!written) {
                m_writeFailed = true;
                QMetaObject::invokeMethod(
                    this, [this, message = written.error()] { endUnexpectedly(false, message); },
                    Qt::QueuedConnection);
                return;
            }
            m_frames.fetch_add(int64_t(buffer.frames));
        },
        [this](AudioCaptureError error) {
            QMetaObject::invokeMethod(
                this, [this, error] { endUnexpectedly(true, errorDescription(error)); },
                Qt::QueuedConnection);
        });
    std::lock_guard lock(m_stateMutex);
    if (!m_capture->start()) {
        m_capture->close();
        closeFile();
        m_state = State::stopped;
        return false;
    }
    m_state = State::recording;
    return true;
}

bool AudioFileRecorder::isRecording() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state == State::recording;
}

double AudioFileRecorder::recordedSeconds() const
{
    return double(m_frames.load()) / double(m_settings.sampleRate);
}

void AudioFileRecorder::closeFile()
{
    if (!m_writer.isOpen())
        return;
    if (auto closed = m_writer.finish(); !closed)
        qCWarning(Logger::ai()) << "Audio file close failed" << closed.error();
}

void AudioFileRecorder::stop()
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state == State::stopped || m_state == State::idle)
            return;
        m_state = State::stopped;
    }
    m_capture->close();
    // The file runs to the moment the recording was paused or stopped, as far as the capture
    // got or not.
    std::optional<Clock::time_point> end;
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline)
            end = m_timeline->pausedAt.value_or(m_timeline->clock());
    }
    if (end && !m_writeFailed.load() && m_writer.isOpen()) {
        if (auto filled = fillTo(positionAt(*end).value_or(0)); !filled)
            qCWarning(Logger::ai()) << "Audio file could not be written up to its end:" << filled.error();
    }
    closeFile();
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(true); }, Qt::QueuedConnection);
}

void AudioFileRecorder::pause()
{
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline && !m_timeline->pausedAt)
            m_timeline->pausedAt = m_timeline->clock();
    }
    m_paused = true;
}

bool AudioFileRecorder::resume()
{
    if (!isRecording())
        return false;
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline && m_timeline->pausedAt) {
            m_timeline->pausedDuration += m_timeline->clock() - *m_timeline->pausedAt;
            m_timeline->pausedAt.reset();
        }
    }
    m_paused = false;
    return true;
}

void AudioFileRecorder::endUnexpectedly(bool streamDied, const QString& message)
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state != State::recording)
            return;
        m_state = State::stopped;
    }
    m_capture->close();
    closeFile();
    if (streamDied) {
        qCWarning(Logger::ai()) << "Audio recording stream ended:" << message;
        Q_EMIT finished(false);
    } else {
        qCWarning(Logger::ai()) << "Audio recording could not be written:" << message;
        Q_EMIT encodeErrorOccurred(message);
    }
}

} // namespace kestrelink::platform
