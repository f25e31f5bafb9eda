// Hashing, staging and reassembly of a 1 GiB recording, against `openssl dgst -sha256` on the
// same file in the same run. Staging and reassembly each hash every byte twice (its chunk and
// its whole file) and write it once, so they are expected at 0.4 of the reference or better,
// and the file hash alone at 0.9. Peak memory is the resident high-water mark of the run.
#include "core/cloud/CloudLibraryManifest.h"
#include "core/cloud/Sha256.h"
#include "core/common/UuidText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

using kestrelink::CloudLibraryManifest;
using kestrelink::LibraryEntry;

constexpr qint64 kFileBytes = qint64(1) << 30;

// On the file system of the build tree, as a library's staging is on the library's.
struct Recording {
    // The recording has a library's layout, a folder named by the entry's UUID text holding its
    // audio file, because `CloudLibraryManifest::build` is given only the entry and `dir` and has
    // to find the file from them. `dir` removes the whole tree when the recording is destroyed.
    Recording()
        : dir(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cloud-bench-XXXXXX")))
    {
        entry.id = QUuid::createUuid();
        entry.status = LibraryEntry::Status::ready;
        entry.audioFiles = {QStringLiteral("microphone.m4a")};
        const QString folder = QDir(dir.path()).filePath(kestrelink::uuidText(entry.id));
        QDir().mkpath(folder);
        path = QDir(folder).filePath(entry.audioFiles[0]);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("could not create the benchmark recording");
        QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
        // The xorshift state must not start at zero, since shifts and xors of zero give zero again
        // and the file would be all zeros. The state carries over from block to block, so the 128
        // blocks of 8 MiB that make up 1 GiB come from one continuing sequence.
        quint64 state = 0x9E3779B97F4A7C15ull;
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            // Eight bytes are copied per step, so the block size must stay a multiple of 8 or the
            // last copy would run past its end. It must also divide `kFileBytes`, because only
            // whole blocks are written and every rate assumes exactly that many bytes.
            for (qsizetype i = 0; i < block.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                memcpy(block.data() + i, &state, 8);
            }
            file.write(block);
        }
        file.close();
        // Comes after the close, so that buffered bytes have reached the file before `openssl`
        // reads it.
        referenceMBps = opensslRate();
    }

    double opensslRate() const
    {
        // The fastest of three runs is kept, so a slow first read or a busy moment does not lower
        // the bar. The time includes starting the process. A run of 0.5 s gives 1073.7 MB / 0.5 s,
        // about 2147 MB/s.
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
            if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0)
                qFatal("openssl dgst failed");
            best = std::max(best, double(kFileBytes) / 1e6 / (double(timer.nsecsElapsed()) / 1e9));
        }
        return best;
    }

    QTemporaryDir dir;
    LibraryEntry entry;
    QString path;
    double referenceMBps = 0;
};

Recording& recording()
{
    // Built on first use, because the constructor needs the application object that `main`
    // creates. The benchmarks share this one file, and each calls `recording()` ahead of its timed
    // loop, so writing the file and running `openssl` stay out of the figures.
    static Recording instance;
    return instance;
}

// Forgets the resident high-water mark so that the next reading is this benchmark's own.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // The mark falls back to the current resident size, not to zero, so later readings still
    // include what the process already holds.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as `VmHWM:   204800 kB` is cut to `204800` and divided by 1024, giving 200
        // MiB. A result of -1 means that the figure could not be read.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Figures of the mean iteration; the peak memory of the last one.
void report(benchmark::State& state, double totalSeconds, double expectedRatio)
{
    // With 3 s over three iterations the mean is 1 s and the rate 1073.7 MB/s. Against a reference
    // of 2000 MB/s the ratio is 0.54, which meets an expected 0.4 but not 0.9.
    const double rate = double(kFileBytes) / 1e6 / (totalSeconds / double(state.iterations()));
    state.counters["MB_per_s"] = rate;
    state.counters["openssl_MB_per_s"] = recording().referenceMBps;
    state.counters["ratio"] = rate / recording().referenceMBps;
    state.counters["meets_reference"] = rate / recording().referenceMBps >= expectedRatio ? 1 : 0;
    state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_Sha256OfFile(benchmark::State& state)
{
    Recording& rec = recording();
    // Pieces that stay in the CPU's cache, as staging reads them.
    constexpr std::size_t piece = 256 * 1024;
    auto buffer = std::make_unique<char[]>(piece);
    double total = 0;
    for (auto _ : state) {
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        const int fd = ::open(QFile::encodeName(rec.path).constData(), O_RDONLY | O_CLOEXEC);
        kestrelink::Sha256 hash;
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.get(), piece)) > 0)
            hash.update(buffer.get(), std::size_t(got));
        ::close(fd);
        // Keeps the compiler from dropping a digest that nothing else reads.
        benchmark::DoNotOptimize(hash.finish());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    report(state, total, 0.9);
}
BENCHMARK(BM_Sha256OfFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StageRecording(benchmark::State& state)
{
    Recording& rec = recording();
    double total = 0;
    for (auto _ : state) {
        const QString staging = QDir(rec.dir.path()).filePath(QStringLiteral("staging"));
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        const auto manifest = CloudLibraryManifest::build(rec.entry, rec.dir.path(), staging);
        // The clock is read before the clean-up, so deleting the staged files is not counted.
        // Deleting them lets each iteration stage into an empty place again.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!manifest)
            state.SkipWithError("staging failed");
        state.SetIterationTime(seconds);
        total += seconds;
        QDir(staging).removeRecursively();
    }
    report(state, total, 0.4);
}
BENCHMARK(BM_StageRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReassembleRecording(benchmark::State& state)
{
    Recording& rec = recording();
    const QString staging = QDir(rec.dir.path()).filePath(QStringLiteral("chunks"));
    // Staged once, outside the measure: every iteration restores from these same chunks, so they
    // are removed only after the loop, while each restored output goes at the end of its own
    // iteration.
    const auto manifest = CloudLibraryManifest::build(rec.entry, rec.dir.path(), staging);
    if (!manifest) {
        state.SkipWithError("staging failed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const QString output = QDir(rec.dir.path()).filePath(QStringLiteral("restored"));
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        const auto restored = manifest->restoreAudio(staging, output);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!restored)
            state.SkipWithError("reassembly failed");
        state.SetIterationTime(seconds);
        total += seconds;
        QDir(output).removeRecursively();
    }
    report(state, total, 0.4);
    QDir(staging).removeRecursively();
}
BENCHMARK(BM_ReassembleRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
