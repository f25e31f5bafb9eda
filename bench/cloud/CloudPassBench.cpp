// A backup pass over the library benchmark's 10,000 entries, all unchanged since their last
// upload, against the fake cloud service on 127.0.0.1. The pass runs on the main thread, one
// entry at a time with the event loop in between, so it measures:
// - `total_ms`, from the start of the pass to its end (one fingerprint per entry, then the
//   listing), against `reference_ms`, the same fingerprints computed in one plain loop in the
//   same run: the pass's price for yielding between entries and keeping its state;
// - `longest_hold_ms`, the longest time the event loop waited for its next turn while the pass
//   ran (a 1 ms timer's longest gap less its interval). Target: under 100 ms.
#include "bench/library/GeneratedLibrary.h"
#include "core/cloud/CloudLibraryController.h"
#include "core/cloud/CloudSessionStore.h"
#include "core/common/UuidText.h"
#include "core/net/HttpClient.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/MemorySecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrelink;

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

bool waitFor(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(std::chrono::minutes(5));
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

void BM_UnchangedLibraryPass(benchmark::State& state)
{
    benchlib::Library generated;
    LibraryStore store(generated.dir.path());
    test::FakeCloudService fake;
    HttpClient http;
    QTemporaryDir settings;
    UserDefaults defaults(QStringLiteral("com.kestrelink.app"), settings.path());
    CloudSessionStore sessions(std::make_unique<test::MemorySecretStore>());
    const CloudLibrarySession session = fake.issueSession(QStringLiteral("bench@example.com"));
    if (!sessions.saveCloudSession(session).result())
        qFatal("could not keep the benchmark session");

    // Every entry backed up as it stands; the reference is this loop's fingerprinting.
    QVariantMap fingerprints;
    QElapsedTimer reference;
    reference.start();
    const QList<LibraryEntry> whole = LibraryEntry::listFromJson(LibraryIndex::readFile(QDir(store.directory()).filePath(QStringLiteral("library.json"))).value()).value();
    for (const LibraryEntry& entry : whole)
        fingerprints.insert(uuidText(entry.id), CloudLibraryController::fingerprint(entry).value());
    const double referenceMs = elapsedMs(reference);
    defaults.set(QStringLiteral("cloud.fingerprints.") + session.accountID, fingerprints);
    defaults.set(QStringLiteral("cloud.enabled.") + session.accountID, true);

    CloudLibraryController::Dependencies dependencies;
    dependencies.store = &store;
    dependencies.sessions = &sessions;
    dependencies.defaults = &defaults;
    dependencies.transport = &http;
    CloudLibraryController cloud(dependencies);
    // The launch's own pass runs first.
    if (!waitFor([&] { return cloud.session() && cloud.isSettled(); }))
        qFatal("the launch did not settle");

    double total = 0;
    double longestHold = 0;
    double referenceTotal = 0;
    int passes = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        double longestGap = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, elapsedMs(sinceTick));
            sinceTick.restart();
        });
        QElapsedTimer timer;
        timer.start();
        cloud.startBackup();
        sinceTick.start();
        heartbeat.start();
        if (!waitFor([&] { return cloud.isSettled(); }))
            qFatal("the pass did not end");
        const double passMs = elapsedMs(timer);
        heartbeat.stop();
        if (cloud.entryStatus().size() != store.entries().size() || !cloud.backupIssues().isEmpty())
            qFatal("the pass did not see every entry as backed up");
        state.SetIterationTime(passMs / 1e3);
        total += passMs;
        longestHold = std::max(longestHold, longestGap - 1);
        // The reference again, in this iteration's conditions.
        QElapsedTimer again;
        again.start();
        for (const LibraryEntry& entry : whole)
            benchmark::DoNotOptimize(CloudLibraryController::fingerprint(entry));
        referenceTotal += elapsedMs(again);
        ++passes;
    }
    state.counters["total_ms"] = total / passes;
    state.counters["reference_ms"] = (referenceTotal + referenceMs) / (passes + 1);
    state.counters["ratio"] = state.counters["total_ms"] / state.counters["reference_ms"];
    state.counters["longest_hold_ms"] = longestHold;
    state.counters["entries"] = double(store.entries().size());
    state.counters["requests"] = double(fake.requests().size());
}
BENCHMARK(BM_UnchangedLibraryPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
