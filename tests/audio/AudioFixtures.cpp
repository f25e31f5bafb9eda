/*
 * Gives audio tests their sample files, live speech on the sound server, a recording of what the
 * output plays, and a way to end streams from outside. MicFeed speaks a phrase into a file,
 * repeats it and plays it into a sink, and waitUntilHeard() listens until that sound arrives
 * steadily. MonitorRecording collects the default output's monitor as mono samples and ties each
 * index to a clock time, so tests can ask what was heard since a moment. Its capture handler and
 * its readers share the samples under one mutex. The kill functions all go through killStreams(),
 * which opens a short-lived connection of its own.
 */
#include "tests/audio/AudioFixtures.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PulseAudioCapture.h"
#include "tests/support/TestHelpers.h"

#include <QElapsedTimer>

#include <pulse/pulseaudio.h>

#include <atomic>

#include <cmath>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kestrelink::test {

// Writes a mono file of 16-bit PCM samples and replaces what was there. False means that the file
// could not be opened or not fully written.
bool writeWav(const QString& path, const std::vector<int16_t>& samples, int sampleRate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    // Two bytes a sample: 16000 samples make 32000 data bytes. The RIFF size below is then 32036,
    // the 44 header bytes less the 8 that come before the counted part.
    const quint32 dataBytes = quint32(samples.size() * 2);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // In order: chunk length, PCM format, one channel, sample rate, bytes per second, bytes per
    // frame, bits per sample. The middle ones follow from two bytes a frame, so 16000 Hz gives
    // 32000 bytes per second.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate)
        << quint32(sampleRate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (int16_t s : samples)
        out << qint16(s);
    // The flush brings out write errors that would otherwise show only when the file closes, too
    // late to report.
    return out.status() == QDataStream::Ok && file.flush();
}

std::vector<int16_t> readRawPcm(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // An odd byte at the end is dropped: 5 bytes give 2 samples. A file that cannot be opened
    // gives an empty result, just as an empty file does.
    std::vector<int16_t> samples(size_t(bytes.size()) / 2);
    // Low byte first, both read as unsigned so that the low byte's sign cannot spill into the high
    // one: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint8_t(bytes[qsizetype(2 * i)]) | (uint8_t(bytes[qsizetype(2 * i + 1)]) << 8));
    return samples;
}

// Sums in double, where squares of 16-bit samples cannot overflow. The samples 300 and -300 give
// 300; no samples give 0 instead of a division by zero.
double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * double(s);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Fails when the tool does not start, crashes, returns a nonzero code or runs longer than two
// minutes. The error text is written only on failure, and the pointer may be null.
bool runFixtureTool(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess tool;
    tool.start(program, arguments);
    const bool ran = tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit
        && tool.exitCode() == 0;
    if (!ran && error)
        *error = program + QStringLiteral(": ") + tool.errorString() + QStringLiteral(" ")
            + QString::fromLocal8Bit(tool.readAllStandardError());
    return ran;
}

// Scales to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes 0.5. A
// failed decode gives an empty vector, the same as a file without samples.
std::vector<float> decodeAllFloat(const QString& path, int sampleRate, int channels)
{
    const auto samples = platform::AudioFileReader::decodeAll(path, sampleRate, channels);
    if (!samples)
        return {};
    std::vector<float> floats(samples->size());
    std::transform(samples->begin(), samples->end(), floats.begin(), [](int16_t s) { return float(s) / 32768.0f; });
    return floats;
}

QString pocketsphinxTestData(const QString& relativePath)
{
    return QDir(QStringLiteral("/usr/share/pocketsphinx/test/data")).filePath(relativePath);
}

namespace {

// Ends the streams of clients: the playback stream of index `only`, or the record streams of
// every source or of the one named.
int killStreams(bool playback, const QByteArray& sourceName = {}, uint32_t only = PA_INVALID_INDEX)
{
    // The library's callbacks are plain functions that cannot capture, so all they read or report
    // passes through this struct by pointer.
    struct State {
        pa_mainloop* loop = pa_mainloop_new();
        QByteArray sourceName;
        uint32_t only = PA_INVALID_INDEX;
        // While this is invalid, record streams of every source match.
        uint32_t source = PA_INVALID_INDEX;
        bool sourceFound = false;
        // A stream's index, and its serial where the server gives one: PipeWire's server
        // hands a freed index to the next stream, but never a serial.
        struct Stream {
            uint32_t index;
            QByteArray serial;
            bool operator==(const Stream&) const = default;
        };
        std::vector<Stream> streams;
        // Kill requests sent but not yet answered; killed counts the ones that succeeded.
        int pending = 0;
        int killed = 0;
        bool listed = false;
    } state;
    state.sourceName = sourceName;
    state.only = only;
    pa_context* context = pa_context_new(pa_mainloop_get_api(state.loop), "kestrelink-test");
    // Callbacks run only inside pa_mainloop_iterate(), so waiting means turning the loop here. The
    // condition is tested before each blocking turn, so one that already holds never blocks. A
    // failed or ended connection gives false, as does reaching the limit of turns.
    auto iterateUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 100000 && !done(); ++i) {
            if (pa_mainloop_iterate(state.loop, 1, nullptr) < 0)
                return false;
            const auto s = pa_context_get_state(context);
            if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
                return false;
        }
        return done();
    };
    // Stays -1 for every failure: no connection, an unknown source, or streams that would not go.
    // Finding nothing to end is a success and gives 0.
    int result = -1;
    // Without autospawn a missing server is an error; otherwise the library could start a new one.
    bool ready = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
        && iterateUntil([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    if (ready && !sourceName.isEmpty()) {
        pa_operation_unref(pa_context_get_source_info_by_name(
            context, sourceName.constData(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* st = static_cast<State*>(data);
                if (info)
                    st->source = info->index;
                if (eol)
                    st->sourceFound = true;
            },
            &state));
        // The lookup also ends for a name the server does not know, but then leaves the index
        // invalid. Going on would match the streams of every source.
        ready = iterateUntil([&] { return state.sourceFound; }) && state.source != PA_INVALID_INDEX;
    }
    using Stream = State::Stream;
    // Gives an empty serial where the server has none; streams are then told apart by index alone.
    static constexpr auto noteSerial = [](const pa_proplist* properties) {
        const char* serial = pa_proplist_gets(properties, "object.serial");
        return serial ? QByteArray(serial) : QByteArray();
    };
    // The client streams the server lists now (of that index or source).
    const auto listStreams = [&]() -> std::optional<std::vector<Stream>> {
        // The same state serves each new listing, so the last answer is cleared first.
        state.listed = false;
        state.streams.clear();
        if (playback)
            pa_operation_unref(pa_context_get_sink_input_info_list(
                context,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                    auto* st = static_cast<State*>(data);
                    if (eol)
                        st->listed = true;
                    else if (info && info->client != PA_INVALID_INDEX && info->index == st->only)
                        st->streams.push_back({info->index, noteSerial(info->proplist)});
                },
                &state));
        else
            pa_operation_unref(pa_context_get_source_output_info_list(
                context,
                [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                    auto* st = static_cast<State*>(data);
                    if (eol)
                        st->listed = true;
                    // Streams of modules (the rig's remapped microphone) have no client.
                    else if (info && info->client != PA_INVALID_INDEX
                             && (st->source == PA_INVALID_INDEX || info->source == st->source))
                        st->streams.push_back({info->index, noteSerial(info->proplist)});
                },
                &state));
        if (!iterateUntil([&] { return state.listed; }))
            return std::nullopt;
        // Returns a copy, because the next listing clears the vector in the state.
        return state.streams;
    };
    const auto stillListed = [&](const std::vector<Stream>& killed) -> std::optional<bool> {
        const auto now = listStreams();
        if (!now)
            return std::nullopt;
        // Compares index and serial, so a new stream that was handed a freed index is not taken
        // for the killed one.
        return std::ranges::any_of(killed, [&](const Stream& stream) { return std::ranges::find(*now, stream) != now->end(); });
    };
    const std::optional<std::vector<Stream>> found = ready ? listStreams() : std::nullopt;
    if (found) {
        for (const Stream& stream : *found) {
            ++state.pending;
            // Each answer lowers pending, also a refusal, so a stream that ended by itself after
            // the listing does not hold up the wait; it is just not counted.
            const auto killed = [](pa_context*, int success, void* data) {
                auto* st = static_cast<State*>(data);
                --st->pending;
                st->killed += success ? 1 : 0;
            };
            // Dropping the reference does not cancel the request, which goes on until its callback
            // has run.
            pa_operation_unref(playback ? pa_context_kill_sink_input(context, stream.index, killed, &state)
                                        : pa_context_kill_source_output(context, stream.index, killed, &state));
        }
        bool gone = iterateUntil([&] { return state.pending == 0; });
        // PipeWire's server acknowledges a kill before it has carried it out, and drops it
        // when the client that asked leaves first: stay until the streams are gone.
        QElapsedTimer waited;
        waited.start();
        while (gone && state.killed > 0) {
            const auto listed = stillListed(*found);
            if (!listed) {
                gone = false;
            } else if (!*listed) {
                break;
            } else if (waited.elapsed() > 10000) {
                std::fprintf(stderr, "the sound server still has the streams it was told to end\n");
                gone = false;
            } else {
                QThread::msleep(20);
            }
        }
        if (gone)
            result = state.killed;
    }
    // Reached after failures too. The context works through the loop's API, so the loop is freed
    // last.
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(state.loop);
    return result;
}

} // namespace

