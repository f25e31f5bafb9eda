// What a kill costs at the end of a recording, on a loaded machine (run through scripts/bench,
// which gives it the sound server). A recording process is killed without warning (SIGKILL) at
// a random moment between 1.2 and 7 seconds into its recording while every core runs a busy
// thread and a disk writer syncs all the time; then its files are decoded.
// - dictationKill: a recorder's file as a dictation writes it, against the frames the process
//   had handed to it (a dictation's file holds its audio as it arrives, not placed on a clock),
//   and against the time since it began (`_since_start`), so that what the sound server had not
//   delivered yet counts as lost too.
// - dictationRecorderKill: the same for the dictation recorder itself, started as a dictation
//   starts it (the time counted from its answer that it records).
// - meetingKill: a meeting's "microphone.m4a" and "system.caf", against the recording's own
//   clock (both tracks are placed on it), so what the sound server had not delivered yet
//   counts as lost too.
// Counters: the largest and the median loss in seconds over the kills of a run; each kill's
// figure is printed as well. KESTRELINK_CRASH_KILLS sets the kills per run (15).
#include "bench/support/MachineLoad.h"
#include "platform/audio/AudioFileReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace kestrelink;

namespace {

int kills()
{
    const int set = qEnvironmentVariableIntValue("KESTRELINK_CRASH_KILLS");
    return set > 0 ? set : 15;
}

double decodedSeconds(const QString& path)
{
    const auto samples = platform::AudioFileReader::decodeAll(path, 16000, 1);
    return samples ? double(samples->size()) / 16000 : 0.0;
}

// Runs `program` until the figure it prints under `key` (word `field` of the line) says it has
// recorded `seconds`, then kills it. Gives that figure as of the kill (the last one printed plus
// the time since) and every line it printed; none when it did not get that far.
struct Killed {
    double at = 0;
    QList<QByteArrayList> lines;
};
std::optional<Killed> killAt(const QString& program, const QStringList& arguments, const QByteArray& key, int field,
                             double seconds)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(program, arguments);
    if (!helper.waitForStarted(30000))
        return std::nullopt;
    Killed killed;
    std::optional<double> last;
    QElapsedTimer since;
    QElapsedTimer overall;
    overall.start();
    while (overall.elapsed() < 60000) {
        helper.waitForReadyRead(5);
        while (helper.canReadLine()) {
            const QByteArrayList words = helper.readLine().trimmed().split(' ');
            killed.lines.append(words);
            if (words.value(0) == key && words.size() > field) {
                last = words[field].toDouble();
                since.start();
            }
        }
        if (last && *last + double(since.nsecsElapsed()) / 1e9 >= seconds) {
            killed.at = *last + double(since.nsecsElapsed()) / 1e9;
            ::kill(pid_t(helper.processId()), SIGKILL);
            helper.waitForFinished(30000);
            return killed;
        }
        if (helper.state() == QProcess::NotRunning)
            return std::nullopt;
    }
    helper.kill();
    helper.waitForFinished(30000);
    return std::nullopt;
}

// One kill: the seconds lost at the file's end, and how far into the recording it came.
struct Loss {
    double seconds = 0;
    double at = 0;
};

void report(benchmark::State& state, const char* track, std::vector<Loss> losses)
{
    if (losses.empty())
        return;
    std::sort(losses.begin(), losses.end(), [](const Loss& a, const Loss& b) { return a.seconds < b.seconds; });
    state.counters[std::string(track) + "_max_s"] = losses.back().seconds;
    state.counters[std::string(track) + "_median_s"] = losses[losses.size() / 2].seconds;
    std::printf("%s lost at its end (s, killed after s):", track);
    for (const Loss& loss : losses)
        std::printf(" %.2f@%.1f", loss.seconds, loss.at);
    std::printf("\n");
}

