// Opening a large library and saving one change into it: both rewrite or read the whole index.
#include "bench/library/GeneratedLibrary.h"
#include "core/library/LibraryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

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

void BM_OpenLibrary(benchmark::State& state)
{
    Library& lib = library();
    for (auto _ : state) {
        LibraryStore store(lib.dir.path());
        if (store.storageError() || store.entries().size() != kEntries)
            state.SkipWithError("the library did not open");
        benchmark::DoNotOptimize(store.entries().size());
    }
    state.counters["index_MB"] = static_cast<double>(lib.bytes) / 1e6;
}
BENCHMARK(BM_OpenLibrary)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The first save of a run encodes every entry; later saves only the changed one.
void BM_FirstUpsertAfterOpening(benchmark::State& state)
{
    Library& lib = library();
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<LibraryStore>(lib.dir.path());
        LibraryEntry entry = store->entries().at(kEntries / 2);
        entry.personalNotes = QStringLiteral("first edit %1").arg(++edit);
        state.ResumeTiming();
        if (!store->upsert(entry))
            state.SkipWithError("the upsert failed");
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["index_MB"] = static_cast<double>(lib.bytes) / 1e6;
}
BENCHMARK(BM_FirstUpsertAfterOpening)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpsertOneEntry(benchmark::State& state)
{
    Library& lib = library();
    LibraryStore store(lib.dir.path());
    LibraryEntry entry = store.entries().at(kEntries / 2);
    entry.personalNotes = QStringLiteral("warm-up");
    store.upsert(entry);
    int edit = 0;
    for (auto _ : state) {
        entry.personalNotes = QStringLiteral("edit %1").arg(++edit);
        if (!store.upsert(entry))
            state.SkipWithError("the upsert failed");
    }
    state.counters["index_MB"] = static_cast<double>(lib.bytes) / 1e6;
}
BENCHMARK(BM_UpsertOneEntry)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
