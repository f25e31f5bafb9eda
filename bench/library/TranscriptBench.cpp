// A three-hour meeting's transcript (240 passages, about 170,000 characters) in the entry
// detail, each figure against its reference in the same run:
// - from selecting the meeting to its painted transcript, against a QPlainTextEdit of the same
//   size showing the same text (target: at most 2 times);
// - one position tick of the player that moves the playing passage on, until it is painted:
//   the CPU time of the main thread (target: at most 1 ms), and the wall time beside it.
// Runs on the X display when there is one (scripts/bench), else offscreen.
#include "app/library/EntryDetailColumn.h"
#include "app/library/LibraryView.h"
#include "app/library/TranscriptView.h"
#include "app/ui/AppResources.h"
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/ProcessMeasures.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibraryViewState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPointer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace kestrelink;

namespace {

constexpr int kPassages = 240;

// Quits its loop once `target` has painted after being armed.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* target) : m_target(target) { target->installEventFilter(this); }
    ~PaintWatch() override
    {
        if (m_target)
            m_target->removeEventFilter(this);
    }
    // Runs `change`, then the event loop until the target has painted; seconds taken.
    double timeToPaint(const std::function<void()>& change)
    {
        QEventLoop loop;
        m_loop = &loop;
        m_painted = false;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        change();
        if (!m_painted)
            loop.exec();
        m_loop = nullptr;
        return m_painted ? double(timer.nsecsElapsed()) / 1e9 : -1;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_target && event->type() == QEvent::Paint) {
            m_painted = true;
            if (m_loop)
                m_loop->quit();
        }
        return false;
    }

private:
    QPointer<QWidget> m_target;
    QEventLoop* m_loop = nullptr;
    bool m_painted = false;
};

// A transcript like a three-hour meeting's: a passage every 45 seconds.
QString threeHourTranscript()
{
    QRandomGenerator random(28);
    QStringList passages;
    for (int i = 0; i < kPassages; ++i) {
        const int seconds = i * 45;
        passages << QStringLiteral("[%1:%2:%3] ")
                        .arg(seconds / 3600)
                        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                + benchlib::sentences(random, 118);
    }
    return passages.join(QLatin1Char('\n'));
}