// Kills a recording made with `arguments` before the file's path and reports the seconds its
// file lost against the frames the process had handed to it ("recorded S elapsed S", the
// first figure) under `track`; with `sinceStart`, also against the second figure, the time
// since the recording began, under that name, and how much more the capture held back at the
// kill than when its first audio arrived (`<track>_held_back`).
void fileKill(benchmark::State& state, const QStringList& arguments, const char* track, const char* sinceStart = nullptr)
{
    QTemporaryDir dir;
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(1.2, 7.0);
    std::vector<Loss> losses;
    std::vector<Loss> sinceStartLosses;
    // How much further behind the time since the start the audio handed to the file was at
    // the kill than when the first audio arrived: audio the capture had not read yet.
    std::vector<Loss> heldBack;
    for (auto _ : state) {
        const benchsupport::MachineLoad load(dir.path());
        for (int run = 0; run < kills(); ++run) {
            const QString path = QDir(dir.path()).filePath(QStringLiteral("take-%1.m4a").arg(run));
            const auto killed =
                killAt(QStringLiteral(AUDIO_RECORDING_HELPER), arguments + QStringList{path}, "recorded", 1, moment(random));
            if (!killed) {
                state.SkipWithError("the recording did not begin (run through scripts/bench)");
                return;
            }
            const double decoded = decodedSeconds(path);
            losses.push_back({killed->at - decoded, killed->at});
            // The last report's two figures apart by as much at the kill as they were then.
            std::optional<double> behindAtFirst;
            std::optional<double> behindAtLast;
            for (const QByteArrayList& line : killed->lines) {
                if (line.value(0) != "recorded" || line.size() <= 3 || line[1].toDouble() <= 0)
                    continue;
                behindAtLast = line[3].toDouble() - line[1].toDouble();
                if (!behindAtFirst)
                    behindAtFirst = behindAtLast;
            }
            if (behindAtLast) {
                const double elapsed = killed->at + *behindAtLast;
                sinceStartLosses.push_back({elapsed - decoded, elapsed});
                heldBack.push_back({*behindAtLast - *behindAtFirst, elapsed});
            }
        }
    }
    report(state, track, losses);
    if (sinceStart) {
        report(state, sinceStart, sinceStartLosses);
        report(state, (std::string(track) + "_held_back").c_str(), heldBack);
    }
}

void dictationKill(benchmark::State& state)
{
    fileKill(state, {}, "dictation", "dictation_since_start");
}

// The dictation recorder itself, started as a dictation starts it.
void dictationRecorderKill(benchmark::State& state)
{
    fileKill(state, {QStringLiteral("--dictation")}, "dictation_recorder", "dictation_recorder_since_start");
}

void meetingKill(benchmark::State& state)
{
    QTemporaryDir dir;
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(1.2, 7.0);
    std::map<QString, std::vector<Loss>> losses;
    for (auto _ : state) {
        const benchsupport::MachineLoad load(dir.path());
        for (int run = 0; run < kills(); ++run) {
            const QString library = QDir(dir.path()).filePath(QStringLiteral("library-%1").arg(run));
            const auto killed = killAt(QStringLiteral(MEETING_RECORDING_HELPER), {library}, "elapsed", 1, moment(random));
            QString id;
            for (const QByteArrayList& words : killed ? killed->lines : QList<QByteArrayList>{}) {
                if (words.value(0) == "recording")
                    id = QString::fromLatin1(words.value(1)).toUpper();
            }
            if (!killed || id.isEmpty()) {
                state.SkipWithError("the meeting did not begin (run through scripts/bench)");
                return;
            }
            const QDir folder(QDir(library).filePath(id));
            for (const QString& track : {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")})
                losses[track].push_back({killed->at - decodedSeconds(folder.filePath(track)), killed->at});
        }
    }
    report(state, "microphone", losses[QStringLiteral("microphone.m4a")]);
    report(state, "system_audio", losses[QStringLiteral("system.caf")]);
}

} // namespace

BENCHMARK(dictationKill)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(dictationRecorderKill)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(meetingKill)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