// Ends the recordings of any client on the default server, not only those of the calling test.
int killAllRecordStreams()
{
    return killStreams(false);
}

int killPlaybackStream(uint32_t index)
{
    return killStreams(true, {}, index);
}

// An unknown name gives -1. An empty name skips the lookup and so ends the record streams of all
// sources.
int killRecordStreamsOf(const QString& sourceName)
{
    return killStreams(false, sourceName.toUtf8());
}

MonitorRecording::MonitorRecording() : m_capture(std::make_unique<platform::PulseAudioCapture>())
{
    platform::AudioCaptureOptions options;
    options.source = QStringLiteral("@DEFAULT_MONITOR@");
    options.sampleRate = sampleRate;
    // In the output's own two channels, mixed to one here: servers mix a stereo source down
    // to mono each their own way (PulseAudio averages, PipeWire adds at -3 dB).
    options.channels = 2;
    // Small fragments arrive soon after they were recorded, which keeps the estimate of the start
    // time below close.
    options.fragment = std::chrono::milliseconds(5);
    m_open = bool(m_capture->open(options));
    // Set before start(), so that the first buffer already finds its handler.
    m_capture->setHandlers(
        [this](const platform::AudioCaptureBuffer& buffer) {
            // Read before taking the lock, so that waiting for a reader does not make the buffer
            // look later than it was.
            const Clock::time_point arrived = Clock::now();
            std::lock_guard lock(m_mutex);
            if (m_samples.empty())
                m_firstStamp = m_start = buffer.time;
            // A buffer's place is its first frame's time: what the server lost stays silent.
            const auto at = size_t(std::max<int64_t>(
                0, std::llround(std::chrono::duration<double>(buffer.time - m_firstStamp).count() * sampleRate)));
            // Fills a gap with zeros, or cuts stored samples that the new buffer overlaps. At
            // 48000 Hz a buffer stamped 10 ms after the first belongs at index 480; with 400
            // samples held, 80 zeros go in before it.
            m_samples.resize(at, 0.0f);
            const auto channels = size_t(std::max(buffer.channels, 1));
            for (size_t i = 0; i < buffer.frames; ++i) {
                float sum = 0;
                for (size_t c = 0; c < channels; ++c)
                    sum += buffer.samples[i * channels + c];
                m_samples.push_back(sum / float(channels));
            }
            // The newest sample cannot have been recorded after it arrived, so the recording began
            // no later than arrival less its whole length. With 2 s held at 12.0 s, that is 10.0
            // s, even if the stamps said 10.2 s. The start only ever moves earlier.
            const auto latestStart = arrived
                - std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(double(m_samples.size()) / sampleRate));
            m_start = std::min(m_start, latestStart);
        },
        {});
    m_open = m_open && m_capture->start();
}

