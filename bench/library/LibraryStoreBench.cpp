// Opening a large library, saving one change into it and typing into one of its entries, each
// measured against what the machine needs to read or write the same bytes in the same run:
// reading the index into memory for the opening, writing and syncing it for a save.
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/MachineLoad.h"
#include "core/common/Scheduler.h"
#include "core/library/DebouncedCommitter.h"
#include "core/common/UuidText.h"
#include "core/library/EntryListModel.h"
#include "core/library/LibraryEntryWatch.h"
#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

using kestrelink::LibraryEntry;
using kestrelink::LibraryStore;

using benchlib::kEntries;
using benchlib::Library;

Library& library()
{
    static Library instance;
    return instance;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The reference of the opening: the index read into memory, nothing more.
double readIndexIntoMemoryMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("could not read the benchmark library");
    const QByteArray data = file.readAll();
    benchmark::DoNotOptimize(data.constData());
    return elapsedMs(timer);
}

// The reference of a save: as many bytes as the index holds, written to a new file with plain
// write and made durable with fdatasync.
double writeAndSyncMs(const QString& path, const QByteArray& data)
{
    ::unlink(QFile::encodeName(path).constData());
    QElapsedTimer timer;
    timer.start();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        qFatal("could not create the reference file");
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t written = ::write(descriptor, data.constData() + done, size_t(data.size() - done));
        if (written < 0)
            qFatal("could not write the reference file");
        done += written;
    }
    if (::fdatasync(descriptor) != 0)
        qFatal("could not sync the reference file");
    ::close(descriptor);
    const double ms = elapsedMs(timer);
    ::unlink(QFile::encodeName(path).constData());
    return ms;
}

// Commits what the file system still owes the disk (such as the release of removed files), so
// that the next measurement starts from a clean state.
void settleFileSystem(const QString& folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::syncfs(descriptor);
        ::close(descriptor);
    }
}

// Each iteration measures the reference, then the target, so that both meet the same load.
struct AgainstReference {
    double target = 0;
    double reference = 0;
    int runs = 0;

    void add(benchmark::State& state, double targetMs, double referenceMs)
    {
        state.SetIterationTime(targetMs / 1e3);
        target += targetMs;
        reference += referenceMs;
        ++runs;
    }
    void report(benchmark::State& state, const char* referenceName, double limit) const
    {
        if (runs == 0)
            return;
        state.counters[referenceName] = reference / runs;
        state.counters["x_reference"] = target / reference;
        state.counters["x_limit"] = limit;
    }
};

