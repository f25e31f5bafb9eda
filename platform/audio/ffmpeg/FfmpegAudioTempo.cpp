/*
 * Changes the speed of interleaved float audio without changing its pitch, by pushing it through
 * an FFmpeg filter graph. Call open first, which discards any earlier stream, then process for
 * each chunk, then finish once to collect what the filter still holds. Both process and finish
 * append to the caller's vector through drain and never clear it. A single AVFrame carries samples
 * in and then out again, so it has to be empty at each handover.
 */
#include "platform/audio/AudioTempoEngine.h"
#include "platform/audio/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace kestrelink::platform {

namespace {

// abuffer -> atempo -> abuffersink over interleaved float samples.
class FfmpegAudioTempo final : public AudioTempoEngine {
public:
    FfmpegAudioTempo() = default;
    ~FfmpegAudioTempo() override { release(); }
    FfmpegAudioTempo(const FfmpegAudioTempo&) = delete;
    FfmpegAudioTempo& operator=(const FfmpegAudioTempo&) = delete;

    std::expected<void, QString> open(int sampleRate, int channels, double tempo) override;
    void process(const float* samples, size_t frames, std::vector<float>& out) override;
    void finish(std::vector<float>& out) override;

private:
    void release();
    void drain(std::vector<float>& out);

    // Owns the filters: m_source and m_sink point into it and are never freed by themselves.
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
    AVFrame* m_frame = nullptr;
    int m_sampleRate = 0;
    int m_channels = 0;
    // Start of the next chunk, counted in frames since open. The source's time base is
    // 1/sampleRate, so the count serves as a timestamp without conversion.
    int64_t m_pts = 0;
};

} // namespace

void FfmpegAudioTempo::release()
{
    avfilter_graph_free(&m_graph);
    // Freeing the graph freed both filters, so these pointers would dangle.
    m_source = m_sink = nullptr;
    av_frame_free(&m_frame);
}

std::expected<void, QString> FfmpegAudioTempo::open(int sampleRate, int channels, double tempo)
{
    quietFfmpegLog();
    release();
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_pts = 0;
    m_graph = avfilter_graph_alloc();
    m_frame = av_frame_alloc();
    if (!m_graph || !m_frame)
        return std::unexpected(QStringLiteral("Cannot change the playback speed: out of memory"));
    // Playback is not a batch job: one thread keeps it from competing with the interface.
    m_graph->nb_threads = 1;

    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    // Both %1 markers take the rate: 48000 Hz stereo gives
    // "sample_rate=48000:sample_fmt=flt:channel_layout=stereo:time_base=1/48000".
    const QByteArray sourceArgs = QStringLiteral("sample_rate=%1:sample_fmt=flt:channel_layout=%2:time_base=1/%1")
                                      .arg(sampleRate)
                                      .arg(QString::fromLatin1(layoutName))
                                      .toLatin1();
    // Fixed notation with six decimals, so 1.5 becomes "tempo=1.500000", with a point in any
    // locale.
    const QByteArray tempoArgs = QStringLiteral("tempo=%1").arg(tempo, 0, 'f', 6).toLatin1();
    AVFilterContext* stretch = nullptr;
    int rc = avfilter_graph_create_filter(&m_source, avfilter_get_by_name("abuffer"), "in",
                                          sourceArgs.constData(), nullptr, m_graph);
    if (rc >= 0)
        rc = avfilter_graph_create_filter(&stretch, avfilter_get_by_name("atempo"), "tempo",
                                          tempoArgs.constData(), nullptr, m_graph);
    if (rc >= 0)
        rc = avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                          nullptr, m_graph);
    if (rc >= 0) {
        // Pins the output to packed floats, since drain reads data[0] as interleaved float. It
        // must be set before the graph is configured, which is when formats are negotiated.
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        rc = av_opt_set_int_list(m_sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    }
    if (rc >= 0)
        rc = avfilter_link(m_source, 0, stretch, 0);
    if (rc >= 0)
        rc = avfilter_link(stretch, 0, m_sink, 0);
    if (rc >= 0)
        rc = avfilter_graph_config(m_graph, nullptr);
    if (rc < 0) {
        const QString error = ffmpegError("Cannot change the playback speed", rc);
        release();
        return std::unexpected(error);
    }
    return {};
}

void FfmpegAudioTempo::drain(std::vector<float>& out)
{
    // Stops when the filter wants more input, at the end of the stream or on an error. The filter
    // buffers internally, so one chunk may yield nothing and a later one several frames.
    while (av_buffersink_get_frame(m_sink, m_frame) >= 0) {
        // nb_samples counts per channel: 1024 samples in stereo are 2048 floats.
        const size_t values = size_t(m_frame->nb_samples) * size_t(m_channels);
        const auto* data = reinterpret_cast<const float*>(m_frame->data[0]);
        out.insert(out.end(), data, data + values);
        av_frame_unref(m_frame);
    }
}

void FfmpegAudioTempo::process(const float* samples, size_t frames, std::vector<float>& out)
{
    if (!m_graph || frames == 0)
        return;
    m_frame->format = AV_SAMPLE_FMT_FLT;
    m_frame->sample_rate = m_sampleRate;
    av_channel_layout_default(&m_frame->ch_layout, m_channels);
    m_frame->nb_samples = int(frames);
    m_frame->pts = m_pts;
    m_pts += int64_t(frames);
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        // This chunk is dropped, but m_pts has already moved past it, so later chunks keep their
        // place in time.
        av_frame_unref(m_frame);
        return;
    }
    std::memcpy(m_frame->data[0], samples, frames * size_t(m_channels) * sizeof(float));
    // The source takes the frame's buffer over and leaves the frame empty for the next one.
    const int rc = av_buffersrc_add_frame_flags(m_source, m_frame, 0);
    // After a refused add the frame still holds its buffer; drain needs it empty either way.
    av_frame_unref(m_frame);
    if (rc >= 0)
        drain(out);
}

void FfmpegAudioTempo::finish(std::vector<float>& out)
{
    if (!m_graph)
        return;
    // A null frame marks the end of the stream and pushes the filter's tail out. The source
    // accepts nothing afterwards, so more audio needs a new open.
    if (av_buffersrc_add_frame_flags(m_source, nullptr, 0) >= 0)
        drain(out);
}

KESTRELINK_ENGINE_FACTORY(AudioTempoEngine, FfmpegAudioTempo)

} // namespace kestrelink::platform
