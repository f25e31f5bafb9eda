/*
 * Decodes the best audio stream of a file to interleaved samples at a rate and channel count the
 * caller picks, and measures files without decoding them. open() sets up demuxer, decoder and
 * resampler; read() then pulls packets through them in readInto() and convert() until it has
 * enough. seek() restarts the chain a little before the target and leaves m_seekTarget for
 * convert(), which drops the frames that come too early. inspect() works on a context of its own
 * and leaves an open file as it is.
 */
#include "platform/audio/AudioFileReaderEngine.h"
#include "platform/audio/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kestrelink::platform {

namespace {

using Failure = AudioFileReader::Failure;

// How far before a seek target decoding starts: lossy decoders need the frames before a
// position to build it (AAC overlaps each frame with the one before).
constexpr int64_t kSeekPrerollMicroseconds = 250'000;

// FFmpeg passes the system's error numbers through as negatives; its own codes are tags far
// outside that range.
Failure failureFromCode(const char* what, int code)
{
    // For example, -2 is the system's "no such file" and becomes a fileSystem failure, while
    // AVERROR_INVALIDDATA, -1094995529, becomes unreadable.
    if (code < 0 && code > -4096)
        return Failure{Failure::Kind::fileSystem, QString::fromStdString(std::generic_category().message(-code))};
    return Failure{Failure::Kind::unreadable, ffmpegError(what, code)};
}

// Closes the context inspect() opened on whichever return it takes.
struct InputCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

class FfmpegAudioFileReader final : public AudioFileReaderEngine {
public:
    using SourceFormat = AudioFileReader::SourceFormat;
    using SampleFormat = AudioFileReader::SampleFormat;

    FfmpegAudioFileReader() = default;
    ~FfmpegAudioFileReader() override;
    FfmpegAudioFileReader(const FfmpegAudioFileReader&) = delete;
    FfmpegAudioFileReader& operator=(const FfmpegAudioFileReader&) = delete;

    std::expected<SourceFormat, QString> open(const QString& path, int outputRate, int outputChannels,
                                              SampleFormat format) override;
    bool read(std::vector<int16_t>& out, size_t maxFrames) override;
    bool read(std::vector<float>& out, size_t maxFrames) override;
    std::expected<void, QString> seek(int64_t frame) override;
    std::expected<AudioFileReader::AudioStream, Failure> inspect(const QString& path,
                                                                 AudioFileReader::Inspection depth) override;

private:
    template <typename Sample>
    bool readInto(std::vector<Sample>& out, size_t maxFrames, SampleFormat format);
    template <typename Sample>
    void convert(const AVFrame* frame, std::vector<Sample>& out);
    bool makeResampler();
    void release();
    // The output frame at which `frame` begins, from its time stamp; none without one.
    std::optional<int64_t> outputFrameOf(const AVFrame* frame) const;

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_streamIndex = -1;
    int m_outputRate = 0;
    int m_outputChannels = 0;
    SampleFormat m_sampleFormat = SampleFormat::int16;
    // The end of the audio passes through three stages, one flag each: the demuxer gives no more
    // packets, the decoder no more frames, and the resampler has handed over its tail. open() and
    // seek() clear them together.
    bool m_inputDone = false;
    bool m_decoderDrained = false;
    bool m_resamplerFlushed = false;
    // After a seek: the output frame the caller asked for, and the frame the next converted
    // sample has (known from the first decoded frame's time stamp).
    std::optional<int64_t> m_seekTarget;
    std::optional<int64_t> m_nextFrame;
};

} // namespace

FfmpegAudioFileReader::~FfmpegAudioFileReader()
{
    release();
}

void FfmpegAudioFileReader::release()
{
    // These calls accept null and set their pointer to null, so a half-finished open() can be
    // released, and released again.
    avformat_close_input(&m_format);
    avcodec_free_context(&m_codec);
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_streamIndex = -1;
}

