// The recording display's costs, on the X display when there is one (scripts/with-services):
// - stateChangeToFirstFrame/floating and /live: from the controller reporting `recording` to
//   the first frame its display paints (the floating panel; the notch panel for `live`),
//   against showing a bare window of the floating panel's kind in the same run (the floor any
//   display pays for a new window);
// - paintsWhileRecording: frames the floating display paints per second while the level
//   changes at 40 Hz, as the microphone feeds it, against that feed rate.
#include "app/dictation/FloatingRecordingPanel.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "app/shell/DictationStatusPresenter.h"
#include "tests/dictation/DictationControllerRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Runs the event loop until `painted` says so or five seconds pass; the seconds it took.
std::optional<double> waitForFrame(const std::function<void()>& start, bool& painted)
{
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (painted)
            loop.quit();
    });
    poll.start(0);
    QElapsedTimer timer;
    timer.start();
    start();
    if (!painted)
        loop.exec();
    if (!painted)
        return std::nullopt;
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Display {
    DictationControllerRig rig;
    NotchPanelController notchPanel;
    FloatingRecordingPanel floatingPanel{FloatingRecordingPanel::desktopEnvironment()};
    NotchPanelDictationSurface notchSurface{notchPanel};
    FloatingPanelDictationSurface floatingSurface{floatingPanel};
    QElapsedTimer sinceRecording;
    std::unique_ptr<DictationStatusPresenter> presenter;

    explicit Display(RecordingTheme theme)
    {
        rig.settings.setRecordingTheme(theme);
        // Before the presenter: the clock starts when the state is reported.
        QObject::connect(rig.controller.get(), &DirectDictationController::stateChanged,
                         [this](const DictationState& state) {
                             if (state.is(DictationState::Kind::recording))
                                 sinceRecording.start();
                         });
        presenter = std::make_unique<DictationStatusPresenter>(DictationStatusPresenter::Dependencies{
            *rig.controller, notchSurface, floatingSurface, rig.settings, rig.notifications,
            [] { return NotchScreenMetrics::underMouse(); }, nullptr, {}});
    }
};

void stateChangeToFirstFrame(benchmark::State& state, RecordingTheme theme)
{
    Display display(theme);
    bool painted = false;
    double toFrame = 0;
    const auto painter = [&] {
        if (!painted && display.sinceRecording.isValid()) {
            toFrame = double(display.sinceRecording.nsecsElapsed()) / 1e9;
            painted = true;
        }
    };
    QObject::connect(display.floatingPanel.panel(), &PassiveRecordingPanel::framePainted, painter);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<NotchPanel*>(top))
            QObject::connect(panel, &NotchPanel::framePainted, painter);
    }
    for (auto _ : state) {
        painted = false;
        display.sinceRecording.invalidate();
        if (!waitForFrame([&] { display.rig.record(); }, painted)) {
            state.SkipWithError("the display never painted");
            break;
        }
        state.SetIterationTime(toFrame);
        display.rig.controller->cancel();
        display.notchPanel.hideImmediately();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void BM_StateChangeToFirstFrameFloating(benchmark::State& state)
{
    stateChangeToFirstFrame(state, RecordingTheme::classic);
}
BENCHMARK(BM_StateChangeToFirstFrameFloating)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_StateChangeToFirstFrameLive(benchmark::State& state)
{
    stateChangeToFirstFrame(state, RecordingTheme::live);
}
BENCHMARK(BM_StateChangeToFirstFrameLive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The reference: a bare window of the floating panel's kind, shown and painted once.
void BM_ReferenceBareWindowToFirstFrame(benchmark::State& state)
{
    PassiveRecordingPanel window(false);
    window.resize(264, 90);
    bool painted = false;
    QObject::connect(&window, &PassiveRecordingPanel::framePainted, [&] { painted = true; });
    for (auto _ : state) {
        painted = false;
        const auto seconds = waitForFrame([&] { window.show(); }, painted);
        if (!seconds) {
            state.SkipWithError("the window never painted");
            break;
        }
        state.SetIterationTime(*seconds);
        window.hide();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ReferenceBareWindowToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PaintsWhileRecording(benchmark::State& state)
{
    Display display(RecordingTheme::spectrum);
    int frames = 0;
    QObject::connect(display.floatingPanel.panel(), &PassiveRecordingPanel::framePainted, [&] { ++frames; });
    display.rig.record();
    constexpr int feedHz = 40;
    constexpr int seconds = 3;
    for (auto _ : state) {
        frames = 0;
        QEventLoop loop;
        QTimer feed;
        int fed = 0;
        QObject::connect(&feed, &QTimer::timeout, &loop, [&] {
            display.rig.level(0.4 + 0.35 * std::sin(fed * 0.7));
            if (++fed == feedHz * seconds)
                loop.quit();
        });
        feed.start(1000 / feedHz);
        QElapsedTimer timer;
        timer.start();
        loop.exec();
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        state.counters["paints_per_second"] = double(frames) / elapsed;
        state.counters["feed_hz"] = double(fed) / elapsed;
    }
    display.rig.controller->cancel();
}
BENCHMARK(BM_PaintsWhileRecording)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
