// The notes of a meeting, each figure measured against its reference in the same run:
// - the Summary of a three-hour meeting's notes (40 sections, about 600 lines) from creating
//   the workspace to its first painted frame, against a QTextBrowser showing the same
//   Markdown (target: at most 3 times);
// - a keystroke in the personal notes with a 10,000-entry library, from the key to its painted
//   frame, wall time and main-thread CPU time (target: under 16 ms), and the commit when typing
//   pauses.
// Runs on the X display when there is one (scripts/bench), else offscreen.
#include "app/notes/MeetingNotesWorkspace.h"
#include "app/notes/NotesTextEditor.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/BenchSettings.h"
#include "bench/support/ProcessMeasures.h"
#include "bench/support/PaintWatch.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryFixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kestrelink;
using benchlib::PaintWatch;

namespace {

constexpr int sections = 40;

QString threeHourNotes()
{
    QRandomGenerator random(7);
    QString notes;
    for (int section = 0; section < sections; ++section) {
        notes += QStringLiteral("## Topic %1: %2\n").arg(section + 1).arg(benchlib::sentences(random, 4));
        for (int line = 0; line < 4; ++line)
            notes += benchlib::sentences(random, 18) + QLatin1Char('\n');
        notes += QLatin1Char('\n');
        for (int item = 0; item < 5; ++item)
            notes += QStringLiteral("- **Point %1**: ").arg(item + 1) + benchlib::sentences(random, 12) + QLatin1Char('\n');
        for (int task = 0; task < 4; ++task)
            notes += QStringLiteral("- [ ] ") + benchlib::sentences(random, 8) + QLatin1Char('\n');
        notes += QLatin1Char('\n');
    }
    return notes;
}

using Settings = bench::BenchSettings;

MeetingNotesWorkspaceModel::Dependencies dependencies(LibraryStore& store, Settings& settings)
{
    MeetingNotesWorkspaceModel::Dependencies deps;
    deps.store = &store;
    deps.ask = [](const QString&) {};
    deps.defaults = &settings.defaults;
    deps.settings = &settings.settings;
    return deps;
}

// Seconds from `make` to the first painted frame of what it returns.
template <typename Make>
double toFirstPaint(Make make)
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    QWidget window;
    DarkAppearance::apply(&window);
    window.resize(760, 900);
    QWidget* painted = make(&window);
    PaintWatch watch(painted, loop);
    window.show();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!watch.painted)
        loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return watch.painted ? seconds : -1;
}

void BM_SummaryToFirstPaint(benchmark::State& state)
{
    initAppResources();
    const QString notes = threeHourNotes();
    QTemporaryDir folder;
    LibraryStore store(folder.path());
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = LibraryEntry::Kind::meeting;
    entry.transcript = QStringLiteral("[00:00]\nHello.");
    entry.notes = notes;
    store.upsert(entry);
    Settings settings;

    const auto workspace = [&](QWidget* window) -> QWidget* {
        auto* view = new MeetingNotesWorkspace(entry, dependencies(store, settings), window);
        view->resize(window->size());
        return view->currentContent();
    };
    const auto browser = [&](QWidget* window) -> QWidget* {
        auto* view = new QTextBrowser(window);
        view->setMarkdown(notes);
        view->resize(window->size());
        return view->viewport();
    };
    toFirstPaint(workspace); // fonts and styles load once per process
    toFirstPaint(browser);
    std::vector<double> ours, reference;
    for (auto _ : state) {
        const double a = toFirstPaint(workspace);
        const double b = toFirstPaint(browser);
        if (a < 0 || b < 0) {
            state.SkipWithError("a view never painted");
            return;
        }
        ours.push_back(a);
        reference.push_back(b);
        state.SetIterationTime(a);
    }
    state.counters["summary_ms"] = bench::median(ours) * 1e3;
    state.counters["text_browser_ms"] = bench::median(reference) * 1e3;
    state.counters["ratio"] = bench::median(ours) / bench::median(reference);
}
BENCHMARK(BM_SummaryToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PersonalNotesKeystroke(benchmark::State& state)
{
    initAppResources();
    benchlib::Library files;
    LibraryStore store(files.dir.path());
    Settings settings;
    // A copy: typing changes the store's list.
    const LibraryEntry meeting = *kestrelink::test::entryOf(store, 
        std::find_if(store.entries().begin(), store.entries().end(), [](const LibraryEntrySummary& entry) {
            return entry.kind == LibraryEntry::Kind::meeting;
        })->id);
    QWidget window;
    DarkAppearance::apply(&window);
    window.resize(760, 700);
    MeetingNotesWorkspace workspace(meeting, dependencies(store, settings), &window);
    workspace.resize(window.size());
    window.show();
    QApplication::processEvents();
    workspace.personalTab()->click();
    NotesTextEditor* editor = workspace.personalEditor();
    editor->setFocus();
    QApplication::processEvents();

    std::vector<double> keys, keysCpu;
    double commit = 0;
    int commits = 0;
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) {
            const QChar character = QLatin1Char(i % 6 == 5 ? ' ' : char('a' + i % 26));
            QElapsedTimer timer;
            timer.start();
            const double cpu = bench::threadCpuMilliseconds();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(character));
            QApplication::sendEvent(editor, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(character));
            QApplication::sendEvent(editor, &release);
            // Until the frame with the key has painted.
            QApplication::processEvents();
            keys.push_back(double(timer.nsecsElapsed()) / 1e6);
            keysCpu.push_back(bench::threadCpuMilliseconds() - cpu);
        }
        QElapsedTimer timer;
        timer.start();
        workspace.model().flushTyping();
        commit += double(timer.nsecsElapsed()) / 1e6;
        ++commits;
        state.SetIterationTime(keys.back() / 1e3);
    }
    if (!kestrelink::test::entryOf(store, meeting.id)->personalNotes || kestrelink::test::entryOf(store, meeting.id)->personalNotes->size() < 40) {
        state.SkipWithError("the typed notes did not reach the entry");
        return;
    }
    state.counters["key_median_ms"] = bench::median(keys);
    std::sort(keys.begin(), keys.end());
    state.counters["key_p95_ms"] = keys[keys.size() * 95 / 100];
    state.counters["key_max_ms"] = keys.back();
    state.counters["key_cpu_max_ms"] = *std::max_element(keysCpu.begin(), keysCpu.end());
    state.counters["commit_ms"] = commit / commits;
    state.counters["entries"] = double(store.entries().size());
}
BENCHMARK(BM_PersonalNotesKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
