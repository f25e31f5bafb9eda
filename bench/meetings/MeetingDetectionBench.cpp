// Meeting detection's costs, with the real sound server and display (run through scripts/bench):
// - idleDetectionCpuShare: CPU share of one core while detection polls every 3 s in ask mode
//   and no meeting application runs; target below 0.1 %.
// - pollWithMeetingApp: one poll of the sound server's programs while a program recording
//   under Zoom's name shows a meeting window (the list, the match and the title).
// - titleLookup: finding that program's meeting title among the desktop's windows.
#include "app/meetings/DesktopMeetingNotifier.h"
#include "app/meetings/MeetingDetectionService.h"
#include "bench/support/ProcessMeasures.h"
#include "core/meetings/MeetingProbes.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/PulseAudioProcessList.h"
#include "platform/frontapp/X11WindowList.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <thread>

using namespace kestrelink;

namespace {

constexpr double idleTargetPercent = 0.1;

// Runs the event loop, sleeping while nothing happens, as the application's does.
void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A program recording under Zoom's name with the window "Weekly planning meeting".
class ZoomStandIn {
public:
    ZoomStandIn()
    {
        const QString binary = QDir(m_dir.path()).filePath(QStringLiteral("zoom"));
        if (!QFile::copy(QStringLiteral(MEETING_APP_HELPER), binary))
            return;
        m_process.start(binary, {QStringLiteral("--record"), QStringLiteral("--window"),
                                 QStringLiteral("Weekly planning meeting")});
        m_ready = m_process.waitForStarted(10000) && m_process.waitForReadyRead(20000);
    }
    ~ZoomStandIn()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool isReady() const { return m_ready; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
};

void idleDetectionCpuShare(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults defaults(QStringLiteral("bench"), dir.path());
    platform::PulseAudioProcessList audio;
    platform::X11WindowList windows;
    MeetingProbes probes(audio, &windows);
    if (!probes.meetingAudioProcesses()) {
        state.SkipWithError("no sound server (run through scripts/bench)");
        return;
    }
    DesktopMeetingNotifier notifier;
    MeetingDetectionService service(defaults, probes, notifier);
    service.setMode(MeetingRecordingMode::ask);
    int polls = 0;
    service.setOnPoll([&] { ++polls; });
    constexpr int seconds = 30;
    double share = 0;
    for (auto _ : state) {
        service.start();
        const double cpu = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        spin(seconds * 1000);
        share = 100.0 * (bench::processCpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["cpu_percent"] = share;
    state.counters["target_percent"] = idleTargetPercent;
    state.counters["polls"] = polls;
    std::printf("idle detection: %.4f %% of one core over %d polls (target below %.1f %%)\n", share, polls,
                idleTargetPercent);
    if (share >= idleTargetPercent)
        state.SkipWithError("idle detection is above its CPU target");
}

// The real probes, once the window manager lists the stand-in's window; none when it never does.
struct ProbesWithZoom {
    ZoomStandIn zoom;
    platform::PulseAudioProcessList audio;
    platform::X11WindowList windows;
    MeetingProbes probes{audio, &windows};

    bool ready()
    {
        if (!zoom.isReady())
            return false;
        for (int i = 0; i < 100 && !probes.meetingWindowTitle(QStringLiteral("Zoom")); ++i)
            spin(50);
        return probes.meetingWindowTitle(QStringLiteral("Zoom")).has_value();
    }
};

void pollWithMeetingApp(benchmark::State& state)
{
    ProbesWithZoom rig;
    if (!rig.ready()) {
        state.SkipWithError("the stand-in meeting was not found (run through scripts/bench)");
        return;
    }
    for (auto _ : state) {
        const auto meetings = rig.probes.meetingAudioProcesses();
        benchmark::DoNotOptimize(meetings);
    }
}

void titleLookup(benchmark::State& state)
{
    ProbesWithZoom rig;
    if (!rig.ready()) {
        state.SkipWithError("the stand-in meeting was not found (run through scripts/bench)");
        return;
    }
    for (auto _ : state) {
        const auto title = rig.probes.meetingWindowTitle(QStringLiteral("Zoom"));
        benchmark::DoNotOptimize(title);
    }
}

} // namespace

BENCHMARK(idleDetectionCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(pollWithMeetingApp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(titleLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
