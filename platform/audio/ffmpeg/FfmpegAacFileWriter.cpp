/*
 * Encodes interleaved float samples to AAC and writes them as a fragmented MP4 that grows on disk
 * as audio comes in. write() splits the samples into planes and queues them, drainFifo() takes
 * encoder-sized frames from the queue, and encode() passes the packets to the muxer, which writes
 * through m_output. open() has to come first and finish() last, since only finish() encodes the
 * rest of the queue and writes the trailer. A failed open(), finish() and the destructor all give
 * up the FFmpeg objects through release().
 */
#include "platform/audio/AacFileWriterEngine.h"
#include "platform/audio/ffmpeg/FfmpegFileOutput.h"
#include "platform/audio/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <vector>

namespace kestrelink::platform {

namespace {

class FfmpegAacFileWriter final : public AacFileWriterEngine {
public:
    using Settings = AacFileWriter::Settings;

    FfmpegAacFileWriter() = default;
    ~FfmpegAacFileWriter() override;
    FfmpegAacFileWriter(const FfmpegAacFileWriter&) = delete;
    FfmpegAacFileWriter& operator=(const FfmpegAacFileWriter&) = delete;

    std::expected<void, QString> open(const QString& path, const Settings& settings) override;
    std::expected<void, QString> write(const float* samples, size_t frames) override;
    std::expected<void, QString> flush() override;
    std::expected<void, QString> finish() override;
    // m_format doubles as the open flag: release() clears it, and a failing open() ends in
    // release().
    bool isOpen() const override { return m_format != nullptr; }
    int64_t framesWritten() const override { return m_framesIn; }
    int64_t primingFrames() const override { return m_codec ? m_codec->initial_padding : 0; }

private:
    std::expected<void, QString> encode(AVFrame* frame);
    std::expected<void, QString> drainFifo(bool final);
    void release();

    Settings m_settings;
    FfmpegFileOutput m_output;
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    // Frames taken into the queue, encoded or not. release() leaves the count, so it can still be
    // read after finish().
    int64_t m_framesIn = 0;
    int64_t m_nextPts = 0;
    // The end of the sound last handed to the disk, in microseconds; none before the first.
    int64_t m_syncedUpTo = -1;
    std::vector<float> m_planar;
};

} // namespace

FfmpegAacFileWriter::~FfmpegAacFileWriter()
{
    // The queued rest and the trailer are not written here; that takes a finish() before.
    release();
}

std::expected<void, QString> FfmpegAacFileWriter::open(const QString& path, const Settings& settings)
{
    quietFfmpegLog();
    release();
    m_settings = settings;
    m_framesIn = 0;
    m_nextPts = 0;
    m_syncedUpTo = -1;

    const QByteArray nativePath = path.toLocal8Bit();
    if (auto opened = m_output.open(path); !opened) {
        release();
        return opened;
    }

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        release();
        return std::unexpected(QStringLiteral("No AAC encoder is available"));
    }
    // The format name is given outright, so the path's ending does not decide the container.
    int rc = avformat_alloc_output_context2(&m_format, nullptr, "mp4", nativePath.constData());
    if (rc < 0 || !m_format) {
        release();
        return std::unexpected(ffmpegError("Cannot set up the MP4 writer", rc));
    }
    m_format->pb = m_output.io();
    // The flag tells FFmpeg that the I/O context belongs to the caller, so it does not close it.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;

    m_codec = avcodec_alloc_context3(encoder);
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->sample_rate = settings.sampleRate;
    av_channel_layout_default(&m_codec->ch_layout, settings.channels);
    m_codec->bit_rate = settings.bitRate;
    m_codec->time_base = AVRational{1, settings.sampleRate};
    // MP4 keeps the decoder's setup in its header, not in the packets. The flag has to be set
    // before avcodec_open2 to take effect.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    // The default search costs several times the CPU for no difference a voice would show.
    av_dict_set(&codecOptions, "aac_coder", "fast", 0);
    rc = avcodec_open2(m_codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (rc < 0) {
        release();
        return std::unexpected(ffmpegError("Cannot start the AAC encoder", rc));
    }
    m_stream = avformat_new_stream(m_format, nullptr);
    m_stream->time_base = AVRational{1, settings.sampleRate};
    // Copied after avcodec_open2, because the encoder fills in its setup data there.
    avcodec_parameters_from_context(m_stream->codecpar, m_codec);

    AVDictionary* options = nullptr;
    // An empty index up front and self-contained fragments after it: no rewrite at the end.
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", settings.fragmentMicroseconds, 0);
    rc = avformat_write_header(m_format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        release();
        return std::unexpected(ffmpegError("Cannot write the file header", rc));
    }
    if (auto synced = m_output.sync(); !synced) {
        release();
        return synced;
    }
    m_output.syncFolder();

    // frame_size is known only once the encoder is open. Four frames are a starting size; the
    // queue grows when a write brings more.
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, m_codec->frame_size * 4);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_fifo || !m_frame || !m_packet) {
        release();
        return std::unexpected(QStringLiteral("Out of memory"));
    }
    return {};
}

