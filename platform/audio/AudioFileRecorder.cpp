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
// Frames the file has already by up to this many are the rounding of the buffers' times, not
// audio delivered twice: they are written on.
constexpr int64_t kRoundingFrames = 32;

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
    m_timeline = Timeline{TrackPlacement(origin, m_settings.sampleRate), std::move(clock),
                          PauseTail(m_settings.sampleRate)};
    // The file counts the encoder's priming as its first frames, so that what a decoder
    // gives at a moment of the recording is what was captured then, as in the other track of
    // a meeting: the first frames captured make way for it.
    if (m_writer.isOpen())
        m_frames = m_writer.primingFrames();
}

std::expected<void, QString> AudioFileRecorder::fillTo(int64_t position)
{
    if (double(position) >= kLongestPositionSeconds * m_settings.sampleRate)
        return {};
    int64_t gap = position - m_frames.load();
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

std::expected<void, QString> AudioFileRecorder::writeAt(int64_t position, const float* samples, size_t frames)
{
    const int64_t early = m_frames.load() - position;
    if (early > kRoundingFrames) {
        // The file holds audio of these moments already (the capture was placed anew, a
        // little earlier): what follows keeps its place.
        const size_t skipped = size_t(std::min<int64_t>(early, int64_t(frames)));
        samples += skipped * size_t(m_channels);
        frames -= skipped;
    } else if (auto filled = fillTo(position); !filled) {
        return filled;
    }
    if (frames == 0)
        return {};
    if (auto written = m_writer.write(samples, frames); !written)
        return written;
    m_frames.fetch_add(int64_t(frames));
    return {};
}

std::expected<void, QString> AudioFileRecorder::writeBuffer(const AudioCaptureBuffer& buffer)
{
    m_channels = buffer.channels;
    std::optional<std::vector<TrackPlacement::Run>> runs;
    // What was held back during a pause goes first, where it lies now that the pause ended.
    std::vector<PauseTail::Piece> released;
    std::vector<std::vector<TrackPlacement::Run>> releasedRuns;
    bool pauseReached = m_paused.load();
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline) {
            released = m_timeline->pauseTail.release(buffer.time);
            for (const PauseTail::Piece& piece : released)
                releasedRuns.push_back(m_timeline->placement.place(piece.time, piece.frames()));
            runs = m_timeline->placement.place(buffer.time, buffer.frames);
            const auto end = buffer.time
                + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(double(buffer.frames) / m_settings.sampleRate));
            const std::optional<Clock::time_point> pausedSince = m_timeline->placement.pausedSince();
            pauseReached = pausedSince && end >= *pausedSince;
            if (pausedSince) {
                const auto from = PauseTail::keptFrom(*pausedSince, m_timeline->clock());
                for (const PauseTail::Piece& piece : released)
                    m_timeline->pauseTail.hold(piece.time, piece.samples.data(), piece.frames(), piece.channels,
                                               from);
                m_timeline->pauseTail.hold(buffer.time, buffer.samples, buffer.frames, buffer.channels, from);
            }
        }
    }
    std::expected<void, QString> written;
    for (size_t k = 0; k < released.size(); ++k) {
        if (released[k].channels != buffer.channels)
            continue;
        for (const TrackPlacement::Run& run : releasedRuns[k]) {
            written = writeAt(run.position, released[k].samples.data() + run.first * size_t(buffer.channels),
                              run.frames);
            if (!written)
                return written;
        }
    }
    if (runs) {
        for (const TrackPlacement::Run& run : *runs) {
            written = writeAt(run.position, buffer.samples + run.first * size_t(buffer.channels), run.frames);
            if (!written)
                return written;
        }
    } else if (!pauseReached) {
        written = m_writer.write(buffer.samples, buffer.frames);
        if (!written)
            return written;
        m_frames.fetch_add(int64_t(buffer.frames));
    }
    // The fragment in progress goes to the disk once all that came before the pause is in
    // it, so that a crash during a long pause loses none of it.
    if (!pauseReached)
        m_flushedForPause = false;
    else if (!std::exchange(m_flushedForPause, true))
        written = m_writer.flush();
    return written;
}

std::expected<void, QString> AudioFileRecorder::prepare()
{
    if (m_state != State::idle)
        return std::unexpected(QStringLiteral("The recorder was already used"));
    if (auto opened = m_writer.open(m_path, m_settings); !opened)
        return opened;
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline)
            m_frames = m_writer.primingFrames();
    }
    m_state = State::prepared;
    return {};
}

bool AudioFileRecorder::record()
{
    if (m_state != State::prepared || !m_capture)
        return false;
    m_capture->setHandlers(
        [this](const AudioCaptureBuffer& buffer) {
            if (!m_paused.load())
                m_meter.add(buffer.samples, buffer.frames * size_t(buffer.channels));
            if (m_writeFailed.load())
                return;
            if (auto written = writeBuffer(buffer); !written) {
                m_writeFailed = true;
                QMetaObject::invokeMethod(
                    this, [this, message = written.error()] { endUnexpectedly(false, message); },
                    Qt::QueuedConnection);
            }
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
    std::optional<int64_t> end;
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline)
            end = m_timeline->placement.positionAt(
                m_timeline->placement.pausedSince().value_or(m_timeline->clock()));
    }
    if (end && !m_writeFailed.load() && m_writer.isOpen()) {
        if (auto filled = fillTo(*end); !filled)
            qCWarning(Logger::ai()) << "Audio file could not be written up to its end:" << filled.error();
    }
    closeFile();
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(true); }, Qt::QueuedConnection);
}

void AudioFileRecorder::pause()
{
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline)
            m_timeline->placement.pause(m_timeline->clock());
    }
    m_paused = true;
}

bool AudioFileRecorder::resume()
{
    if (!isRecording())
        return false;
    {
        const std::lock_guard lock(m_timeMutex);
        if (m_timeline)
            m_timeline->placement.resume(m_timeline->clock());
    }
    m_paused = false;
    m_capture->retime();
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
