#include "platform/audio/AudioFileReaderEngine.h"
#include "platform/audio/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <optional>

namespace kestrelink::platform {

namespace {

class FfmpegAudioFileReader final : public AudioFileReaderEngine {
public:
    using SourceFormat = AudioFileReader::SourceFormat;

    FfmpegAudioFileReader() = default;
    ~FfmpegAudioFileReader() override;
    FfmpegAudioFileReader(const FfmpegAudioFileReader&) = delete;
    FfmpegAudioFileReader& operator=(const FfmpegAudioFileReader&) = delete;

    std::expected<SourceFormat, QString> open(const QString& path, int outputRate, int outputChannels,
                                              AudioFileReader::SampleFormat format) override;
    bool read(std::vector<int16_t>& out, size_t maxFrames) override { return readInto(out, maxFrames); }
    bool read(std::vector<float>& out, size_t maxFrames) override { return readInto(out, maxFrames); }
    std::expected<void, QString> seek(int64_t frame) override;

private:
    template <class Sample>
    bool readInto(std::vector<Sample>& out, size_t maxFrames);
    template <class Sample>
    bool convert(const AVFrame* frame, std::vector<Sample>& out);
    // After a seek: how many frames of the first decoded frame lie before the target.
    void settleSeek(const AVFrame* frame);
    std::expected<void, QString> startResampler();
    void release();

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_streamIndex = -1;
    int m_outputRate = 0;
    int m_outputChannels = 0;
    AVSampleFormat m_outputFormat = AV_SAMPLE_FMT_S16;
    // A seek lands on a packet at or before its target; what lies before is dropped.
    std::optional<int64_t> m_seekTarget;
    int64_t m_dropFrames = 0;
    bool m_inputDone = false;
    bool m_decoderDrained = false;
    bool m_resamplerFlushed = false;
};

} // namespace

FfmpegAudioFileReader::~FfmpegAudioFileReader()
{
    release();
}

void FfmpegAudioFileReader::release()
{
    avformat_close_input(&m_format);
    avcodec_free_context(&m_codec);
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_streamIndex = -1;
}

std::expected<AudioFileReader::SourceFormat, QString> FfmpegAudioFileReader::open(
    const QString& path, int outputRate, int outputChannels, AudioFileReader::SampleFormat format)
{
    quietFfmpegLog();
    release();
    m_outputRate = outputRate;
    m_outputChannels = outputChannels;
    m_outputFormat = format == AudioFileReader::SampleFormat::float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    m_seekTarget.reset();
    m_dropFrames = 0;
    m_inputDone = m_decoderDrained = m_resamplerFlushed = false;
    SourceFormat source;

    const QByteArray nativePath = path.toLocal8Bit();
    int rc = avformat_open_input(&m_format, nativePath.constData(), nullptr, nullptr);
    if (rc < 0)
        return std::unexpected(ffmpegError("Cannot open the audio file", rc));
    rc = avformat_find_stream_info(m_format, nullptr);
    if (rc < 0) {
        release();
        return std::unexpected(ffmpegError("Cannot read the audio file", rc));
    }
    const AVCodec* decoder = nullptr;
    m_streamIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m_streamIndex < 0 || !decoder) {
        release();
        return std::unexpected(AudioFileReader::noAudioStream);
    }
    const AVCodecParameters* parameters = m_format->streams[m_streamIndex]->codecpar;
    m_codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(m_codec, parameters);
    rc = avcodec_open2(m_codec, decoder, nullptr);
    if (rc < 0) {
        release();
        return std::unexpected(ffmpegError("Cannot decode the audio file", rc));
    }
    source.codecName = QString::fromLatin1(decoder->name);
    source.sampleRate = parameters->sample_rate;
    source.channels = parameters->ch_layout.nb_channels;
    // Only a length the container states counts; one guessed from the bit rate does not.
    const AVStream* stream = m_format->streams[m_streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && source.sampleRate > 0
        && m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        source.frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, source.sampleRate});
    if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_codec->ch_layout, m_codec->ch_layout.nb_channels);

    if (auto started = startResampler(); !started) {
        release();
        return std::unexpected(started.error());
    }
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    return source;
}

