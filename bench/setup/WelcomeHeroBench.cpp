// One frame of the guided setup's welcome hero, the only part of the setup that redraws on
// its own (ten times a second). Target: under 2 ms a frame, which is 2 % of one core at ten
// frames a second. Counters: frame_ms, target_ms and core_pct_at_10fps (the frame's share of
// one core at the hero's rate).
#include "app/setup/SetupWelcomeHero.h"
#include "app/ui/AppResources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <vector>

using namespace kestrelink;

namespace {

// The setup window's content width: 640 points less two margins of 36.
constexpr int kFieldWidth = 568;
constexpr double kTargetMs = 2.0;

void report(benchmark::State& state, double seconds, qint64 frames)
{
    const double frameMs = frames ? seconds * 1000.0 / double(frames) : 0;
    state.counters["frame_ms"] = frameMs;
    state.counters["target_ms"] = kTargetMs;
    state.counters["core_pct_at_10fps"] = frameMs * 10 / 1000 * 100;
}

// The dot field and the icon painted the way the hero paints them, at a device pixel ratio.
void BM_WelcomeHeroFieldFrame(benchmark::State& state)
{
    initAppResources();
    const qreal ratio = qreal(state.range(0));
    QImage frame(QSize(kFieldWidth, SetupWelcomeHero::fieldHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    const QPixmap icon = SetupWelcomeHero::iconWithShadow(QIcon(QStringLiteral(":/icons/kestrelink.svg")), ratio);
    std::vector<WelcomeHeroField::Dot> dots;
    double t = 8.2e8;
    QElapsedTimer timer;
    qint64 frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        timer.start();
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        SetupWelcomeHero::paintField(painter, QSizeF(kFieldWidth, SetupWelcomeHero::fieldHeight), t, icon, dots);
        painter.end();
        seconds += double(timer.nsecsElapsed()) / 1e9;
        ++frames;
        t += 0.1;
        benchmark::DoNotOptimize(frame.constBits());
    }
    report(state, seconds, frames);
}
BENCHMARK(BM_WelcomeHeroFieldFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The whole hero widget rendered, its text line included, as a redraw on screen does it.
void BM_WelcomeHeroWidgetFrame(benchmark::State& state)
{
    initAppResources();
    SetupWelcomeHero hero([] { return QIcon(QStringLiteral(":/icons/kestrelink.svg")); }, nullptr);
    hero.resize(kFieldWidth, hero.sizeHint().height());
    hero.show();
    QCoreApplication::processEvents();
    QImage frame(hero.size() * hero.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(hero.devicePixelRatioF());
    QElapsedTimer timer;
    qint64 frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        timer.start();
        hero.field().render(&frame);
        seconds += double(timer.nsecsElapsed()) / 1e9;
        ++frames;
        benchmark::DoNotOptimize(frame.constBits());
    }
    report(state, seconds, frames);
}
BENCHMARK(BM_WelcomeHeroWidgetFrame)->Unit(benchmark::kMicrosecond);

} // namespace
