// The library window on a 10,000-entry library, each figure measured against its reference
// in the same run:
// - the window from its creation to the first painted list, against the same on 10 entries
//   (target: at most 1.3 times);
// - "release candidate" typed key by key, each key until the list has repainted with its
//   result, against a plain single-thread case-insensitive scan per key (targets: no key over
//   100 ms, the whole at most half the plain scans).
// Runs on the X display when there is one (scripts/bench), else offscreen.
#include "app/library/EntryListView.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryView.h"
#include "app/ui/AppResources.h"
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/PaintWatch.h"
#include "core/library/EntryListModel.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryViewState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QAbstractItemView>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace kestrelink;
using benchlib::PaintWatch;

namespace {

struct OpenLibrary {
    explicit OpenLibrary(int count) : files(count), store(files.dir.path()) {}
    // Every entry whole in memory, for the reference scans.
    const QList<LibraryEntry>& wholeEntries()
    {
        if (whole.isEmpty()) {
            QFile index(files.indexPath());
            if (!index.open(QIODevice::ReadOnly))
                qFatal("could not read the benchmark library");
            whole = LibraryEntry::listFromJson(index.readAll()).value();
        }
        return whole;
    }
    benchlib::Library files;
    LibraryStore store;
    LibraryNavigation navigation;
    QList<LibraryEntry> whole;
};

OpenLibrary& library(int count)
{
    static std::map<int, std::unique_ptr<OpenLibrary>> libraries;
    auto& slot = libraries[count];
    if (!slot)
        slot = std::make_unique<OpenLibrary>(count);
    return *slot;
}

std::unique_ptr<LibraryView> makeView(OpenLibrary& lib)
{
    LibraryViewDependencies deps;
    deps.store = &lib.store;
    deps.navigation = &lib.navigation;
    return std::make_unique<LibraryView>(std::move(deps));
}

// Seconds from creating the window to its list's first painted frame.
double windowToFirstFrame(OpenLibrary& lib)
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    auto view = makeView(lib);
    PaintWatch watch(view->librarySidebar()->listView()->viewport(), loop);
    view->resize(1120, 760);
    view->show();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!watch.painted)
        loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return watch.painted ? seconds : -1;
}

