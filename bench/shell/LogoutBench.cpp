// How long the program takes to answer a logout and to be gone once its session manager ends
// the session (XSMP Die), the logout announced and answered as a desktop's session manager does
// it (saving the session's state alone): the built program itself (its own main) on the rig,
// with the library benchmark's entries, 100 or 10,000 of them, its library window open, in one
// of three states: idle with nothing changed in the run, idle right after a title was typed
// (the edit not written yet when the logout comes), or recording a meeting with system audio
// (started from the window as a person starts one). Each run starts the program afresh on the
// same library (with the meetings and titles of the runs before), waits until it is settled,
// announces the logout, waits for its answer, then ends the session and measures until the
// process has exited.
// Counters: `die_to_exit_ms` (median) and `die_to_exit_max_ms` over the runs, and
// `save_answer_ms` (median) and `save_answer_max_ms`, the time the logout's save took to be
// answered (the index written, when something was unwritten; the meeting's stop when one
// records). KESTRELINK_LOGOUT_RUNS sets the runs per case (5); KESTRELINK_LOGOUT_LOAD=1
// runs them while a busy thread runs on every core and a writer syncs the disk all the time.
// Needs the rig (scripts/bench): a display, the sound server, the session bus and the keyring.
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/MachineLoad.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/meetings/MeetingProgram.h"
#include "tests/support/FakeSessionManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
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

// What the program does when the logout comes.
enum ProgramState { idle, edited, recording };

const char* nameOf(int state)
{
    switch (state) {
    case edited:
        return ", a title typed";
    case recording:
        return ", recording";
    default:
        return ", idle";
    }
}

void dieToExit(benchmark::State& state)
{
    const int entries = int(state.range(0));
    const int what = int(state.range(1));
    const bool recording = what == ProgramState::recording;
    test::TempXdg xdg;
    benchlib::writeLibrary(LibraryStore::defaultDirectory(), entries);
    // What the meeting's system audio hears.
    QTemporaryDir feedDir;
    std::optional<test::MicFeed> systemAudio;
    if (recording) {
        systemAudio.emplace(feedDir.path(), QStringLiteral("the numbers for this quarter look good"), QStringLiteral("sys_out"));
        if (!systemAudio->isValid() || !systemAudio->waitUntilHeard()) {
            state.SkipWithError("the rig's system output plays nothing (run through scripts/bench)");
            return;
        }
    }
    std::optional<benchsupport::MachineLoad> load;
    if (qEnvironmentVariableIntValue("KESTRELINK_LOGOUT_LOAD") == 1)
        load.emplace(xdg.root());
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
            environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLatin1(manager.address()));
            test::MeetingProgram program(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root(), environment);
            program.echo = false;
            QString failure;
            const bool started = recording ? program.startMeeting(&failure) : program.openLibrary(&failure);
            if (!started || !test::waitUntil([&] { return manager.registeredClients() == 1; }, 30s)) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                state.SkipWithError("the program did not start (run through scripts/bench)");
                return;
            }
            test::spinEventLoop(3s);
            if (what == ProgramState::edited && !program.typeIntoTitle(QStringLiteral("!"), &failure)) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                state.SkipWithError("the title could not be typed");
                return;
            }
            const test::FakeSessionManager::Client& client = *manager.clients().last();
            QElapsedTimer clock;
            clock.start();
            manager.requestSave(true, test::FakeSessionManager::Save::state);
            if (!test::waitUntil([&] { return client.savesDone == 1; }, 30s)) {
                state.SkipWithError("the logout was never answered");
                return;
            }
            answers.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            manager.endSession();
            if (!test::waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 30s)) {
                state.SkipWithError("the program did not end");
                return;
            }
            exits.push_back(double(clock.nsecsElapsed()) / 1e6);
            std::printf("%d entries%s: answered in %.0f ms, gone %.0f ms after the session's end\n", entries,
                        nameOf(what), answers.back(), exits.back());
        }
    }
    state.counters["die_to_exit_ms"] = median(exits);
    state.counters["die_to_exit_max_ms"] = *std::max_element(exits.begin(), exits.end());
    state.counters["save_answer_ms"] = median(answers);
    state.counters["save_answer_max_ms"] = *std::max_element(answers.begin(), answers.end());
}

} // namespace

BENCHMARK(dieToExit)
    ->ArgNames({"entries", "state"})
    ->Args({100, idle})
    ->Args({benchlib::kEntries, idle})
    ->Args({benchlib::kEntries, edited})
    ->Args({100, recording})
    ->Args({benchlib::kEntries, recording})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (atspi_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
