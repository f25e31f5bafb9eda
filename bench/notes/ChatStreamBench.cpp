// The meeting chat while an answer streams and while the library is large, each figure
// measured against its reference in the same run:
// - main-thread CPU per streamed fragment once the answer holds 1,000, 8,000 and 30,000
//   characters, every fragment given a frame of its own (the worst case: fragments that come
//   faster share one), against showing the whole answer once in a fresh view, and against
//   building the answer's view anew per fragment as the chat did before (target: at most 2 ms
//   at 8,000 characters, and flat as the answer grows);
// - a refresh of the chat with 2,000 transcribed meetings in the library, under "Recent
//   meetings": after a change of the library and after a key in the composer, against one
//   copy and sort of the library's transcribed meetings (which the chat did several times per
//   refresh before).
// - parsing Markdown that would take the parser quadratic time, against prose of the same
//   length (target: a small multiple, flat as the text grows).
// Runs on the X display when there is one (scripts/bench), else offscreen.
#include "app/notes/ChatComposer.h"
#include "app/notes/ChatMessageText.h"
#include "app/notes/MeetingChatMessageList.h"
#include "app/notes/MeetingChatView.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/BenchSettings.h"
#include "bench/support/ProcessMeasures.h"
#include "core/ai/TextStream.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"
#include "core/notes/MarkdownNotesText.h"
#include "core/notes/MeetingChatController.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryFixtures.h"

#include <QApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kestrelink;