// From the store's construction to its entries, against reading the index into memory
// (limit: 10 times).
void BM_OpenLibrary(benchmark::State& state)
{
    Library& lib = library();
    AgainstReference measured;
    for (auto _ : state) {
        const double reference = readIndexIntoMemoryMs(lib.indexPath());
        QElapsedTimer timer;
        timer.start();
        auto store = std::make_unique<LibraryStore>(lib.dir.path());
        const double opened = elapsedMs(timer);
        if (store->storageError() || store->entries().size() != kEntries)
            state.SkipWithError("the library did not open");
        measured.add(state, opened, reference);
    }
    measured.report(state, "read_ms", 10);
    state.counters["index_MB"] = static_cast<double>(lib.bytes) / 1e6;
}
BENCHMARK(BM_OpenLibrary)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// A copy of the benchmark library's folder (its lock aside) in `folder`, with `index` as its
// index.
void copyLibrary(const QString& folder, const QByteArray& index)
{
    const QDir from(library().dir.path());
    for (const QString& name : from.entryList(QDir::Files | QDir::Hidden)) {
        if (name != QStringLiteral("library.lock") && name != QStringLiteral("library.json")
            && !QFile::copy(from.filePath(name), QDir(folder).filePath(name)))
            qFatal("could not copy the benchmark library");
    }
    QFile file(QDir(folder).filePath(QStringLiteral("library.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(index) != index.size())
        qFatal("could not write the benchmark library");
}

// The library with each of its entries listed twice, as a bad merge of two copies of it leaves
// it, opened (the later copies then kept beside the index and the index written with each once
// on the writer's thread, which the open does not wait for) against
// the same entries listed once, opened in the same iteration (limit: 2 times).
void BM_OpenEveryEntryListedTwice(benchmark::State& state)
{
    QByteArray once;
    {
        QFile file(library().indexPath());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("could not read the benchmark library");
        once = file.readAll().trimmed();
    }
    const QByteArray twice = once.chopped(1) + ',' + once.sliced(1);
    AgainstReference measured;
    const auto open = [&](const QByteArray& index, qsizetype kept) {
        QTemporaryDir folder;
        copyLibrary(folder.path(), index);
        settleFileSystem(folder.path());
        QElapsedTimer timer;
        timer.start();
        auto store = std::make_unique<LibraryStore>(folder.path());
        const double opened = elapsedMs(timer);
        // The copies are kept, and the index written with each id once, on the writer's thread.
        const QDeadlineTimer deadline(60000);
        while (store->hasUnwrittenChanges() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        const QString duplicates = QDir(folder.path()).filePath(QStringLiteral("library.duplicates.json"));
        if (store->storageError() || store->entries().size() != kEntries || QFileInfo(duplicates).size() < kept)
            state.SkipWithError("the library did not open");
        return opened;
    };
    for (auto _ : state) {
        const double reference = open(once, 0);
        measured.add(state, open(twice, once.size()), reference);
    }
    measured.report(state, "open_listed_once_ms", 2);
    state.counters["index_MB"] = static_cast<double>(twice.size()) / 1e6;
}
BENCHMARK(BM_OpenEveryEntryListedTwice)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One upsert into the library, against writing and syncing as many bytes (limit: 1.5 times);
// `main_cpu_ms` is what the calling thread spends in the upsert (limit: 15 ms),
// `process_cpu_ms` what the whole program spends in it, the writer thread included. The CPU
// column counts the whole iteration, the reference and the pauses between them included.
void measureUpserts(benchmark::State& state, bool reopen)
{
    Library& lib = library();
    QByteArray indexBytes;
    {
        QFile file(lib.indexPath());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("could not read the benchmark library");
        indexBytes = file.readAll();
    }
    const QString referencePath = QDir(lib.dir.path()).filePath(QStringLiteral("reference.json"));
    auto store = std::make_unique<LibraryStore>(lib.dir.path());
    AgainstReference measured;
    double mainCpu = 0;
    double processCpu = 0;
    int edit = 0;
    for (auto _ : state) {
        if (reopen) {
            store.reset();
            store = std::make_unique<LibraryStore>(lib.dir.path());
        }
        LibraryEntry entry = *kestrelink::test::entryOf(*store, store->entries().at(kEntries / 2).id);
        entry.personalNotes = QStringLiteral("edit %1").arg(++edit);
        // The writer releases the file it replaced after the upsert has its answer; neither
        // measurement is to pay for that, nor for the reference's own file removed before.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        settleFileSystem(lib.dir.path());
        const double reference = writeAndSyncMs(referencePath, indexBytes);
        settleFileSystem(lib.dir.path());
        const double cpuBefore = threadCpuMs();
        const double processBefore = processCpuMs();
        QElapsedTimer timer;
        timer.start();
        if (!store->upsert(entry))
            state.SkipWithError("the upsert failed");
        const double wall = elapsedMs(timer);
        mainCpu += threadCpuMs() - cpuBefore;
        processCpu += processCpuMs() - processBefore;
        measured.add(state, wall, reference);
    }
    measured.report(state, "write_sync_ms", 1.5);
    state.counters["main_cpu_ms"] = mainCpu / measured.runs;
    state.counters["process_cpu_ms"] = processCpu / measured.runs;
    state.counters["index_MB"] = static_cast<double>(lib.bytes) / 1e6;
}

// Each upsert in a store just opened: the first save of a run.
void BM_FirstUpsertAfterOpening(benchmark::State& state)
{
    measureUpserts(state, true);
}
BENCHMARK(BM_FirstUpsertAfterOpening)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_UpsertOneEntry(benchmark::State& state)
{
    measureUpserts(state, false);
}
BENCHMARK(BM_UpsertOneEntry)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// A scheduler whose calls run only when the benchmark says so.
class HeldScheduler final : public kestrelink::Scheduler {
public:
    std::unique_ptr<kestrelink::ScheduledCall> callAfter(std::chrono::milliseconds,
                                                          std::function<void()> work) override
    {
        m_work = std::move(work);
        return std::make_unique<kestrelink::ScheduledCall>();
    }
    void run()
    {
        if (auto work = std::exchange(m_work, {}))
            work();
    }

private:
    std::function<void()> m_work;
};

// The main thread's share of typing into an entry of the large library: each keystroke, and
// the commit when typing pauses, whose whole-index write runs on the writer thread.
void BM_TypedEdit(benchmark::State& state)
{
    Library& lib = library();
    LibraryStore store(lib.dir.path());
    HeldScheduler scheduler;
    kestrelink::DebouncedCommitter committer(store, scheduler);
    LibraryEntry entry = *kestrelink::test::entryOf(store, store.entries().at(kEntries / 2).id);
    double keystrokes = 0;
    double commits = 0;
    int typed = 0;
    for (auto _ : state) {
        entry.personalNotes = entry.personalNotes.value_or(QString()) + QLatin1Char("abcdefgh"[typed++ % 8]);
        QElapsedTimer timer;
        timer.start();
        committer.edit(entry.id, kestrelink::EntryEdit::personalNotes(entry.personalNotes.value_or(QString())));
        const double keystroke = elapsedMs(timer);
        timer.restart();
        scheduler.run();
        const double commit = elapsedMs(timer);
        state.SetIterationTime(keystroke / 1e3);
        keystrokes += keystroke;
        commits += commit;
        // The next keystroke comes after the write, as it would a pause later.
        store.save();
    }
    state.counters["keystroke_ms"] = keystrokes / double(typed);
    state.counters["pause_commit_main_ms"] = commits / double(typed);
}
BENCHMARK(BM_TypedEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Times each event the main thread handles while `start`ed: the longest one is the longest
// stretch of the interface thread's work; less the time the thread waited, runnable, for a CPU
// (the scheduler's statistics), it is the stretch's own part, which other programs' load does
// not lengthen. With KESTRELINK_BENCH_LONGEST set, each new longest is written to standard
// error with its CPU time, its wait for a CPU, the event's type, receiver and its owner.
class TimingApplication : public QCoreApplication {
public:
    TimingApplication(int& argc, char** argv)
        : QCoreApplication(argc, argv)
        , m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
    }
    ~TimingApplication() override
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }

    static void start()
    {
        s_timing = true;
        s_longest = 0;
        s_longestOwn = 0;
    }
    // The longest event handled since `start`, in milliseconds.
    static double stop()
    {
        s_timing = false;
        return s_longest;
    }
    // The longest own part of an event handled between `start` and `stop`, in milliseconds.
    static double longestOwn() { return s_longestOwn; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!s_timing || m_depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        timespec cpu0{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const double delay0 = runDelayMs();
        const QHash<QString, double> threads0 =
            qEnvironmentVariableIsSet("KESTRELINK_BENCH_THREADS") ? threadTimes() : QHash<QString, double>();
        const int type = event->type();
        const char* receiverClass = receiver->metaObject()->className();
        const bool handled = QCoreApplication::notify(receiver, event);
        const double ms = elapsedMs(timer);
        const double delay1 = runDelayMs();
        // Unknown: the whole stretch counts as the program's own.
        const double waited = delay0 >= 0 && delay1 >= delay0 ? delay1 - delay0 : 0;
        if (ms > s_longest && qEnvironmentVariableIsSet("KESTRELINK_BENCH_LONGEST")) {
            timespec cpu1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
            const char* ownerClass = receiver->parent() ? receiver->parent()->metaObject()->className() : "none";
            std::fprintf(stderr, "longest so far %.2f ms (cpu %.2f, waiting for a cpu %.2f): event %d to %s in %s\n", ms,
                         (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6, waited, type,
                         receiverClass, ownerClass);
        }
        if (waited > 5 && qEnvironmentVariableIsSet("KESTRELINK_BENCH_THREADS"))
            printThreadsThatRan(threads0);
        s_longest = std::max(s_longest, ms);
        s_longestOwn = std::max(s_longestOwn, ms - waited);
        --m_depth;
        return handled;
    }

private:
    // Every thread's CPU time so far, by id and name.
    static QHash<QString, double> threadTimes()
    {
        QHash<QString, double> times;
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
                continue;
            QFile whole(QStringLiteral("/proc/self/task/%1/stat").arg(task));
            QString nice;
            if (whole.open(QIODevice::ReadOnly)) {
                const QByteArray text = whole.readAll();
                nice = QString::fromLatin1(text.mid(text.lastIndexOf(')') + 2).split(' ').value(16));
            }
            const QString name = task + QLatin1Char(' ') + QString::fromUtf8(comm.readAll().trimmed()) + QStringLiteral(" nice ") + nice;
            times.insert(name, stat.readAll().split(' ').value(0).toDouble() / 1e6);
        }
        return times;
    }
    static void printThreadsThatRan(const QHash<QString, double>& before)
    {
        const QHash<QString, double> after = threadTimes();
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const double ran = it.value() - before.value(it.key(), 0);
            if (ran > 1)
                std::fprintf(stderr, "    ran %.1f ms: %s\n", ran, qPrintable(it.key()));
        }
    }

    // This thread's time runnable but not running so far; the file is the main thread's, and
    // only the main thread times events.
    // The thread's whole wait for a CPU so far; negative when it could not be read.
    double runDelayMs() const
    {
        char text[96];
        ssize_t got = -1;
        do {
            got = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return -1;
        text[got] = 0;
        unsigned long long running = 0, waiting = 0;
        return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? waiting / 1e6 : -1;
    }

    static inline bool s_timing = false;
    static inline double s_longest = 0;
    static inline double s_longestOwn = 0;
    int m_depth = 0;
    int m_schedstat = -1;
};

// The index of the benchmark library as it is, and as another program leaves it with one entry
// retitled; both go in place in turn, renamed over it as a sync tool does.
struct ChangedIndex {
    QString index;
    QByteArray before;
    QByteArray retitled;
    QUuid changed;

    static std::optional<ChangedIndex> of(const QString& index, const LibraryStore& store)
    {
        QFile original(index);
        if (!original.open(QIODevice::ReadOnly))
            return std::nullopt;
        ChangedIndex changed{index, original.readAll(), {}, store.entries().at(kEntries / 3).id};
        const QByteArray title = QByteArrayLiteral("\"title\":\"");
        const qsizetype at =
            changed.before.indexOf(title, changed.before.indexOf(kestrelink::uuidText(changed.changed).toLatin1()));
        if (at < 0)
            return std::nullopt;
        changed.retitled = changed.before;
        changed.retitled.insert(at + title.size(), QByteArrayLiteral("Retitled elsewhere "));
        return changed;
    }
    // Writes the version a round puts in place beside the index; false when it could not.
    bool prepare(bool retitle) const
    {
        QFile file(index + QStringLiteral(".synced"));
        return file.open(QIODevice::WriteOnly) && file.write(retitle ? retitled : before) >= 0 && file.flush();
    }
    void renameOver() const
    {
        ::rename(QFile::encodeName(index + QStringLiteral(".synced")).constData(), QFile::encodeName(index).constData());
    }
    // The list shows what the round put in place.
    bool shown(kestrelink::EntryListModel& list, bool retitle) const
    {
        const auto summary = list.entry(changed);
        return summary && summary->title.startsWith(QStringLiteral("Retitled elsewhere")) == retitle;
    }
    // The other benchmarks find the library as it was.
    void restore() const
    {
        QFile file(index);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(before);
    }
};

// The reference of the two below: opening the same index, as a second, read-only store reads
// and lists it whole.
double openMs(benchmark::State& state, Library& lib)
{
    QElapsedTimer timer;
    timer.start();
    LibraryStore other(lib.dir.path());
    const double ms = elapsedMs(timer);
    if (other.entries().size() != kEntries)
        state.SkipWithError("the library did not open");
    return ms;
}

// Another program renames a changed index over the 10,000-entry library while the store runs
// with the entry list attached: the interface thread's longest stretch without a wait, from the
// rename until the list shows the change (the read itself runs on a worker), against opening
// the same file in the same run. Target: at most 0.05 times the open.
void BM_OutsideChangeTakenIn(benchmark::State& state)
{
    Library& lib = library();
    auto store = std::make_unique<LibraryStore>(lib.dir.path());
    kestrelink::EntryListModel list(*store);
    list.prepareAllEntries();
    const std::optional<ChangedIndex> index = ChangedIndex::of(lib.indexPath(), *store);
    if (!index) {
        state.SkipWithError("the index did not read");
        return;
    }
    AgainstReference measured;
    int round = 0;
    for (auto _ : state) {
        const double open = openMs(state, lib);
        const bool retitle = ++round % 2 == 1;
        if (!index->prepare(retitle)) {
            state.SkipWithError("the changed index could not be written");
            break;
        }
        QCoreApplication::processEvents();
        TimingApplication::start();
        index->renameOver();
        const QDeadlineTimer deadline(60000);
        while (!index->shown(list, retitle) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!index->shown(list, retitle))
            state.SkipWithError("the change was not taken in");
        measured.add(state, TimingApplication::stop(), open);
    }
    measured.report(state, "open_ms", 0.05);
    store.reset();
    index->restore();
}
BENCHMARK(BM_OutsideChangeTakenIn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// Another program renames a changed index over the 10,000-entry library, and a person acts
// `delayMs` after it, while the file is noticed, read on a worker and taken in: opens an entry
// not at hand (until it shows), types into one (until the index holds it), or searches (until
// the search has settled). The interface thread's longest stretch from the rename until the
// person's action is done and the change is in, against opening the same index in the same
// run. The search looks for a word no entry holds, so that every text is read. With `busy`,
// beside eight busy loops. Target: at most 0.05 times the open in every column.
enum class Act { open, type, search };
void BM_PersonActsDuringAnOutsideChange(benchmark::State& state, Act act, int delayMs, bool busy)
{
    Library& lib = library();
    auto store = std::make_unique<LibraryStore>(lib.dir.path());
    kestrelink::EntryListModel list(*store);
    list.prepareAllEntries();
    const std::optional<ChangedIndex> index = ChangedIndex::of(lib.indexPath(), *store);
    if (!index) {
        state.SkipWithError("the index did not read");
        return;
    }
    std::optional<benchsupport::BusyLoops> loops;
    if (busy)
        loops.emplace(8);

    AgainstReference measured;
    double own = 0;
    int round = 0;
    for (auto _ : state) {
        const double open = openMs(state, lib);
        const bool retitle = ++round % 2 == 1;
        // An entry never opened before, another each round.
        const QUuid subject = store->entries().at(kEntries / 2 + round).id;
        if (!index->prepare(retitle)) {
            state.SkipWithError("the changed index could not be written");
            break;
        }
        list.setSearch(QString());
        QCoreApplication::processEvents();
        TimingApplication::start();
        index->renameOver();
        const QDeadlineTimer waited(delayMs);
        while (!waited.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, std::max(1, int(waited.remainingTime())));
        bool done = false;
        std::unique_ptr<kestrelink::LibraryEntryWatch> opened;
        switch (act) {
        case Act::open:
            opened = std::make_unique<kestrelink::LibraryEntryWatch>(*store, subject);
            break;
        case Act::type:
            for (const QString& typed : {QStringLiteral("T"), QStringLiteral("Ty"), QStringLiteral("Typ")})
                store->stageEdit(subject, kestrelink::EntryEdit::notes(typed + QString::number(round)));
            store->commitEdits([&done](bool) { done = true; });
            break;
        case Act::search:
            // A word no entry holds: every transcript and all notes are searched.
            list.setSearch(QStringLiteral("nowhere%1").arg(round));
            break;
        }
        const auto finished = [&] {
            if (!index->shown(list, retitle))
                return false;
            switch (act) {
            case Act::open:
                return opened->state() == kestrelink::LibraryEntryWatch::State::ready;
            case Act::type:
                return done;
            case Act::search:
                return !list.isSearching();
            }
            return true;
        };
        const QDeadlineTimer deadline(60000);
        while (!finished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!finished())
            state.SkipWithError("the action or the change did not end");
        measured.add(state, TimingApplication::stop(), open);
        own += TimingApplication::longestOwn();
    }
    measured.report(state, "open_ms", 0.05);
    // Beside busy loops, the scheduler keeps the runnable interface thread off a CPU at times:
    // the stretch's own part tells what is the program's.
    if (measured.reference > 0)
        state.counters["own_x_reference"] = own / measured.reference;
    store.reset();
    index->restore();
}

void registerPersonActs()
{
    const struct {
        const char* name;
        Act act;
    } acts[] = {{"open", Act::open}, {"type", Act::type}, {"search", Act::search}};
    for (const bool busy : {false, true}) {
        for (const auto& act : acts) {
            for (const int delay : {0, 100, 500, 1500}) {
                const std::string name = std::string("BM_PersonActsDuringAnOutsideChange/") + act.name + "/"
                    + std::to_string(delay) + "ms/" + (busy ? "busy" : "quiet");
                benchmark::RegisterBenchmark(name.c_str(), BM_PersonActsDuringAnOutsideChange, act.act, delay, busy)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(4);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    TimingApplication app(argc, argv);
    registerPersonActs();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