bool FfmpegAudioFileReader::makeResampler()
{
    // Starting from a new context also drops the samples the old one had buffered, which seek()
    // relies on.
    swr_free(&m_resampler);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, m_outputChannels);
    const AVSampleFormat format = m_sampleFormat == SampleFormat::float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    int rc = swr_alloc_set_opts2(&m_resampler, &outLayout, format, m_outputRate, &m_codec->ch_layout,
                                 m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0)
        return false;
    if (m_codec->ch_layout.nb_channels == 1 && m_outputChannels == 2) {
        // One channel goes to both at full level; the default mix lowers it by 3 dB.
        const double both[2] = {1.0, 1.0};
        // The matrix holds one row per output channel and one column per input channel, so the two
        // entries are left and right. It has to be set before swr_init, which otherwise builds the
        // default mix.
        swr_set_matrix(m_resampler, both, 1);
    }
    return swr_init(m_resampler) >= 0;
}

std::expected<AudioFileReader::SourceFormat, QString>
FfmpegAudioFileReader::open(const QString& path, int outputRate, int outputChannels, SampleFormat format)
{
    quietFfmpegLog();
    release();
    m_outputRate = outputRate;
    m_outputChannels = outputChannels;
    m_sampleFormat = format;
    m_inputDone = m_decoderDrained = m_resamplerFlushed = false;
    m_seekTarget.reset();
    m_nextFrame.reset();
    SourceFormat source;

    const QByteArray nativePath = path.toLocal8Bit();
    int rc = avformat_open_input(&m_format, nativePath.constData(), nullptr, nullptr);
    // No release() here: avformat_open_input frees the context and nulls the pointer itself when
    // it fails.
    if (rc < 0)
        return std::unexpected(ffmpegError("Cannot open the audio file", rc));
    // Some formats say too little in their header; this reads some packets to fill in the stream
    // parameters.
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
    // The demuxer can then skip the packets of the other streams, such as a video track, instead
    // of handing them over.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (int(i) != m_streamIndex)
            m_format->streams[i]->discard = AVDISCARD_ALL;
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
    // The length is in frames of the source's own rate, not of outputRate: a duration of 2000 in
    // units of 1/1000 s at 44100 Hz gives 88200 frames. Otherwise `frames` keeps its initial
    // value.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && source.sampleRate > 0
        && m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        source.frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, source.sampleRate});
    // Some files give only a channel count. The resampler mixes by speaker position, so the usual
    // layout for that count is assumed before it is made.
    if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_codec->ch_layout, m_codec->ch_layout.nb_channels);

    if (!makeResampler()) {
        release();
        return std::unexpected(QStringLiteral("Cannot convert the audio of this file"));
    }
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    return source;
}