namespace {

// Runs the event loop for `milliseconds`, long enough for the chat's next frame. It sleeps
// while nothing is due, so that the thread's CPU time is the chat's work alone.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// An answer as models write them: headed sections of prose, bold lead-ins and lists.
QString answerText(qsizetype characters)
{
    QRandomGenerator random(3);
    QString text;
    for (int section = 1; text.size() < characters; ++section) {
        text += QStringLiteral("## Part %1\n\n").arg(section) + benchlib::sentences(random, 40) + QStringLiteral("\n\n");
        for (int item = 0; item < 4; ++item)
            text += QStringLiteral("- **Point %1:** ").arg(item + 1) + benchlib::sentences(random, 14) + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    return text.left(characters);
}

using Settings = bench::BenchSettings;

// A chat view over a library, its answers fed by hand.
struct Chat {
    explicit Chat(QTemporaryDir& folder) : store(folder.path()), controller(store, nullptr, settings.settings)
    {
        controller.setStream([this](const QString&) {
            auto [stream, end] = TextStream::create();
            sink = end;
            return std::move(stream);
        });
        DarkAppearance::apply(&window);
        window.resize(720, 900);
    }
    void show(const QUuid& id)
    {
        MeetingChatView::Context context;
        context.state = &state;
        view = new MeetingChatView(new MeetingChatViewModel(controller, id), context, &window);
        view->resize(window.size());
        window.show();
        runFor(50);
    }

    Settings settings;
    LibraryStore store;
    MeetingChatController controller;
    std::shared_ptr<TextStreamSink> sink;
    LibraryViewState state;
    QWidget window;
    MeetingChatView* view = nullptr;
};

QUuid addMeeting(LibraryStore& store)
{
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = LibraryEntry::Kind::meeting;
    entry.status = LibraryEntry::Status::ready;
    entry.title = QStringLiteral("Weekly sync");
    entry.transcript = QStringLiteral("[00:00]\nWe ship on Friday.");
    store.upsert(entry);
    return entry.id;
}

// Milliseconds of main-thread CPU from `work` until the window has shown it.
template <typename Work>
double cpuUntilShown(Work work)
{
    const double before = bench::threadCpuMilliseconds();
    work();
    runFor(40);
    return bench::threadCpuMilliseconds() - before;
}

void BM_StreamedFragment(benchmark::State& state)
{
    initAppResources();
    const qsizetype characters = state.range(0);
    const QString answer = answerText(characters + 4000);
    constexpr qsizetype fragmentLength = 12;
    QTemporaryDir folder;
    Chat chat(folder);
    const QUuid id = addMeeting(chat.store);
    chat.show(id);
    chat.state.setQuestion(QStringLiteral("What did we decide?"));
    chat.view->send();
    runFor(50);
    // The answer up to the measured length, in large pieces.
    qsizetype sent = 0;
    for (; sent + 500 <= characters; sent += 500) {
        chat.sink->yield(answer.mid(sent, 500));
        runFor(20);
    }
    chat.sink->yield(answer.mid(sent, characters - sent));
    sent = characters;
    runFor(60);

    std::vector<double> fragments;
    for (auto _ : state) {
        const QString fragment = answer.mid(sent, fragmentLength);
        sent += fragmentLength;
        const double ms = cpuUntilShown([&] { chat.sink->yield(fragment); });
        fragments.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    const std::optional<QString> live = chat.controller.live(id);
    if (!live || live->size() != sent) {
        state.SkipWithError("the answer did not grow as streamed");
        return;
    }

    // The references: the whole answer shown once in a fresh view, and a fresh view per
    // fragment as the chat's rows were built before.
    std::vector<double> whole, rebuilt;
    for (int i = 0; i < 5; ++i) {
        QWidget window;
        DarkAppearance::apply(&window);
        window.resize(720, 900);
        ChatMessageText* text = nullptr;
        whole.push_back(cpuUntilShown([&] {
            text = new ChatMessageText(*live, true, &window);
            text->resize(680, text->heightForWidth(680));
            window.show();
        }));
        rebuilt.push_back(cpuUntilShown([&] {
            delete text;
            text = new ChatMessageText(*live + QStringLiteral(" more"), true, &window);
            text->resize(680, text->heightForWidth(680));
            text->show();
        }));
    }
    state.counters["fragment_ms"] = bench::median(fragments);
    std::sort(fragments.begin(), fragments.end());
    state.counters["fragment_p95_ms"] = fragments[fragments.size() * 95 / 100];
    state.counters["whole_answer_once_ms"] = bench::median(whole);
    state.counters["rebuilt_per_fragment_ms"] = bench::median(rebuilt);
    state.counters["characters"] = double(characters);
}
BENCHMARK(BM_StreamedFragment)->Arg(1000)->Arg(8000)->Arg(30000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// 2,000 transcribed meetings among the dictations of a large library.
void writeLargeLibrary(const QString& folder)
{
    QRandomGenerator random(12);
    QList<LibraryEntry> entries;
    for (int i = 0; entries.size() < 4000; ++i) {
        LibraryEntry entry = benchlib::makeEntry(random, i);
        if (entry.kind == LibraryEntry::Kind::meeting)
            entry.transcript = entry.transcript.left(2000);
        if (entry.kind == LibraryEntry::Kind::meeting || i % 5 == 0)
            entries.append(entry);
    }
    QFile index(folder + QStringLiteral("/library.json"));
    if (!index.open(QIODevice::WriteOnly) || index.write(LibraryEntry::listToJson(entries).value()) < 0)
        qFatal("could not write the benchmark library");
}

void BM_ChatRefreshLargeLibrary(benchmark::State& state)
{
    initAppResources();
    QTemporaryDir folder;
    writeLargeLibrary(folder.path());
    Chat chat(folder);
    const auto meetings = std::count_if(chat.store.entries().begin(), chat.store.entries().end(), [](const LibraryEntrySummary& e) {
        return e.kind == LibraryEntry::Kind::meeting && e.hasTranscript;
    });
    const QUuid id = std::find_if(chat.store.entries().begin(), chat.store.entries().end(), [](const LibraryEntrySummary& e) {
                         return e.kind == LibraryEntry::Kind::meeting;
                     })->id;
    chat.show(id);
    chat.view->model().setScope(MeetingChatScope::recentMeetings);
    runFor(50);
    const QUuid other = std::find_if(chat.store.entries().begin(), chat.store.entries().end(), [](const LibraryEntrySummary& e) {
                            return e.kind == LibraryEntry::Kind::dictation;
                        })->id;

    std::vector<double> changes, keys, sorts;
    int round = 0;
    for (auto _ : state) {
        LibraryEntry changed = *kestrelink::test::entryOf(chat.store, other);
        changed.title = QStringLiteral("Renamed %1").arg(++round);
        double before = bench::threadCpuMilliseconds();
        chat.store.upsert(changed);
        QApplication::processEvents();
        const double change = bench::threadCpuMilliseconds() - before;
        changes.push_back(change);
        before = bench::threadCpuMilliseconds();
        chat.state.setQuestion(QStringLiteral("Which%1").arg(round));
        QApplication::processEvents();
        keys.push_back(bench::threadCpuMilliseconds() - before);
        before = bench::threadCpuMilliseconds();
        QList<LibraryEntrySummary> candidates;
        for (const LibraryEntrySummary& entry : chat.store.entries()) {
            if (entry.kind == LibraryEntry::Kind::meeting && entry.hasTranscript)
                candidates.append(entry);
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const LibraryEntrySummary& a, const LibraryEntrySummary& b) { return a.date > b.date; });
        benchmark::DoNotOptimize(candidates);
        sorts.push_back(bench::threadCpuMilliseconds() - before);
        state.SetIterationTime(change / 1e3);
    }
    if (chat.view->model().contextMeetingIDs().size() != MeetingChatController::maximumMeetings) {
        state.SkipWithError("the recent meetings are not in scope");
        return;
    }
    state.counters["library_change_ms"] = bench::median(changes);
    state.counters["composer_key_ms"] = bench::median(keys);
    state.counters["one_candidate_sort_ms"] = bench::median(sorts);
    state.counters["transcribed_meetings"] = double(meetings);
}
BENCHMARK(BM_ChatRefreshLargeLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Parsing patterns the parser would take quadratic time over, against prose as long.
void BM_MarkdownPathologicalParse(benchmark::State& state)
{
    const qsizetype characters = state.range(0);
    QRandomGenerator random(5);
    QString prose;
    while (prose.size() < characters)
        prose += benchlib::sentences(random, 16) + QLatin1Char('\n');
    prose.truncate(characters);
    const QStringList units = {QStringLiteral("]([\n"), QStringLiteral("[]: <\n"), QStringLiteral("[a](b)\n"),
                               QStringLiteral("http://a.b\n"), QStringLiteral("[a] b [c](\n")};
    const auto timed = [](const QString& text) {
        const double before = bench::threadCpuMilliseconds();
        benchmark::DoNotOptimize(markdownNotesText(text, true));
        return bench::threadCpuMilliseconds() - before;
    };
    std::vector<double> worst, plain;
    for (auto _ : state) {
        double slowest = 0;
        for (const QString& unit : units)
            slowest = std::max(slowest, timed(unit.repeated(characters / unit.size())));
        worst.push_back(slowest);
        plain.push_back(timed(prose));
        state.SetIterationTime(slowest / 1e3);
    }
    state.counters["worst_pattern_ms"] = bench::median(worst);
    state.counters["prose_ms"] = bench::median(plain);
    state.counters["ratio"] = bench::median(worst) / bench::median(plain);
}
BENCHMARK(BM_MarkdownPathologicalParse)->Arg(20000)->Arg(80000)->Arg(160000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
