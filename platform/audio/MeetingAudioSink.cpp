/*
 * Writes captured audio to one file at the places its times call for, with silence where nothing
 * was delivered. `append` works out the places under `m_stateMutex`, then writes under
 * `m_fileMutex`; the two are never held together. The first buffer with something to write makes
 * the file and starts a thread that syncs it to the disk beside the writes. The first failure
 * stops all further writing through `fail`, and `close` fills up to the recording's end, joins the
 * thread and finishes the file.
 */
#include "platform/audio/MeetingAudioSink.h"

#include "core/meetings/MeetingLog.h"
#include "platform/audio/PcmFileWriter.h"
#include "platform/files/FolderHandle.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrelink::platform {

namespace {

class CafFile final : public MeetingAudioSink::File {
public:
    ~CafFile() override { closeSyncDescriptor(); }

    std::expected<void, QString> open(const QString& path, int sampleRate, int channels) override
    {
        PcmFileWriter::Settings settings;
        settings.container = PcmFileWriter::Container::caf;
        settings.encoding = PcmFileWriter::Encoding::float32;
        settings.sampleRate = sampleRate;
        settings.channels = channels;
        if (auto opened = m_writer.open(path, settings); !opened)
            return opened;
        // A sync reaches only what the system has been given, so the header is handed over now.
        if (auto flushed = m_writer.flush(); !flushed)
            return flushed;
        // A descriptor of its own for the syncs, which run beside the writes.
        m_syncDescriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        // Made absolute now, so a later change of the working directory does not matter to the
        // folder's sync.
        m_folder = QFileInfo(path).absolutePath();
        return {};
    }
    std::expected<void, QString> write(const float* samples, size_t frames) override
    {
        return m_writer.write(samples, frames);
    }
    int64_t frames() const override { return m_writer.framesWritten(); }
    std::expected<void, QString> flush() override { return m_writer.flush(); }
    std::expected<void, QString> sync() override
    {
        // `fdatasync` works on the file, not on the descriptor, so this read-only one covers what
        // the writer wrote through its own. EINVAL means that this kind of file cannot be synced,
        // and is no failure.
        if (m_syncDescriptor < 0 || (::fdatasync(m_syncDescriptor) != 0 && errno != EINVAL))
            return std::unexpected(QStringLiteral("Writing the audio file failed: %1")
                                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        // The new file's entry too, once, so that the file itself survives a power loss.
        if (!m_folderSynced) {
            FolderHandle(m_folder).sync();
            m_folderSynced = true;
        }
        return {};
    }
    std::expected<void, QString> close() override
    {
        // The syncing thread must have ended before this, or the descriptor would be closed under
        // a running sync.
        closeSyncDescriptor();
        return m_writer.finish();
    }

private:
    void closeSyncDescriptor()
    {
        if (m_syncDescriptor >= 0)
            ::close(m_syncDescriptor);
        // The destructor comes here again after `close`; without this it would close a number that
        // may belong to another file by then.
        m_syncDescriptor = -1;
    }

    PcmFileWriter m_writer;
    int m_syncDescriptor = -1;
    QString m_folder;
    bool m_folderSynced = false;
};

// Positions beyond this are no real recording; the fill is skipped rather than trusted.
constexpr double kLongestPositionSeconds = 30.0 * 24 * 3600;
// Frames the file has already by up to this many are the rounding of the buffers' times, not
// audio delivered twice: they are written on.
constexpr int64_t kRoundingFrames = 32;

} // namespace

MeetingAudioSink::MeetingAudioSink(QString path) : MeetingAudioSink(std::move(path), Options{}) {}

MeetingAudioSink::MeetingAudioSink(QString path, Options options)
    : m_path(std::move(path)), m_options(std::move(options)), m_pauseTail(m_options.sampleRate)
{
    // Filled in once here, so the clock and the file maker are called elsewhere without a check.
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
    const std::lock_guard lock(m_stateMutex);
    m_onFailure = std::move(onFailure);
}

void MeetingAudioSink::markOrigin()
{
    markOrigin(m_options.clock());
}

void MeetingAudioSink::markOrigin(Clock::time_point origin)
{
    const std::lock_guard lock(m_stateMutex);
    // From here on buffers are placed by their time; without an origin they are written one after
    // another.
    m_placement.emplace(origin, m_options.sampleRate);
}

void MeetingAudioSink::setPaused(bool paused)
{
    const std::lock_guard lock(m_stateMutex);
    if (m_placement) {
        if (paused)
            m_placement->pause(m_options.clock());
        else
            m_placement->resume(m_options.clock());
    }
    // Decides in `append` only while there is no origin; with one, the placement knows what falls
    // into a pause.
    m_paused = paused;
}

void MeetingAudioSink::close()
{
    // Where the recording stopped, unless a failure ended the file before.
    std::optional<int64_t> end;
    {
        const std::lock_guard lock(m_stateMutex);
        // A pause still open ends the recording where it began: paused 60 s in and closed at 90 s,
        // the file is filled to 60 s.
        if (!m_ended && m_placement)
            end = m_placement->positionAt(m_placement->pausedSince().value_or(m_options.clock()));
        m_paused = true;
        // Turns away later buffers; one already past that check either writes before the file lock
        // is taken below or finds `m_closed`.
        m_ended = true;
    }
    std::unique_ptr<File> file;
    std::thread syncer;
    {
        const std::lock_guard lock(m_fileMutex);
        // A second call, such as the destructor's after an explicit `close`, ends here.
        if (m_closed)
            return;
        m_closed = true;
        std::optional<QString> failure;
        // Without a single buffer written there is no file, and none is made just for silence.
        if (m_file && end && !fillLocked(*end, m_channels, failure))
            qCWarning(meetingLog()) << "System audio could not be written up to its end:" << *failure;
        file = std::move(m_file);
        syncer = std::move(m_syncer);
    }
    // Neither lock is held while a sync in progress ends or the file is finished, which
    // syncs it.
    stopSyncing(syncer);
    // The syncing thread has been joined, so nothing else uses the file now.
    if (file) {
        if (auto closed = file->close(); !closed)
            qCWarning(meetingLog()) << "System audio file close failed:" << closed.error();
    }
}

bool MeetingAudioSink::writeLocked(const float* samples, size_t frames, std::optional<QString>& failure)
{
    if (auto written = m_file->write(samples, frames); !written) {
        failure = written.error();
        return false;
    }
    // Silence counts as well as audio, so a long fill makes a sync due too.
    m_unsyncedFrames += int64_t(frames);
    return true;
}

bool MeetingAudioSink::fillLocked(int64_t position, int channels, std::optional<QString>& failure)
{
    // At 48000 Hz this is 124,416,000,000 frames. Such a position is no failure: the audio is then
    // written on where the file ends.
    if (double(position) >= kLongestPositionSeconds * m_options.sampleRate)
        return true;
    int64_t gap = position - m_file->frames();
    // Kept between calls and never written to, so it stays zero and later gaps reuse it. A
    // position the file has already passed gives a negative gap and writes nothing.
    if (gap > 0)
        m_silence.resize(size_t(silenceBlockFrames) * size_t(channels), 0.0f);
    while (gap > 0) {
        const int64_t chunk = std::min(gap, silenceBlockFrames);
        if (!writeLocked(m_silence.data(), size_t(chunk), failure))
            return false;
        gap -= chunk;
    }
    return true;
}

bool MeetingAudioSink::writeAtLocked(int64_t position, const float* samples, size_t frames,
                                     std::optional<QString>& failure)
{
    // With 1000 frames in the file and a buffer of 480 for position 900, `early` is 100: the first
    // 100 are dropped and 380 written. For position 980 it is 20, within the rounding, and all 480
    // are written.
    const int64_t early = m_file->frames() - position;
    if (early > kRoundingFrames) {
        // The file holds audio of these moments already (the capture was placed anew a little
        // earlier, or a new output's capture began): what follows keeps its place.
        const size_t skipped = size_t(std::min<int64_t>(early, int64_t(frames)));
        samples += skipped * size_t(m_channels);
        frames -= skipped;
    } else {
        // Only the message depends on these limits: a gap of 10 frames, or one before the first
        // audio, is filled without it.
        const int64_t file = m_file->frames();
        if (file > 0 && position - file > kRoundingFrames)
            qCInfo(meetingLog()) << "System audio: nothing delivered for"
                                 << 1000.0 * double(position - file) / m_options.sampleRate << "ms at"
                                 << double(file) / m_options.sampleRate << "s, filled with silence";
        if (!fillLocked(position, m_channels, failure))
            return false;
    }
    // A buffer that lies wholly in what the file holds is used up, which is success.
    return frames == 0 || writeLocked(samples, frames, failure);
}

void MeetingAudioSink::append(const AudioCaptureBuffer& buffer)
{
    if (buffer.frames == 0 || !buffer.samples)
        return;
    // Which frames go where: without an origin, all of them as they come unless paused. What
    // was held back during a pause goes first, where it lies now that the pause has ended.
    std::optional<std::vector<TrackPlacement::Run>> runs;
    std::vector<PauseTail::Piece> released;
    std::vector<std::vector<TrackPlacement::Run>> releasedRuns;
    {
        const std::lock_guard lock(m_stateMutex);
        if (m_ended || (m_paused && !m_placement))
            return;
        if (m_placement) {
            released = m_pauseTail.release(buffer.time);
            for (const PauseTail::Piece& piece : released)
                releasedRuns.push_back(m_placement->place(piece.time, piece.frames()));
            runs = m_placement->place(buffer.time, buffer.frames);
            if (const auto pausedSince = m_placement->pausedSince()) {
                const auto from = PauseTail::keptFrom(*pausedSince, m_options.clock());
                // Still paused: the released pieces go back ahead of the new buffer, so that the
                // tail keeps the order of time.
                for (const PauseTail::Piece& piece : released)
                    m_pauseTail.hold(piece.time, piece.samples.data(), piece.frames(), piece.channels, from);
                m_pauseTail.hold(buffer.time, buffer.samples, buffer.frames, buffer.channels, from);
            }
        }
    }
    const bool releasedNothing = std::all_of(releasedRuns.begin(), releasedRuns.end(),
                                             [](const auto& placed) { return placed.empty(); });
    // Returns before a file is made, so audio that falls wholly into a pause does not create one.
    if (runs && runs->empty() && releasedNothing)
        return;
    std::optional<QString> failure;
    bool syncDue = false;
    {
        const std::lock_guard lock(m_fileMutex);
        // `close` may have run since the state lock was let go; without this a new file would be
        // made after it.
        if (m_closed)
            return;
        if (!m_file) {
            // Made this late because the channel count is known only from a buffer.
            auto file = m_options.makeFile();
            if (auto opened = file->open(m_path, m_options.sampleRate, buffer.channels); !opened) {
                // `m_file` stays empty then, and the set `failure` keeps each step below from
                // using it.
                failure = opened.error();
            } else {
                m_file = std::move(file);
                m_madeFile = true;
                m_channels = buffer.channels;
                // The thread gets a bare pointer. It stays valid because `close` joins the thread
                // before the file is destroyed.
                m_syncer = std::thread([this, file = m_file.get()] { syncLoop(file); });
                // The header goes to the disk first.
                syncDue = true;
            }
        }
        // Held pieces are older than this buffer and must go first: the file only grows, so audio
        // written late would be dropped as already there.
        for (size_t k = 0; k < released.size() && !failure; ++k) {
            for (const TrackPlacement::Run& run : releasedRuns[k]) {
                // The file keeps the channel count of its first buffer, so a held piece with
                // another count is left out.
                if (released[k].channels != m_channels)
                    break;
                // Runs count frames while samples are interleaved: with two channels, a run that
                // begins at frame 100 begins at sample 200.
                if (!writeAtLocked(run.position, released[k].samples.data() + run.first * size_t(m_channels),
                                   run.frames, failure))
                    break;
            }
        }
        if (!failure && runs) {
            for (const TrackPlacement::Run& run : *runs) {
                if (!writeAtLocked(run.position, buffer.samples + run.first * size_t(buffer.channels), run.frames,
                                   failure))
                    break;
            }
        } else if (!failure) {
            // No origin was marked: the whole buffer goes to the file's end. The result is read
            // from `failure` below.
            writeLocked(buffer.samples, buffer.frames, failure);
        }
        // Each buffer reaches the system at once, so that the program's end costs nothing
        // of it; the disk gets it about once a second, from the syncing thread.
        if (!failure) {
            if (auto flushed = m_file->flush(); !flushed)
                failure = flushed.error();
        }
        // One second of frames: at 48000 Hz, buffers of 480 make a sync due with every hundredth.
        if (!failure && m_unsyncedFrames >= m_options.sampleRate) {
            m_unsyncedFrames = 0;
            syncDue = true;
        }
    }
    // Told only after the file lock is released, since `fail` takes the state lock and runs a
    // handler of the caller's.
    if (failure) {
        fail(*failure);
        return;
    }
    if (syncDue) {
        {
            const std::lock_guard lock(m_syncMutex);
            m_syncDue = true;
        }
        m_syncWake.notify_one();
    }
}

void MeetingAudioSink::fail(const QString& message)
{
    // Copied under the lock and called outside it, so the handler may use the methods that take
    // this lock. It can run on the syncing thread, so it must not call `close`, which joins that
    // thread.
    std::function<void(const QString&)> onFailure;
    {
        const std::lock_guard lock(m_stateMutex);
        // Nothing more is written, whatever comes, and only the first failure is told.
        if (m_ended)
            return;
        m_paused = true;
        m_ended = true;
        onFailure = m_onFailure;
    }
    qCWarning(meetingLog()) << "System audio could not be written:" << message;
    if (onFailure)
        onFailure(message);
}

void MeetingAudioSink::syncLoop(File* file)
{
    std::unique_lock lock(m_syncMutex);
    for (;;) {
        // The flag is kept, not counted: requests that arrive during a sync become one more sync.
        m_syncWake.wait(lock, [this] { return m_syncDue || m_syncStopping; });
        // Closing syncs what is left.
        if (m_syncStopping)
            return;
        m_syncDue = false;
        // The disk may take long; with the lock held, `append` would wait for it when it next asks
        // for a sync.
        lock.unlock();
        const auto synced = file->sync();
        // The loop goes on after a failure and waits for `close` to stop it.
        if (!synced)
            fail(synced.error());
        lock.lock();
    }
}

void MeetingAudioSink::stopSyncing(std::thread& syncer)
{
    {
        const std::lock_guard lock(m_syncMutex);
        // Never cleared again: a closed sink does not start another file.
        m_syncStopping = true;
    }
    m_syncWake.notify_one();
    // Not joinable when no file was ever made, since the thread starts with the file.
    if (syncer.joinable())
        syncer.join();
}

} // namespace kestrelink::platform
