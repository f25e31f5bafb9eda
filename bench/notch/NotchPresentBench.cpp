// Time from NotchPanelController::present to the panel's first painted frame. Runs on the X
// display when there is one (scripts/with-services), else offscreen.
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace kestrelink;

namespace {

class Card : public QWidget {
public:
    Card(int width, int height) { setFixedSize(width, height); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(58, 58, 66));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Assistant"));
    }
};

// The time runs from just before `present` until `framePainted` has arrived, so building the Card
// counts too; the controller and its panels are made once and reused by every iteration.
void presentToFirstFrame(benchmark::State& state, NotchPanelController::ContentPlacement placement,
                         bool takesFocus, int width, int height)
{
    NotchPanelController controller;
    const auto geometry = NotchScreenMetrics::underMouse();
    if (!geometry) {
        state.SkipWithError("no screen");
        return;
    }
    for (auto _ : state) {
        QEventLoop loop;
        bool painted = false;
        // Both panels: the one that takes focus and the one that never does.
        QList<QMetaObject::Connection> connections;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* panel = qobject_cast<NotchPanel*>(top))
                connections.append(QObject::connect(panel, &NotchPanel::framePainted, [&] {
                    painted = true;
                    loop.quit();
                }));
        }
        // Gives up after 5 s with `painted` still false. The loop is the timer's context object,
        // so a timer left over from one iteration dies with its loop and can't end a later wait.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        controller.present(new Card(width, height), *geometry, placement, takesFocus, {}, width,
                           height);
        // A frame painted inside `present` calls `quit` before the loop runs, which has no effect;
        // entering `exec` then would wait for the 5 s timeout.
        if (!painted)
            loop.exec();
        // Manual time is in seconds: 2,500,000 ns becomes 0.0025, reported as 2.5 ms.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // The lambdas hold references to this iteration's `painted` and `loop`, while the panels
        // live on, so they must be disconnected before the scope ends.
        for (const auto& c : connections)
            QObject::disconnect(c);
        if (!painted) {
            state.SkipWithError("the panel never painted");
            break;
        }
        state.SetIterationTime(seconds);
        controller.hideImmediately();
        // `processEvents` alone does not reliably run `deleteLater` deletions, so they are sent
        // explicitly, outside the measured time, before the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void BM_PresentAssistantToFirstFrame(benchmark::State& state)
{
    presentToFirstFrame(state, NotchContentPlacement::belowNotch, true, 640, 200);
}
BENCHMARK(BM_PresentAssistantToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PresentDictationDetailToFirstFrame(benchmark::State& state)
{
    presentToFirstFrame(state, NotchContentPlacement::belowNotch, false, 320, 70);
}
BENCHMARK(BM_PresentDictationDetailToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