// Positions count from the stream's own start, which need not be 0. With units of 1/48000 s, a
// start of 1024 and a stamp of 49024, 48000 units remain, which is frame 16000 at an output rate
// of 16000.
std::optional<int64_t> FfmpegAudioFileReader::outputFrameOf(const AVFrame* frame) const
{
    int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        return std::nullopt;
    const AVStream* stream = m_format->streams[m_streamIndex];
    if (stream->start_time != AV_NOPTS_VALUE)
        pts -= stream->start_time;
    return av_rescale_q_rnd(pts, stream->time_base, AVRational{1, m_outputRate},
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Appends the converted frame to `out`; a null frame draws out what the resampler still holds. The
// vector first grows to the upper bound the resampler gives, as the exact count is known only
// after the conversion, and is then cut to what was kept.
template <typename Sample>
void FfmpegAudioFileReader::convert(const AVFrame* frame, std::vector<Sample>& out)
{
    const int inFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(m_resampler, inFrames);
    if (capacity <= 0)
        return;
    const size_t channels = size_t(m_outputChannels);
    const size_t start = out.size();
    out.resize(start + size_t(capacity) * channels);
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + start);
    const int produced = swr_convert(m_resampler, &target, capacity,
                                     frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                     inFrames);
    // A failed conversion returns a negative number and counts as no frames.
    size_t kept = size_t(std::max(produced, 0));
    if (m_seekTarget && m_nextFrame) {
        // Frames before the seek target were only decoded to build the ones after it.
        const int64_t early = std::clamp<int64_t>(*m_seekTarget - *m_nextFrame, 0, int64_t(kept));
        // With a target of 16000, a next frame of 12000 and 6000 frames produced, the first 4000
        // are dropped and 2000 kept; the next frame becomes 18000, which ends the trimming. Had
        // only 1000 been produced, all would be dropped and the trimming would go on at 13000. If
        // decoding begins after the target, nothing is dropped.
        if (early > 0) {
            std::memmove(out.data() + start, out.data() + start + size_t(early) * channels,
                         (kept - size_t(early)) * channels * sizeof(Sample));
            kept -= size_t(early);
        }
        *m_nextFrame += std::max(produced, 0);
        if (*m_nextFrame >= *m_seekTarget)
            m_seekTarget.reset();
    }
    out.resize(start + kept * channels);
}

// Appends at least `maxFrames` frames unless the audio ends first, and may go past that, since a
// decoded frame is converted whole: at equal rates, a request for 1000 met by a frame of 1024
// yields 1024. A closed reader, or a sample type other than the one given to open(), yields false
// and no samples.
template <typename Sample>
bool FfmpegAudioFileReader::readInto(std::vector<Sample>& out, size_t maxFrames, SampleFormat format)
{
    if (!m_format || format != m_sampleFormat)
        return false;
    const size_t before = out.size();
    const size_t target = before + maxFrames * size_t(m_outputChannels);
    const auto flushResampler = [&] {
        // The resampler's filter holds back the last few samples; without this step the end of the
        // audio would be missing. The flag keeps it to one time.
        if (!m_resamplerFlushed) {
            m_resamplerFlushed = true;
            convert(nullptr, out);
        }
    };
    while (out.size() < target && !m_decoderDrained) {
        // The decoder is asked for output before it is fed. A packet is sent only after it
        // answered EAGAIN, when it is ready to accept one.
        const int rc = avcodec_receive_frame(m_codec, m_frame);
        if (rc == 0) {
            // Without a time stamp the first frame is taken to lie at the target, so nothing is
            // trimmed.
            if (m_seekTarget && !m_nextFrame)
                m_nextFrame = outputFrameOf(m_frame).value_or(*m_seekTarget);
            convert(m_frame, out);
            av_frame_unref(m_frame);
            continue;
        }
        if (rc == AVERROR_EOF) {
            m_decoderDrained = true;
            flushResampler();
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A decoder that fails for good ends the readable audio.
            m_decoderDrained = true;
            flushResampler();
            break;
        }
        // The input is over but the decoder has not reported its end yet, so it is told again to
        // drain.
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
        // The packet's data has to be given up before the next av_read_frame, whether it was
        // decoded or belonged to another stream.
        av_packet_unref(m_packet);
    }
    // The call that reaches the end still returns true if it added samples; the one after it
    // returns false.
    return out.size() > before || !m_decoderDrained;
}

bool FfmpegAudioFileReader::read(std::vector<int16_t>& out, size_t maxFrames)
{
    return readInto(out, maxFrames, SampleFormat::int16);
}

bool FfmpegAudioFileReader::read(std::vector<float>& out, size_t maxFrames)
{
    return readInto(out, maxFrames, SampleFormat::float32);
}

std::expected<void, QString> FfmpegAudioFileReader::seek(int64_t frame)
{
    if (!m_format)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    // `frame` counts at the output rate, and a negative one means the beginning.
    frame = std::max<int64_t>(frame, 0);
    const AVStream* stream = m_format->streams[m_streamIndex];
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int64_t preroll = av_rescale_q(kSeekPrerollMicroseconds, AVRational{1, 1'000'000}, stream->time_base);
    const int64_t target = start + av_rescale_q(frame, AVRational{1, m_outputRate}, stream->time_base);
    // With units of 1/48000 s, a start of 0 and an output rate of 16000, frame 16000 lies at
    // 48000; the preroll is 12000 units, so decoding starts from 36000 or the nearest seek point
    // before it. Close to the beginning the stream's start is the limit.
    const int64_t from = std::max(start, target - preroll);
    int rc = av_seek_frame(m_format, m_streamIndex, from, AVSEEK_FLAG_BACKWARD);
    // If the file cannot seek there, go to its start, accepting a frame that is no key frame.
    // Reading then decodes all the way to the target and drops what comes before it.
    if (rc < 0)
        rc = av_seek_frame(m_format, m_streamIndex, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (rc < 0)
        return std::unexpected(ffmpegError("Cannot seek in the audio file", rc));
    // This discards frames of the old position and also lets a decoder that had reached its end
    // accept packets again.
    avcodec_flush_buffers(m_codec);
    // The resampler's history belongs to the old position.
    if (!makeResampler())
        return std::unexpected(QStringLiteral("Cannot convert the audio of this file"));
    m_inputDone = m_decoderDrained = m_resamplerFlushed = false;
    m_seekTarget = frame;
    // The demuxer may land well before the requested point, so the real position is taken from the
    // first frame decoded.
    m_nextFrame.reset();
    return {};
}

std::expected<AudioFileReader::AudioStream, Failure>
FfmpegAudioFileReader::inspect(const QString& path, AudioFileReader::Inspection depth)
{
    quietFfmpegLog();
    AVFormatContext* opened = nullptr;
    const QByteArray nativePath = path.toLocal8Bit();
    int rc = avformat_open_input(&opened, nativePath.constData(), nullptr, nullptr);
    if (rc < 0)
        return std::unexpected(failureFromCode("Cannot open the audio file", rc));
    const Input input(opened);
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0)
        return std::unexpected(failureFromCode("Cannot read the audio file", rc));
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AudioFileReader::AudioStream found;
    // A file without audio is a valid answer, not a failure: the result is returned with its
    // initial values.
    if (index < 0)
        return found;
    const AVStream* stream = input->streams[index];
    found.hasAudio = true;
    found.sampleRate = stream->codecpar->sample_rate;
    found.channels = stream->codecpar->ch_layout.nb_channels;
    // The header depth takes the container's word for the length and reads no further. The other
    // depth walks through the packets, which finds the length of a file whose header has none or
    // is out of date.
    if (depth == AudioFileReader::Inspection::header) {
        if (stream->duration != AV_NOPTS_VALUE)
            found.seconds = double(stream->duration) * av_q2d(stream->time_base);
        return found;
    }

    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != index)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    // Raw PCM packets may carry no duration: their size says it.
    const int bytesPerFrame = av_get_bits_per_sample(stream->codecpar->codec_id) / 8 * found.channels;
    int64_t first = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;
    AVPacket* packet = av_packet_alloc();
    // The walk stops at the end of the file or at the first read error, so a file that was cut off
    // is measured up to the cut.
    while (av_read_frame(input.get(), packet) >= 0) {
        if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_CORRUPT)
            && packet->pts != AV_NOPTS_VALUE) {
            int64_t length = packet->duration;
            // For 16-bit stereo PCM a frame takes 16 / 8 * 2 = 4 bytes, so a packet of 4096 bytes
            // lasts 1024 frames. For codecs such as AAC the size per frame is 0 and this is
            // skipped.
            if (length <= 0 && bytesPerFrame > 0 && found.sampleRate > 0)
                length = av_rescale_q(packet->size / bytesPerFrame, AVRational{1, found.sampleRate},
                                      stream->time_base);
            // Packets need not arrive in the order of their time stamps, so the smallest start and
            // the largest end are kept.
            first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
            end = end == AV_NOPTS_VALUE ? packet->pts + length : std::max(end, packet->pts + length);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (end != AV_NOPTS_VALUE) {
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : first;
        // A start of 1024 and an end of 97024 in units of 1/48000 s give 2 seconds. Gaps between
        // packets count as length, and an end before the stated start gives 0.
        found.seconds = std::max(0.0, double(end - start) * av_q2d(stream->time_base));
    }
    return found;
}

KESTRELINK_ENGINE_FACTORY(AudioFileReaderEngine, FfmpegAudioFileReader)

} // namespace kestrelink::platform
