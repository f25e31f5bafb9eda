// How long the program takes to be gone once its session manager ends the session (XSMP Die),
// after a logout was announced and answered as a session manager's window does it: the built
// program itself (its own main) on the rig, with the library benchmark's entries, 100 or
// 10,000 of them. Each run starts the program afresh on the same library and waits until it is
// settled (registered with the session manager, its library loaded, a second more), announces
// the logout, waits for its answer, then ends the session and measures until the process has
// exited. Counters: `die_to_exit_ms` (median) and `die_to_exit_max_ms` over the runs, and
// `save_answer_ms`, the median time the logout's save took to be answered. Needs the rig
// (scripts/bench): a display, the session bus and the keyring. KESTRELINK_LOGOUT_RUNS sets the
// runs per library (5).
#include "bench/library/GeneratedLibrary.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/FakeSessionManager.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrelink;
using namespace std::chrono_literals;

namespace {

int runs()
{
    const int set = qEnvironmentVariableIntValue("KESTRELINK_LOGOUT_RUNS");
    return set > 0 ? set : 5;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void dieToExit(benchmark::State& state)
{
    const int entries = int(state.range(0));
    test::TempXdg xdg;
    benchlib::writeLibrary(LibraryStore::defaultDirectory(), entries);
    UserDefaults(QStringLiteral("com.kestrelink.app")).set(QStringLiteral("hasCompletedOnboarding"), true);
    std::vector<double> exits;
    std::vector<double> answers;
    for (auto _ : state) {
        for (int run = 0; run < runs(); ++run) {
            test::FakeSessionManager manager;
            if (!manager.isValid()) {
                state.SkipWithError("the session manager did not start");
                return;
            }
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("HOME"), xdg.root());
            environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLatin1(manager.address()));
            QProcess program;
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::MergedChannels);
            QByteArray output;
            QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
            program.start(QStringLiteral(KESTRELINK_APP_BINARY), {});
            if (!program.waitForStarted(30000)
                || !test::waitUntil([&] { return manager.registeredClients() == 1 && output.contains("Library loaded"); }, 60s)) {
                state.SkipWithError("the program did not start (run through scripts/bench)");
                return;
            }
            // The library window open, as a person working in it logs out: a second launch asks
            // the running program to open it.
            QProcess::execute(QStringLiteral(KESTRELINK_APP_BINARY), {});
            test::spinEventLoop(3s);
            const test::FakeSessionManager::Client& client = *manager.clients().last();
            QElapsedTimer clock;
            clock.start();
            manager.requestSave(true);
            if (!test::waitUntil([&] { return client.savesDone == 1; }, 30s)) {
                state.SkipWithError("the logout was never answered");
                return;
            }
            answers.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            manager.endSession();
            if (!test::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 30s)) {
                state.SkipWithError("the program did not end");
                return;
            }
            exits.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (qEnvironmentVariableIsSet("KESTRELINK_LOGOUT_LOG"))
                std::fwrite(output.constData(), 1, size_t(output.size()), stderr);
            std::printf("%d entries: answered in %.0f ms, gone %.0f ms after the session's end\n", entries,
                        answers.back(), exits.back());
        }
    }
    state.counters["die_to_exit_ms"] = median(exits);
    state.counters["die_to_exit_max_ms"] = *std::max_element(exits.begin(), exits.end());
    state.counters["save_answer_ms"] = median(answers);
}

} // namespace

BENCHMARK(dieToExit)->Arg(100)->Arg(benchlib::kEntries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