MonitorRecording::~MonitorRecording()
{
    // Closed before the samples and the mutex that the handler uses are destroyed.
    m_capture->close();
}

// The reverse of indexOf(). Both read values that the handler changes and take no lock themselves;
// since() and lastSound() hold it around them.
MonitorRecording::Clock::time_point MonitorRecording::timeOf(size_t index) const
{
    return m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(index) / sampleRate));
}

// Times before the start give 0, but times after the last sample give an index past the end, so
// callers must check against the size.
size_t MonitorRecording::indexOf(Clock::time_point time) const
{
    if (m_samples.empty() || time <= m_start)
        return 0;
    return size_t(std::chrono::duration<double>(time - m_start).count() * sampleRate);
}

// Returns a copy, so the caller can work on it while recording goes on. A time past the last
// sample gives an empty vector.
std::vector<float> MonitorRecording::since(Clock::time_point from)
{
    std::lock_guard lock(m_mutex);
    const size_t at = indexOf(from);
    return at < m_samples.size() ? std::vector<float>(m_samples.begin() + std::ptrdiff_t(at), m_samples.end())
                                 : std::vector<float>{};
}

std::optional<MonitorRecording::Clock::time_point> MonitorRecording::lastSound(Clock::time_point from)
{
    std::lock_guard lock(m_mutex);
    // Walks back from the newest sample and stops at the first loud one. The index drops after the
    // comparison, so the sample at `from` is included: with 5 samples and a start of 3, it looks
    // at 4 and then 3.
    for (size_t i = m_samples.size(); i-- > indexOf(from);) {
        if (std::abs(m_samples[i]) > soundLevel)
            return timeOf(i);
    }
    return std::nullopt;
}

// Sound still on its way from the server is not counted, so the window must be longer than the
// delivery delay.
bool MonitorRecording::hearsSound(Clock::duration window)
{
    return lastSound(Clock::now() - window).has_value();
}

// Counts the silence filled into gaps as well, so it measures the time covered rather than the
// audio received.
size_t MonitorRecording::frames()
{
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

MicFeed::MicFeed(const QString& workFolder, const QString& text, const QString& sink)
    : m_wav(QDir(workFolder).filePath(QStringLiteral("mic-feed.wav"))), m_sink(sink)
{
    const QString phrase = QDir(workFolder).filePath(QStringLiteral("mic-phrase.wav"));
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), phrase, text});
    if (!speak.waitForFinished(60000) || speak.exitCode() != 0)
        return;
    // One long stream: a null sink idles at a latency of seconds between streams, and a
    // recording of its monitor would then hear the gaps late.
    QProcess repeat;
    // Plays the phrase once and then 40 times more, so a phrase of 2 s gives 82 s of speech before
    // the player has to start again.
    repeat.start(QStringLiteral("sox"), {phrase, m_wav, QStringLiteral("repeat"), QStringLiteral("40")});
    m_valid = repeat.waitForFinished(60000) && repeat.exitCode() == 0 && QFile::exists(m_wav);
    if (m_valid)
        playOnce();
}

bool MicFeed::waitUntilHeard(std::chrono::milliseconds timeout) const
{
    if (!m_valid)
        return false;
    using Clock = std::chrono::steady_clock;
    platform::PulseAudioCapture capture;
    platform::AudioCaptureOptions options;
    // For "mic_sink" the default source stays in place, so the check listens where a recorder with
    // default options would; other sinks are heard through their monitors.
    if (m_sink != QLatin1String("mic_sink"))
        options.source = m_sink + QStringLiteral(".monitor");
    if (!capture.open(options))
        return false;
    // Audio delivered against time passed, over the last second.
    std::atomic<int64_t> frames{0};
    // Stays set once a sample was loud enough, while the amount delivered is judged anew in each
    // window.
    std::atomic<bool> heard{false};
    capture.setHandlers(
        [&](const platform::AudioCaptureBuffer& buffer) {
            frames += int64_t(buffer.frames);
            for (size_t i = 0; i < buffer.frames * size_t(buffer.channels); ++i) {
                if (std::fabs(buffer.samples[i]) > 0.05f)
                    heard = true;
            }
        },
        {});
    if (!capture.start())
        return false;
    // Checked only between windows, so the call can last about one window longer than the timeout.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const int64_t before = frames.load();
        QElapsedTimer window;
        window.start();
        waitUntil([&] { return window.elapsed() >= 1000; }, std::chrono::seconds(5));
        // Seconds of audio that arrived in this window alone, compared with the time that really
        // passed. At 16000 Hz a window of 1000 ms needs 14400 frames, so a source that was loud
        // once but delivers in fits does not pass.
        const double delivered = double(frames.load() - before) / options.sampleRate;
        if (heard.load() && delivered >= 0.9 * double(window.elapsed()) / 1000.0)
            return true;
    }
    return false;
}

MicFeed::~MicFeed()
{
    // Both this flag and the disconnect come before the kill, whose finished signal would
    // otherwise start the next round.
    m_stopping = true;
    if (m_player) {
        m_player->disconnect();
        m_player->kill();
        m_player->waitForFinished(10000);
    }
}

void MicFeed::playOnce()
{
    // This may run from the finished signal of the very process it replaces, so that one is
    // deleted later, by the event loop.
    if (m_player)
        m_player.release()->deleteLater();
    m_player = std::make_unique<QProcess>();
    // The feed ends with the test process, also when it crashes: left playing, it would go
    // on into the suites that run after it on the same sound server.
    const pid_t parent = getpid();
    // Runs in the child between fork and exec. If the parent died before the death signal was set
    // up, no signal would come, so the changed parent id makes the child leave by itself. Linux
    // ties that signal to the thread that started the child, so a feed must not outlive its
    // thread.
    m_player->setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
    });
    // Queued, so the next round starts only after the process has finished handling its own end.
    QObject::connect(m_player.get(), &QProcess::finished, m_player.get(), [this] {
        if (!m_stopping)
            playOnce();
    }, Qt::QueuedConnection);
    // A low playback latency keeps the null sink rendering in small steps, as a real
    // microphone delivers.
    m_player->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                                               m_sink, m_wav});
}

MeetingSpeechFeeds::MeetingSpeechFeeds(const QString& systemText)
{
    const QDir dir(m_folder.path());
    // Each feed needs a folder of its own, because both write the same file names.
    if (!dir.mkpath(QStringLiteral("mic")) || !dir.mkpath(QStringLiteral("system")))
        return;
    m_microphone = std::make_unique<MicFeed>(dir.filePath(QStringLiteral("mic")));
    m_system = std::make_unique<MicFeed>(dir.filePath(QStringLiteral("system")), systemText, QStringLiteral("sys_out"));
    // Both feeds must be valid before either is listened to, and they are heard one after the
    // other, so each has its full timeout.
    m_heard = m_microphone->isValid() && m_system->isValid() && m_microphone->waitUntilHeard()
        && m_system->waitUntilHeard();
}

} // namespace kestrelink::test