void BM_WindowToFirstFrame(benchmark::State& state)
{
    initAppResources();
    OpenLibrary& small = library(10);
    OpenLibrary& large = library(benchlib::kEntries);
    windowToFirstFrame(small); // fonts, symbols and styles are loaded once per process
    std::vector<double> smallTimes, largeTimes;
    for (auto _ : state) {
        const double a = windowToFirstFrame(small);
        const double b = windowToFirstFrame(large);
        if (a < 0 || b < 0) {
            state.SkipWithError("the window never painted");
            return;
        }
        smallTimes.push_back(a);
        largeTimes.push_back(b);
        state.SetIterationTime(b);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["entries10_ms"] = median(smallTimes) * 1e3;
    state.counters["entries10000_ms"] = median(largeTimes) * 1e3;
    state.counters["ratio"] = median(largeTimes) / median(smallTimes);
}
BENCHMARK(BM_WindowToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

const QString kTyped = QStringLiteral("release candidate");

// What a naive search does for one key: the whole searchable text of every entry of the
// section joined anew and scanned on this thread.
qsizetype naiveScan(const QList<LibraryEntry>& entries, const QString& section, const QString& search)
{
    qsizetype matches = 0;
    for (const LibraryEntry& entry : entries) {
        if (!LibrarySection::listsKind(section, entry.kind))
            continue;
        const QString text = displayTitle(entry) + entry.sourceApp.value_or(QString()) + entry.transcript + entry.notes;
        if (text.contains(search, Qt::CaseInsensitive))
            ++matches;
    }
    return matches;
}

void BM_TypeReleaseCandidate(benchmark::State& state)
{
    initAppResources();
    const QString section = state.range(0) == 0 ? LibrarySection::meetings : LibrarySection::dictations;
    OpenLibrary& lib = library(benchlib::kEntries);
    double worstKey = 0, total = 0, naiveTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        auto view = makeView(lib);
        view->resize(1120, 760);
        view->show();
        view->state().setSection(section);
        QApplication::processEvents();
        QLineEdit* field = view->librarySidebar()->searchField();
        QWidget* viewport = view->librarySidebar()->listView()->viewport();
        double runTotal = 0, runWorst = 0;
        for (const QChar key : kTyped) {
            QEventLoop loop;
            bool settled = false;
            PaintWatch watch(viewport, loop);
            watch.armed = false;
            const auto connection = QObject::connect(&view->list(), &EntryListModel::searchSettled, [&] {
                settled = true;
                watch.armed = true;
            });
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            QElapsedTimer timer;
            timer.start();
            field->insert(QString(key));
            if (!watch.painted)
                loop.exec();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            QObject::disconnect(connection);
            if (!settled || !watch.painted) {
                state.SkipWithError("the list never showed the search");
                return;
            }
            runTotal += seconds;
            runWorst = std::max(runWorst, seconds);
        }
        state.SetIterationTime(runTotal);

        // The reference, in the same run: the plain scan for every key.
        QElapsedTimer naive;
        naive.start();
        qsizetype found = 0;
        for (qsizetype length = 1; length <= kTyped.size(); ++length)
            found = naiveScan(lib.wholeEntries(), section, kTyped.left(length));
        naiveTotal += double(naive.nsecsElapsed()) / 1e9;
        if (found != view->list().listed().size()) {
            state.SkipWithError("the list and the plain scan disagree");
            return;
        }
        total += runTotal;
        worstKey = std::max(worstKey, runWorst);
        ++runs;
        view.reset();
        QCoreApplication::processEvents();
    }
    state.counters["worst_key_ms"] = worstKey * 1e3;
    state.counters["typing_ms"] = total / runs * 1e3;
    state.counters["plain_scans_ms"] = naiveTotal / runs * 1e3;
    state.counters["ratio"] = total / naiveTotal;
}
BENCHMARK(BM_TypeReleaseCandidate)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrolling the dictations of the large library from the top to the bottom a page at a time, as
// a held Page Down does: the time from each step to its painted frame, and the longest.
void BM_ScrollToTheEnd(benchmark::State& state)
{
    initAppResources();
    OpenLibrary& lib = library(benchlib::kEntries);
    std::vector<double> steps;
    double worst = 0;
    for (auto _ : state) {
        auto view = makeView(lib);
        view->resize(1120, 760);
        view->show();
        view->state().setSection(LibrarySection::dictations);
        QAbstractItemView* list = view->librarySidebar()->listView();
        QScrollBar* bar = list->verticalScrollBar();
        // The first rows show before the rest are measured; a list scrolled down is measured
        // whole, as it is here before the steps are timed.
        QApplication::processEvents();
        bar->setValue(1);
        qobject_cast<QListView*>(list)->doItemsLayout();
        QApplication::processEvents();
        bar->setValue(0);
        QApplication::processEvents();
        double total = 0;
        int taken = 0;
        while (bar->value() < bar->maximum()) {
            QEventLoop loop;
            PaintWatch watch(list->viewport(), loop);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            QElapsedTimer timer;
            timer.start();
            bar->setValue(bar->value() + bar->pageStep());
            if (!watch.painted)
                loop.exec();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            if (!watch.painted) {
                state.SkipWithError("the list did not paint a step");
                return;
            }
            steps.push_back(seconds * 1e3);
            worst = std::max(worst, seconds * 1e3);
            total += seconds;
            ++taken;
        }
        state.SetIterationTime(total);
        state.counters["steps"] = taken;
        view.reset();
        QCoreApplication::processEvents();
    }
    std::sort(steps.begin(), steps.end());
    state.counters["step_median_ms"] = steps.empty() ? 0 : steps[steps.size() / 2];
    state.counters["step_p99_ms"] = steps.empty() ? 0 : steps[steps.size() * 99 / 100];
    state.counters["step_worst_ms"] = worst;
}
BENCHMARK(BM_ScrollToTheEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