std::expected<void, QString> FfmpegAudioFileReader::startResampler()
{
    swr_free(&m_resampler);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, m_outputChannels);
    const int rc = swr_alloc_set_opts2(&m_resampler, &outLayout, m_outputFormat, m_outputRate,
                                       &m_codec->ch_layout, m_codec->sample_fmt, m_codec->sample_rate,
                                       0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(m_resampler) < 0)
        return std::unexpected(QStringLiteral("Cannot convert the audio of this file"));
    return {};
}

std::expected<void, QString> FfmpegAudioFileReader::seek(int64_t frame)
{
    if (!m_format)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    const AVStream* stream = m_format->streams[m_streamIndex];
    const int64_t target = av_rescale_q(std::max<int64_t>(frame, 0), AVRational{1, m_outputRate},
                                        stream->time_base);
    int rc = avformat_seek_file(m_format, m_streamIndex, INT64_MIN, target, target, 0);
    if (rc < 0)
        rc = av_seek_frame(m_format, m_streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0)
        return std::unexpected(ffmpegError("Cannot seek in the audio file", rc));
    avcodec_flush_buffers(m_codec);
    // The resampler's history belongs to the old position.
    if (auto started = startResampler(); !started)
        return started;
    m_seekTarget = target;
    m_dropFrames = 0;
    m_inputDone = m_decoderDrained = m_resamplerFlushed = false;
    return {};
}

void FfmpegAudioFileReader::settleSeek(const AVFrame* frame)
{
    if (!m_seekTarget)
        return;
    const int64_t at = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (at != AV_NOPTS_VALUE && at < *m_seekTarget)
        m_dropFrames = av_rescale_q(*m_seekTarget - at, m_format->streams[m_streamIndex]->time_base,
                                    AVRational{1, m_outputRate});
    m_seekTarget.reset();
}

template <class Sample>
bool FfmpegAudioFileReader::convert(const AVFrame* frame, std::vector<Sample>& out)
{
    const int inFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(m_resampler, inFrames);
    if (capacity <= 0)
        return false;
    const size_t start = out.size();
    out.resize(start + size_t(capacity) * size_t(m_outputChannels));
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + start);
    int produced = swr_convert(m_resampler, &target, capacity,
                               frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                               inFrames);
    produced = std::max(produced, 0);
    const int dropped = int(std::min<int64_t>(m_dropFrames, produced));
    if (dropped > 0) {
        const auto first = out.begin() + ptrdiff_t(start);
        out.erase(first, first + ptrdiff_t(size_t(dropped) * size_t(m_outputChannels)));
        m_dropFrames -= dropped;
        produced -= dropped;
    }
    out.resize(start + size_t(produced) * size_t(m_outputChannels));
    return produced > 0;
}

template <class Sample>
bool FfmpegAudioFileReader::readInto(std::vector<Sample>& out, size_t maxFrames)
{
    if ((sizeof(Sample) == sizeof(float)) != (m_outputFormat == AV_SAMPLE_FMT_FLT))
        return false;
    if (!m_format)
        return false;
    const size_t before = out.size();
    const size_t target = before + maxFrames * size_t(m_outputChannels);
    while (out.size() < target && !m_decoderDrained) {
        const int rc = avcodec_receive_frame(m_codec, m_frame);
        if (rc == 0) {
            settleSeek(m_frame);
            convert(m_frame, out);
            av_frame_unref(m_frame);
            continue;
        }
        if (rc == AVERROR_EOF) {
            m_decoderDrained = true;
            if (!m_resamplerFlushed) {
                m_resamplerFlushed = true;
                convert(nullptr, out);
            }
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A decoder that fails for good ends the readable audio.
            m_decoderDrained = true;
            if (!m_resamplerFlushed) {
                m_resamplerFlushed = true;
                convert(nullptr, out);
            }
            break;
        }
        if (m_inputDone) {
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        const int readRc = av_read_frame(m_format, m_packet);
        if (readRc < 0) {
            // End of file, or a cut in the middle of a fragment: stop reading either way.
            m_inputDone = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_streamIndex) {
            // A damaged packet is skipped; the ones after it may still decode.
            avcodec_send_packet(m_codec, m_packet);
        }
        av_packet_unref(m_packet);
    }
    return out.size() > before || !m_decoderDrained;
}

KESTRELINK_ENGINE_FACTORY(AudioFileReaderEngine, FfmpegAudioFileReader)

} // namespace kestrelink::platform
