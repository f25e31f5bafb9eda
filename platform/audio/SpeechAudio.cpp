/*
 * Turns recorded audio files into one mono speech WAV, and cuts ranges out of such audio. A
 * preparation first looks for an existing destination that is newer than its sources and already
 * in the right format, and returns its length without decoding anything. Otherwise it decodes the
 * sources side by side, averages them block by block into a partial file and renames that over the
 * destination. Cancellation is asked about between blocks, so work stops at a block boundary.
 * Cutting a range is a separate path with one reader and one writer, sharing the block size and
 * the WAV settings with the mix.
 */
#include "platform/audio/SpeechAudio.h"

#include "core/meetings/MeetingLog.h"
#include "core/meetings/SpeechFrames.h"
#include "platform/audio/AudioFileReader.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelink::platform {

namespace {

using SpeechAudio::Result;

// One second of speech: the unit of mixing, copying and cancellation.
constexpr size_t kBlockFrames = SpeechFrames::rate;

// Preparations, and the decoders inside them, each kept apart from the shared pool so that
// a long mix never holds up short work; a preparation waits on its decoders, so they never
// share threads.
QThreadPool& makePool(int threads)
{
    // Never deleted, so no pool destructor waits for running work when the program exits.
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(30'000);
    return *pool;
}

QThreadPool& preparationPool()
{
    static QThreadPool& pool = makePool(2);
    return pool;
}

QThreadPool& decoderPool()
{
    // Shared by the preparations running at once: decodes beyond four wait in the queue.
    static QThreadPool& pool = makePool(4);
    return pool;
}

// An empty check means the work cannot be cancelled; it is tested first because an empty function
// must not be called.
bool cancelled(const SpeechAudio::CancelCheck& isCancelled)
{
    return isCancelled && isCancelled();
}

// The content-modification time to the nanosecond; none when it cannot be read.
std::optional<timespec> modificationTime(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_mtim;
}

// Nanoseconds decide only between equal seconds: 10 s 7 ns is later than 10 s 5 ns. Equal times
// are not later, so a destination stamped the same as its source still counts as current.
bool isLater(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The length of an existing speech file that can be used as it is.
std::optional<double> reusableLength(const QStringList& sources, const QString& destination)
{
    const std::optional<timespec> built = modificationTime(destination);
    if (!built)
        return std::nullopt;
    for (const QString& source : sources) {
        // A date that cannot be read counts as the distant future.
        const std::optional<timespec> recorded = modificationTime(source);
        if (!recorded || isLater(*recorded, *built))
            return std::nullopt;
    }
    AudioFileReader reader;
    if (!reader.open(destination, SpeechFrames::rate, 1))
        return std::nullopt;
    // The reader converts to whatever rate it is asked for, so opening alone proves nothing: the
    // file's own format has to be speech rate and mono, with a known length above zero.
    const AudioFileReader::SourceFormat& format = reader.sourceFormat();
    if (format.sampleRate != SpeechFrames::rate || format.channels != 1 || format.frames <= 0)
        return std::nullopt;
    return SpeechFrames::toSeconds(format.frames);
}

// One recorded file being decoded: what it has given and not yet been mixed.
struct MixSource {
    QString path;
    AudioFileReader reader;
    // Mono samples at the speech rate; the first `used` of them are already in the mix and are
    // dropped by the next `fill`.
    std::vector<float> pending;
    size_t used = 0;
    bool ended = false;

    size_t available() const { return pending.size() - used; }
    // Decodes until a block is waiting or the file has ended.
    void fill()
    {
        if (used > 0) {
            pending.erase(pending.begin(), pending.begin() + ptrdiff_t(used));
            used = 0;
        }
        // One read may bring less than was asked for, hence the loop. Afterwards either a whole
        // block is waiting or `ended` is set, which the mixing loop relies on to tell a short
        // block from a slow file.
        while (!ended && pending.size() < kBlockFrames) {
            if (!reader.read(pending, kBlockFrames - pending.size()))
                ended = true;
        }
    }
};

MeetingFailure failure(const QString& message)
{
    return MeetingFailure{message};
}

// Mixes in lockstep: each round tops up every source, adds up one block and writes it. The
// destination is touched only by the final rename, so a failed or cancelled mix leaves an earlier
// speech file as it was.
Result buildMix(const QStringList& sources, const QString& destination,
                const SpeechAudio::CancelCheck& isCancelled)
{
    std::vector<std::unique_ptr<MixSource>> mix;
    std::optional<QString> firstError;
    for (const QString& path : sources) {
        auto source = std::make_unique<MixSource>();
        source->path = path;
        const auto opened = source->reader.open(path, SpeechFrames::rate, 1,
                                                AudioFileReader::SampleFormat::float32);
        if (!opened) {
            // One damaged file must not lock away the others.
            qCWarning(meetingLog()) << "Speech audio leaves out an unreadable file"
                                    << QFileInfo(path).fileName() << opened.error();
            // A file without an audio stream is no error worth reporting by itself: if nothing can
            // be opened and only such files were given, the caller gets `noAudio`; otherwise the
            // first real error.
            if (opened.error() != AudioFileReader::noAudioStream && !firstError)
                firstError = opened.error();
            continue;
        }
        mix.push_back(std::move(source));
    }
    if (mix.empty())
        return std::unexpected(failure(firstError.value_or(SpeechAudio::noAudio)));

    const QString partial = SpeechAudio::partialPath(destination);
    PcmFileWriter writer;
    if (auto opened = writer.open(partial, SpeechAudio::wavSettings()); !opened) {
        QFile::remove(partial);
        return std::unexpected(failure(opened.error()));
    }
    auto fail = [&](const MeetingFailure& why) -> Result {
        writer.finish();
        QFile::remove(partial);
        return std::unexpected(why);
    };

    // Averaging keeps the sum in range: samples of 0.8 and 0.6 from two files give 0.4 + 0.3 =
    // 0.7. The gain stays the same when a file ends, so the others do not jump in loudness.
    const float gain = 1.0f / float(mix.size());
    std::vector<float> block(kBlockFrames);
    while (true) {
        if (cancelled(isCancelled))
            return fail(MeetingFailure::cancellation());
        // Every file but the first decodes on a worker while this thread decodes the first.
        std::vector<QFuture<void>> decoding;
        for (size_t i = 1; i < mix.size(); ++i)
            decoding.push_back(QtConcurrent::run(&decoderPool(), [source = mix[i].get()] { source->fill(); }));
        // The workers change their sources' buffers, so all of them must be done before anything
        // below reads `pending`.
        mix.front()->fill();
        for (QFuture<void>& running : decoding)
            running.waitForFinished();

        // The longest source sets the block, up to one second: with 300 and 1000 frames left, 1000
        // are written, the last 700 from one file alone. Zero means that every source has ended
        // and is used up.
        size_t frames = 0;
        for (const auto& source : mix)
            frames = std::max(frames, std::min(source->available(), kBlockFrames));
        if (frames == 0)
            break;
        std::fill(block.begin(), block.begin() + ptrdiff_t(frames), 0.0f);
        // A file that has ended is silence for the rest of the mix.
        for (const auto& source : mix) {
            const size_t take = std::min(source->available(), frames);
            const float* samples = source->pending.data() + source->used;
            for (size_t i = 0; i < take; ++i)
                block[i] += samples[i] * gain;
            source->used += take;
        }
        if (auto written = writer.write(block.data(), frames); !written)
            return fail(failure(written.error()));
    }

    const int64_t length = writer.framesWritten();
    if (auto finished = writer.finish(); !finished)
        return fail(failure(finished.error()));
    if (length == 0)
        return fail(failure(SpeechAudio::noAudio));
    // One step: the destination is the old speech file or the new one, never neither.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
        // Taken before the partial file is removed, since that call may change `errno`.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partial);
        return std::unexpected(failure(QStringLiteral("Cannot save the speech audio: %1").arg(reason)));
    }
    qCInfo(meetingLog(), "Speech audio prepared sources=%d seconds=%.2f", int(mix.size()),
           SpeechFrames::toSeconds(length));
    return SpeechFrames::toSeconds(length);
}

} // namespace

// Rate and channel count must agree with what `reusableLength` demands, or each finished file
// would be turned down and mixed again on the next call.
PcmFileWriter::Settings SpeechAudio::wavSettings()
{
    PcmFileWriter::Settings settings;
    settings.container = PcmFileWriter::Container::wav;
    settings.encoding = PcmFileWriter::Encoding::int16;
    settings.sampleRate = SpeechFrames::rate;
    settings.channels = 1;
    return settings;
}

// Stays in the destination's folder, so the rename does not cross file systems. Only the last
// suffix is replaced: `talk.v2.wav` gives `talk.v2.partial.wav`.
QString SpeechAudio::partialPath(const QString& destination)
{
    const QFileInfo info(destination);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".partial.wav"));
}

SpeechAudio::Result prepareSpeechAudio(const QStringList& sources, const QString& destination,
                                       const SpeechAudio::CancelCheck& isCancelled)
{
    if (const std::optional<double> length = reusableLength(sources, destination))
        return *length;
    return buildMix(sources, destination, isCancelled);
}

QFuture<SpeechAudio::Result> prepareSpeechAudioInBackground(const QStringList& sources,
                                                            const QString& destination)
{
    // The lists are captured by value because the caller's may be gone when a thread gets to them.
    // Cancelling the future is noticed at the next block of a mix.
    return QtConcurrent::run(&preparationPool(), [sources, destination](QPromise<SpeechAudio::Result>& promise) {
        promise.addResult(prepareSpeechAudio(sources, destination, [&promise] { return promise.isCanceled(); }));
    });
}

std::expected<void, MeetingFailure> extractSpeechRange(const QString& source, const QString& destination,
                                                       double start, double duration,
                                                       const SpeechAudio::CancelCheck& isCancelled)
{
    AudioFileReader reader;
    if (auto opened = reader.open(source, SpeechFrames::rate, 1, AudioFileReader::SampleFormat::float32); !opened)
        return std::unexpected(failure(opened.error()));
    const AudioFileReader::SourceFormat& format = reader.sourceFormat();
    // The file counts frames at its own rate: 96000 frames at 48 kHz are two seconds, so twice the
    // speech rate. An unknown length becomes 0 and ends as an empty range below.
    const int64_t length = format.frames < 0 || format.sampleRate <= 0
        ? 0
        : int64_t(double(format.frames) * SpeechFrames::rate / format.sampleRate);
    const int64_t position = SpeechFrames::fromSeconds(start);
    // A range reaching past the end is shortened: 5 s from second 8 of a 10 s file gives 2 s. A
    // start beyond the end makes the count negative.
    const int64_t count = std::min(SpeechFrames::fromSeconds(duration), length - position);
    if (position < 0 || count <= 0)
        return std::unexpected(failure(SpeechAudio::rangeEmpty));
    if (position > 0) {
        if (auto moved = reader.seek(position); !moved)
            return std::unexpected(failure(moved.error()));
    }

    PcmFileWriter writer;
    if (auto opened = writer.open(destination, SpeechAudio::wavSettings()); !opened)
        return std::unexpected(failure(opened.error()));
    std::vector<float> samples;
    samples.reserve(kBlockFrames * 2);
    int64_t remaining = count;
    bool ended = false;
    while (remaining > 0) {
        if (cancelled(isCancelled))
            return std::unexpected(MeetingFailure::cancellation());
        // Both size conditions also protect the subtraction below, which is unsigned and would
        // wrap if more were buffered than is wanted.
        while (!ended && samples.size() < kBlockFrames && int64_t(samples.size()) < remaining) {
            if (!reader.read(samples, std::min<size_t>(kBlockFrames, size_t(remaining)) - samples.size()))
                ended = true;
        }
        // Frames read beyond this block stay buffered for the next round. When nothing is left
        // although frames are still owed, the file held less than its stated length, and that is
        // an error, not a shorter result.
        const size_t take = std::min({samples.size(), kBlockFrames, size_t(remaining)});
        if (take == 0)
            return std::unexpected(failure(SpeechAudio::rangeEndedEarly));
        if (auto written = writer.write(samples.data(), take); !written)
            return std::unexpected(failure(written.error()));
        samples.erase(samples.begin(), samples.begin() + ptrdiff_t(take));
        remaining -= int64_t(take);
    }
    if (auto finished = writer.finish(); !finished)
        return std::unexpected(failure(finished.error()));
    return {};
}

} // namespace kestrelink::platform