std::expected<void, QString> FfmpegAacFileWriter::write(const float* samples, size_t frames)
{
    if (!m_format)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    const int channels = m_settings.channels;
    // The encoder wants one plane per channel: stereo L0 R0 L1 R1 becomes L0 L1 R0 R1, the second
    // plane starting at `frames`. The buffer is a member so that its memory is reused from write
    // to write.
    m_planar.resize(frames * size_t(channels));
    void* planes[8] = {};
    for (int c = 0; c < channels && c < 8; ++c) {
        float* plane = m_planar.data() + size_t(c) * frames;
        for (size_t i = 0; i < frames; ++i)
            plane[i] = samples[i * size_t(channels) + size_t(c)];
        planes[c] = plane;
    }
    if (av_audio_fifo_write(m_fifo, planes, int(frames)) < int(frames))
        return std::unexpected(QStringLiteral("Out of memory"));
    m_framesIn += int64_t(frames);
    return drainFifo(false);
}

std::expected<void, QString> FfmpegAacFileWriter::drainFifo(bool final)
{
    // Only the last frame of a stream may be shorter than frame_size, so a remainder waits for the
    // next write unless `final` is set. With 2500 samples per channel queued and a frame size of
    // 1024, two frames go out and 452 samples stay.
    const int frameSize = m_codec->frame_size;
    while (av_audio_fifo_size(m_fifo) >= frameSize || (final && av_audio_fifo_size(m_fifo) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(m_fifo));
        // The encoder may still hold the last buffer, so each frame gets a new one. The unref also
        // clears the fields, and av_frame_get_buffer needs count, format and layout to be set
        // again first.
        av_frame_unref(m_frame);
        m_frame->nb_samples = count;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_settings.sampleRate;
        av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
        int rc = av_frame_get_buffer(m_frame, 0);
        if (rc < 0)
            return std::unexpected(ffmpegError("Out of memory", rc));
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), count);
        // Time stamps count samples, which matches the encoder's time base of one over the sample
        // rate.
        m_frame->pts = m_nextPts;
        m_nextPts += count;
        if (auto encoded = encode(m_frame); !encoded)
            return encoded;
    }
    return {};
}

std::expected<void, QString> FfmpegAacFileWriter::encode(AVFrame* frame)
{
    // A null frame says that no more input comes; the encoder then gives out the packets it held
    // back.
    int rc = avcodec_send_frame(m_codec, frame);
    if (rc < 0)
        return std::unexpected(ffmpegError("Encoding failed", rc));
    bool wrote = false;
    int64_t endMicroseconds = 0;
    while ((rc = avcodec_receive_packet(m_codec, m_packet)) >= 0) {
        // avformat_write_header may have replaced the stream's time base, so the encoder's stamps
        // are converted to the one in force.
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        endMicroseconds =
            av_rescale_q(m_packet->pts + m_packet->duration, m_stream->time_base, AVRational{1, 1'000'000});
        // The muxer ends a fragment by itself once it is long enough.
        rc = av_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (rc < 0 || m_output.failed())
            return std::unexpected(ffmpegError("Writing the audio file failed", rc < 0 ? rc : AVERROR(EIO)));
        wrote = true;
    }
    // EAGAIN means the encoder needs more input, EOF that it is drained; both are normal ends of
    // the loop.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
        return std::unexpected(ffmpegError("Encoding failed", rc));
    if (!wrote)
        return {};
    // A finished fragment leaves the muxer only now: to the system at once, so that the
    // program's end costs nothing of it, and to the disk about once a second.
    if (auto flushed = m_output.flush(); !flushed)
        return flushed;
    // The spacing is measured in audio time, not by the clock. With syncMicroseconds at 1,000,000
    // and the last sync at 2,005,333, a packet ending at 2,986,667 waits and one ending at
    // 3,008,000 syncs.
    if (m_output.holdsUnsynced() && (m_syncedUpTo < 0 || endMicroseconds - m_syncedUpTo >= m_settings.syncMicroseconds)) {
        m_syncedUpTo = endMicroseconds;
        return m_output.sync();
    }
    return {};
}

std::expected<void, QString> FfmpegAacFileWriter::flush()
{
    // Samples still in the queue or inside the encoder are not covered: a short frame sent now
    // would have to be the stream's last.
    if (!m_format)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    // The muxer keeps a fragment until it is long enough: a null packet writes it out as it is.
    const int rc = av_write_frame(m_format, nullptr);
    if (rc < 0 || m_output.failed())
        return std::unexpected(ffmpegError("Writing the audio file failed", rc < 0 ? rc : AVERROR(EIO)));
    return m_output.sync();
}

std::expected<void, QString> FfmpegAacFileWriter::finish()
{
    if (!m_format)
        return {};
    // The order matters: the queue's rest goes to the encoder, the encoder's rest to the muxer,
    // and only then can the trailer close the file. After a failure the later steps are skipped,
    // but the file is released all the same.
    std::expected<void, QString> result = drainFifo(true);
    if (result)
        result = encode(nullptr);
    if (result) {
        const int rc = av_write_trailer(m_format);
        if (rc < 0)
            result = std::unexpected(ffmpegError("Closing the audio file failed", rc));
    }
    if (result)
        result = m_output.sync();
    release();
    return result;
}

void FfmpegAacFileWriter::release()
{
    if (m_format) {
        // The I/O context belongs to m_output, so it is detached before the muxer is freed, and
        // m_output is closed last.
        m_format->pb = nullptr;
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    // The stream was freed together with the muxer, so only the pointer is left to clear.
    m_stream = nullptr;
    avcodec_free_context(&m_codec);
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_output.close();
}

KESTRELINK_ENGINE_FACTORY(AacFileWriterEngine, FfmpegAacFileWriter)

} // namespace kestrelink::platform
