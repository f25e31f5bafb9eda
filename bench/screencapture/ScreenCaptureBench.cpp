// Figures of the screen capture: text recognition of a region and of a whole screen, the
// time from a capture request to the picker taking input, and the per-capture image work.
#include "app/assistant/ScreenCaptureService.h"
#include "app/assistant/ScreenshotTextRecognizer.h"
#include "tests/screencapture/TextPicture.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace kestrelink;

namespace {

QStringList paragraph(int lines)
{
    const QStringList sentences{
        QStringLiteral("The quarterly numbers arrived late on Thursday afternoon."),
        QStringLiteral("Please check invoice 4711 before the meeting with the supplier."),
        QStringLiteral("Our next release moves the export button into the toolbar."),
        QStringLiteral("Lunch is at noon in the small room next to the kitchen."),
    };
    QStringList result;
    for (int i = 0; i < lines; ++i)
        result.append(sentences[i % sentences.size()]);
    return result;
}

void recognize(benchmark::State& state, const QImage& picture)
{
    for (auto _ : state) {
        auto future = ScreenshotTextRecognizer::recognizeText(picture);
        future.waitForFinished();
        if (future.resultCount() != 1 || !future.result()) {
            state.SkipWithError("recognition failed");
            return;
        }
        benchmark::DoNotOptimize(future.result()->size());
    }
}

void BM_RecognizeRegion1200x400(benchmark::State& state)
{
    recognize(state, test::textPicture(paragraph(12), QSize(1200, 400), 16));
}

void BM_RecognizeScreen1920x1080(benchmark::State& state)
{
    recognize(state, test::textPicture(paragraph(40), QSize(1920, 1080), 16));
}

void BM_MakeScreenshotOfAFullScreen(benchmark::State& state)
{
    const QImage screen = test::textPicture(paragraph(40), QSize(1920, 1080), 16);
    for (auto _ : state) {
        auto screenshot = ScreenCaptureService::makeScreenshot(screen);
        benchmark::DoNotOptimize(screenshot);
    }
}

void BM_CaptureUntilPickerShown(benchmark::State& state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X display (run through scripts/bench)");
        return;
    }
    ScreenCaptureService service;
    bool shown = false;
    QObject::connect(&service, &ScreenCaptureService::pickerShown, [&] { shown = true; });
    for (auto _ : state) {
        shown = false;
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        service.capture([&](const ScreenCaptureOutcome&) { done = true; });
        while (!shown && !done && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!shown) {
            state.SkipWithError("the picker never showed");
            return;
        }
        if (auto* picker = service.process())
            picker->interrupt();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace

BENCHMARK(BM_RecognizeRegion1200x400)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecognizeScreen1920x1080)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MakeScreenshotOfAFullScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureUntilPickerShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
