/*
 * Writes float samples as a WAV or CAF file, either as 32-bit floats or converted to 16-bit
 * integers. FFmpeg's muxer formats the data and FfmpegFileOutput stores it. open writes the
 * header, write adds one packet per call, and finish writes the trailer and closes the file.
 * Destroying or reopening the writer without finish skips the trailer and drops what is still
 * buffered. With syncEveryFrames above zero, the data is also pushed to the disk at intervals.
 */
#include "platform/audio/PcmFileWriterEngine.h"
#include "platform/audio/ffmpeg/FfmpegFileOutput.h"
#include "platform/audio/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>

namespace kestrelink::platform {

namespace {

class FfmpegPcmFileWriter final : public PcmFileWriterEngine {
public:
    using Settings = PcmFileWriter::Settings;

    FfmpegPcmFileWriter() = default;
    ~FfmpegPcmFileWriter() override { release(); }
    FfmpegPcmFileWriter(const FfmpegPcmFileWriter&) = delete;
    FfmpegPcmFileWriter& operator=(const FfmpegPcmFileWriter&) = delete;

    std::expected<void, QString> open(const QString& path, const Settings& settings) override;
    std::expected<void, QString> write(const float* samples, size_t frames) override;
    std::expected<void, QString> flush() override;
    std::expected<void, QString> finish() override;
    bool isOpen() const override { return m_format != nullptr; }
    int64_t framesWritten() const override { return m_frames; }

private:
    void release();

    Settings m_settings;
    FfmpegFileOutput m_output;
    AVFormatContext* m_format = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_frames = 0;
    // Frames since the last periodic sync; flush does not reset it.
    int64_t m_unsyncedFrames = 0;
};

} // namespace

std::expected<void, QString> FfmpegPcmFileWriter::open(const QString& path, const Settings& settings)
{
    quietFfmpegLog();
    release();
    m_settings = settings;
    m_frames = 0;
    m_unsyncedFrames = 0;
    const bool caf = settings.container == PcmFileWriter::Container::caf;
    const bool floats = settings.encoding == PcmFileWriter::Encoding::float32;

    if (auto opened = m_output.open(path); !opened)
        return opened;
    int rc = avformat_alloc_output_context2(&m_format, nullptr, caf ? "caf" : "wav", nullptr);
    if (rc < 0 || !m_format) {
        release();
        return std::unexpected(ffmpegError("Cannot set up the audio file writer", rc));
    }
    // The context is only lent to the muxer: m_output keeps ownership, and the custom I/O flag
    // tells FFmpeg not to close it.
    m_format->pb = m_output.io();
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    AVStream* stream = avformat_new_stream(m_format, nullptr);
    m_packet = av_packet_alloc();
    if (!stream || !m_packet) {
        release();
        return std::unexpected(QStringLiteral("Out of memory"));
    }
    const int bytes = floats ? 4 : 2;
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = floats ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE;
    parameters->sample_rate = settings.sampleRate;
    av_channel_layout_default(&parameters->ch_layout, settings.channels);
    parameters->bits_per_coded_sample = bytes * 8;
    parameters->block_align = bytes * settings.channels;
    // Widened first so that the product is computed in 64 bits. Stereo floats at 48000 Hz give 4 *
    // 8 * 48000 * 2 = 3072000 bits per second.
    parameters->bit_rate = int64_t(bytes) * 8 * settings.sampleRate * settings.channels;
    stream->time_base = AVRational{1, settings.sampleRate};

    rc = avformat_write_header(m_format, nullptr);
    if (rc < 0) {
        release();
        return std::unexpected(ffmpegError("Cannot write the file header", rc));
    }
    if (settings.syncEveryFrames > 0) {
        // Puts the header on the disk before any audio. The flush inside also records the header's
        // length, so a later failed write cuts back to the header rather than to an empty file.
        if (auto synced = m_output.sync(); !synced) {
            release();
            return synced;
        }
        m_output.syncFolder();
    }
    return {};
}

std::expected<void, QString> FfmpegPcmFileWriter::write(const float* samples, size_t frames)
{
    if (!m_format)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    if (frames == 0)
        return {};
    const size_t count = frames * size_t(m_settings.channels);
    const bool floats = m_settings.encoding == PcmFileWriter::Encoding::float32;
    // 1024 stereo frames are 2048 values: 8192 bytes as floats, 4096 as 16-bit integers.
    const int size = int(count * (floats ? sizeof(float) : sizeof(int16_t)));
    int rc = av_new_packet(m_packet, size);
    if (rc < 0)
        return std::unexpected(ffmpegError("Out of memory", rc));
    if (floats) {
        std::memcpy(m_packet->data, samples, size_t(size));
    } else {
        auto* out = reinterpret_cast<int16_t*>(m_packet->data);
        for (size_t i = 0; i < count; ++i) {
            const float scaled = std::nearbyint(samples[i] * 32768.0f);
            // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 scales to 32768, one more than
            // int16_t holds, so it is clamped to 32767.
            out[i] = int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
        }
    }
    // Timestamps count frames, matching the stream's time base of 1/sampleRate.
    m_packet->pts = m_packet->dts = m_frames;
    m_packet->duration = int64_t(frames);
    m_packet->stream_index = 0;
    rc = av_write_frame(m_format, m_packet);
    // av_write_frame leaves the packet with the caller, so its data is released here and the
    // packet is reused.
    av_packet_unref(m_packet);
    // The muxer can report success although the file has failed underneath, so both are checked.
    // Frames of a failed write are not counted.
    if (rc < 0 || m_output.failed())
        return std::unexpected(ffmpegError("Writing the audio file failed", rc < 0 ? rc : AVERROR(EIO)));
    m_frames += int64_t(frames);
    m_unsyncedFrames += int64_t(frames);
    // Checked after whole writes: with an interval of 48000 and writes of 1024 frames, the sync
    // comes at the 47th write, at 48128 frames. If it fails, write returns an error although the
    // frames are counted.
    if (m_settings.syncEveryFrames > 0 && m_unsyncedFrames >= m_settings.syncEveryFrames) {
        m_unsyncedFrames = 0;
        return m_output.sync();
    }
    return {};
}

std::expected<void, QString> FfmpegPcmFileWriter::flush()
{
    if (!m_format)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    return m_output.flush();
}

std::expected<void, QString> FfmpegPcmFileWriter::finish()
{
    if (!m_format)
        return {};
    std::expected<void, QString> result;
    // The trailer also completes sizes in the header, which is where the output's seek is needed.
    const int rc = av_write_trailer(m_format);
    if (rc < 0)
        result = std::unexpected(ffmpegError("Closing the audio file failed", rc));
    if (result)
        result = m_output.sync();
    // The file is closed even after an error, so a second finish finds nothing open and succeeds.
    release();
    return result;
}

void FfmpegPcmFileWriter::release()
{
    if (m_format) {
        // Detached before the muxer is freed; the I/O context itself goes with m_output.close
        // below.
        m_format->pb = nullptr;
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    av_packet_free(&m_packet);
    m_output.close();
}

KESTRELINK_ENGINE_FACTORY(PcmFileWriterEngine, FfmpegPcmFileWriter)

} // namespace kestrelink::platform