// Each benchmark opens its own: a window kept in a static would be destroyed after the
// application, which a widget cannot survive.
struct DetailWindow {
    DetailWindow()
    {
        initAppResources();
        long3h = benchlib::makeEntry(*QRandomGenerator::global(), 0);
        long3h.transcript = threeHourTranscript();
        long3h.notes.clear();
        long3h.title = QStringLiteral("Quarterly planning");
        other = benchlib::makeEntry(*QRandomGenerator::global(), 0);
        other.transcript = QStringLiteral("[00:00] A short meeting.");
        other.notes.clear();
        third = benchlib::makeEntry(*QRandomGenerator::global(), 0);
        third.transcript = QStringLiteral("[00:00] Another short meeting.");
        third.notes.clear();
        store = std::make_unique<LibraryStore>(dir.path());
        store->upsert(third);
        store->upsert(other);
        store->upsert(long3h);
        LibraryViewDependencies deps;
        deps.store = store.get();
        deps.navigation = &navigation;
        deps.slots.makeDetailColumn = [this](const LibraryDetailContext& context) {
            column = new EntryDetailColumn(context, EntryDetailDependencies{});
            return column;
        };
        view = std::make_unique<LibraryView>(std::move(deps));
        view->resize(1120, 760);
        view->show();
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    LibraryNavigation navigation;
    LibraryEntry long3h;
    LibraryEntry other;
    // Shown in between, so that the long entry is read from the library each time it is shown,
    // as one not shown for a while is.
    LibraryEntry third;
    EntryDetailColumn* column = nullptr;
    std::unique_ptr<LibraryView> view;
};

// The rest of a shown transcript is laid out while the window idles.
void idleUntilLaidOut()
{
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_TranscriptFromSelectionToPaint(benchmark::State& state)
{
    DetailWindow detail;
    TranscriptView* transcript = detail.column->transcriptView();
    LibraryViewState& view = detail.view->state();
    if (detail.long3h.transcript.size() < 150000) {
        state.SkipWithError("the transcript is shorter than a three-hour meeting's");
        return;
    }

    // The reference: the same text in a plain editor of the same size, replacing a short one.
    QPlainTextEdit plain;
    plain.setReadOnly(true);
    plain.resize(transcript->size().expandedTo(QSize(800, 500)));
    plain.show();
    PaintWatch plainPaints(plain.viewport());
    PaintWatch transcriptPaints(transcript->viewport());

    // What showing the transcript keeps in memory: the document, its layout and its shaped text.
    view.setSelection(detail.other.id);
    QApplication::processEvents();
    const double before = bench::residentMegabytes();
    transcriptPaints.timeToPaint([&] { view.setSelection(detail.long3h.id); });
    idleUntilLaidOut();
    state.counters["shown_transcript_mb"] = bench::residentMegabytes() - before;

    std::vector<double> ours, reference;
    for (auto _ : state) {
        view.setSelection(detail.other.id);
        QApplication::processEvents();
        view.setSelection(detail.third.id);
        QApplication::processEvents();
        const double selected = transcriptPaints.timeToPaint([&] { view.setSelection(detail.long3h.id); });
        plain.setPlainText(detail.other.transcript);
        QApplication::processEvents();
        const double shown = plainPaints.timeToPaint([&] { plain.setPlainText(detail.long3h.transcript); });
        if (selected < 0 || shown < 0) {
            state.SkipWithError("nothing was painted");
            return;
        }
        if (transcript->passages().size() != kPassages) {
            state.SkipWithError("the transcript does not list every passage");
            return;
        }
        ours.push_back(selected);
        reference.push_back(shown);
        state.SetIterationTime(selected);
    }
    state.counters["transcript_ms"] = median(ours) * 1e3;
    state.counters["plain_text_edit_ms"] = median(reference) * 1e3;
    state.counters["ratio"] = median(ours) / median(reference);
}
BENCHMARK(BM_TranscriptFromSelectionToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PositionTick(benchmark::State& state)
{
    DetailWindow detail;
    LibraryViewState& view = detail.view->state();
    TranscriptView* transcript = detail.column->transcriptView();
    // Ticks come while a shown and laid-out transcript plays: until the new window is on
    // screen nothing paints, and a tick would measure nothing.
    view.setSelection(detail.other.id);
    QApplication::processEvents();
    if (PaintWatch(transcript->viewport()).timeToPaint([&] { view.setSelection(detail.long3h.id); }) < 0) {
        state.SkipWithError("the transcript was never painted");
        return;
    }
    idleUntilLaidOut();
    transcript->verticalScrollBar()->setValue(0);
    QApplication::processEvents();

    std::vector<double> moves, movesCpu, steady;
    double position = 0;
    for (auto _ : state) {
        // A tick that moves the playing passage on (among the first ones, which are on
        // screen), then one inside the same passage, each until painted.
        position = position >= 90 ? 0 : position + 45;
        QElapsedTimer timer;
        timer.start();
        const double cpu = bench::threadCpuSeconds();
        view.setPlaybackPosition(position);
        QApplication::processEvents();
        movesCpu.push_back(bench::threadCpuSeconds() - cpu);
        moves.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        view.setPlaybackPosition(position + 0.1);
        QApplication::processEvents();
        steady.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(movesCpu.back());
        if (transcript->currentPassages() != QList<qsizetype>{qsizetype(position / 45)}) {
            state.SkipWithError("the playing passage did not follow");
            return;
        }
    }
    state.counters["move_tick_cpu_ms"] = median(movesCpu) * 1e3;
    state.counters["move_tick_cpu_p95_ms"] = [&] {
        std::sort(movesCpu.begin(), movesCpu.end());
        return movesCpu[movesCpu.size() * 95 / 100] * 1e3;
    }();
    state.counters["move_tick_wall_ms"] = median(moves) * 1e3;
    state.counters["steady_tick_wall_ms"] = median(steady) * 1e3;
}
BENCHMARK(BM_PositionTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace
