#include "platform/audio/MeetingAudioSink.h"

#include "core/meetings/MeetingLog.h"
#include "platform/audio/PcmFileWriter.h"

#include <cmath>

namespace kestrelink::platform {

namespace {

class CafFile final : public MeetingAudioSink::File {
public:
    std::expected<void, QString> open(const QString& path, int sampleRate, int channels) override
    {
        PcmFileWriter::Settings settings;
        settings.container = PcmFileWriter::Container::caf;
        settings.encoding = PcmFileWriter::Encoding::float32;
        settings.sampleRate = sampleRate;
        settings.channels = channels;
        // A crash loses at most about a second.
        settings.syncEveryFrames = sampleRate;
        return m_writer.open(path, settings);
    }
    std::expected<void, QString> write(const float* samples, size_t frames) override
    {
        return m_writer.write(samples, frames);
    }
    int64_t frames() const override { return m_writer.framesWritten(); }
    std::expected<void, QString> close() override { return m_writer.finish(); }

private:
    PcmFileWriter m_writer;
};

// Positions beyond this are no real recording; the fill is skipped rather than trusted.
constexpr double kLongestPositionSeconds = 30.0 * 24 * 3600;

} // namespace

MeetingAudioSink::MeetingAudioSink(QString path) : MeetingAudioSink(std::move(path), Options{}) {}

MeetingAudioSink::MeetingAudioSink(QString path, Options options)
    : m_path(std::move(path)), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] { return Clock::now(); };
    if (!m_options.makeFile)
        m_options.makeFile = [] { return std::make_unique<CafFile>(); };
}

MeetingAudioSink::~MeetingAudioSink()
{
    close();
}

void MeetingAudioSink::setOnFailure(std::function<void(const QString&)> onFailure)
{
    const std::lock_guard lock(m_mutex);
    m_onFailure = std::move(onFailure);
}

void MeetingAudioSink::markOrigin()
{
    const std::lock_guard lock(m_mutex);
    m_origin = m_options.clock();
}

void MeetingAudioSink::setPaused(bool paused)
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_options.clock();
    // A second pause keeps the moment of the first.
    if (paused && !m_paused)
        m_pausedAt = now;
    if (!paused && m_pausedAt) {
        m_pausedDuration += now - *m_pausedAt;
        m_pausedAt.reset();
    }
    m_paused = paused;
}

void MeetingAudioSink::close()
{
    const std::lock_guard lock(m_mutex);
    m_paused = true;
    m_ended = true;
    if (!m_file)
        return;
    if (auto closed = m_file->close(); !closed)
        qCWarning(meetingLog()) << "System audio file close failed:" << closed.error();
    m_file.reset();
}

bool MeetingAudioSink::writeLocked(const float* samples, size_t frames, std::optional<QString>& failure)
{
    if (auto written = m_file->write(samples, frames); !written) {
        failure = written.error();
        return false;
    }
    return true;
}

void MeetingAudioSink::append(const AudioCaptureBuffer& buffer)
{
    std::optional<QString> failure;
    std::function<void(const QString&)> onFailure;
    {
        const std::lock_guard lock(m_mutex);
        if (m_paused || m_ended || buffer.frames == 0 || !buffer.samples)
            return;
        if (!m_file) {
            auto file = m_options.makeFile();
            if (auto opened = file->open(m_path, m_options.sampleRate, buffer.channels); !opened)
                failure = opened.error();
            else
                m_file = std::move(file);
        }
        if (!failure && m_origin) {
            const double position =
                std::max(0.0, std::chrono::duration<double>(buffer.time - *m_origin - m_pausedDuration).count());
            if (position < kLongestPositionSeconds) {
                const auto expected = int64_t(std::trunc(double(m_options.sampleRate) * position));
                int64_t gap = expected - m_file->frames();
                if (gap > 0)
                    m_silence.resize(size_t(silenceBlockFrames) * size_t(buffer.channels), 0.0f);
                while (gap > 0 && !failure) {
                    const int64_t chunk = std::min(gap, silenceBlockFrames);
                    writeLocked(m_silence.data(), size_t(chunk), failure);
                    gap -= chunk;
                }
            }
        }
        if (!failure)
            writeLocked(buffer.samples, buffer.frames, failure);
        if (!failure)
            return;
        // Nothing more is written, whatever comes.
        m_paused = true;
        m_ended = true;
        onFailure = m_onFailure;
    }
    qCWarning(meetingLog()) << "System audio could not be written:" << *failure;
    if (onFailure)
        onFailure(*failure);
}

} // namespace kestrelink::platform
