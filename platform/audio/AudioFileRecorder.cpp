#include "platform/audio/AudioFileRecorder.h"

#include "core/common/Logging.h"

namespace kestrelink::platform {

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
            if (auto written = m_writer.write(buffer.samples, buffer.frames); !written) {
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
    closeFile();
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(true); }, Qt::QueuedConnection);
}

void AudioFileRecorder::pause()
{
    m_paused = true;
}

bool AudioFileRecorder::resume()
{
    if (!isRecording())
        return false;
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
