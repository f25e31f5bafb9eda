// How long the interface thread's event loop waits for its turn while a person's everyday flows
// run, with the library benchmark's 10,000 entries: a 1 ms timer runs through each flow, and
// `longest_wait_ms` is its longest gap less its interval. Beside it, `idle_wait_ms` is the
// longest wait of an idle event loop with the same timer in the same run, right after the flow,
// and `above_idle_ms` the flow's wait less it: a loaded machine keeps an idle loop waiting too,
// and the difference is what the flow adds. The reference is one frame at 120 Hz (`frame_ms`,
// 8.3 ms): `within_frame` says whether the flow stayed within it above the idle loop.
// `longest_stretch_ms` is the longest the interface thread ran without waiting in the flow:
// the program's own part of its longest wait, where the rest is the machine's (a thread not
// given a CPU, a late timer). With KESTRELINK_TRACE_STRETCHES=n, each flow writes the n longest
// such stretches, with the events they ran and their times, to standard error. The flows:
// - chatAnswer: a streamed 12,000-character chat answer (headings, lists, code blocks and a
//   table) shown in the chat view, into a conversation that already holds three answers;
//   beside its waits, `paints_per_fragment` (the answers' paragraph views painted per fragment
//   received), `round_trips_per_answer` (the interface thread's round trips to the X server)
//   and `cpu_ms_per_answer` (the interface thread's CPU time per answer, its question and its
//   end included);
// - meetingTranscription: a 20-part meeting transcription, the provider (a fake on 127.0.0.1)
//   answering at once;
// - summaryInstructionsTyping: 50 characters typed into the summary's instructions;
// - dictation: a dictation from the shortcut to the pasted text, the microphone the rig's;
// - firstPlay: the library player's first Play until the position moves;
// - meetingStop: stopping a meeting that records the microphone and the system audio;
// - keySave: saving a key while the keyring is locked, its unlock prompt left open for 2 s.
// And the saves a person starts, each on a quiet disk, on a slow one (every index write held
// 500 ms) and right after a burst of 20 commits (a transcription whose parts come in fast):
// - insert: the assistant's Insert, from the Insert of its panel (the program's own view on the
//   rig's display) through the presenter: the panel closes, the text is recorded in the library
//   and pasted (into a double of the application in front);
// - taskTick: a task box ticked in the Notes tab;
// - trash: "Move to Trash" picked in an entry's row menu in the open library window;
// - notesAfterTranscription: a one-part meeting transcribed with automatic notes on, the
//   provider (a fake on 127.0.0.1) answering at once;
// - meetingStart: a meeting's Start until it records, the session's very first Start counted
//   apart (`first_start_wait_ms`).
// Each of these windows ends once the index holds the flow's change: a write asked for when the
// flow's outcome shows has landed.
// Two more measure the rig itself, beside the flows: `idleLoop`, the idle event loop for as
// long as the flows are measured together, with how many of its waits were longer than a
// frame; `displayRoundTrip`, the display server's round trip that every drawing and every
// widget shown under the pointer makes.
// With KESTRELINK_DISK_NEIGHBOUR=1 the whole run has a neighbour that writes a large file and
// syncs it in a loop (the disk another program keeps busy).
// Needs the rig (scripts/bench): a display, the sound server and the keyring; the program moves
// itself onto a keyring of its own, which it may lock.
#include "app/assistant/AssistantPanelViewFactory.h"
#include "bench/support/MachineLoad.h"
#include "app/assistant/AssistantPresenter.h"
#include "app/capture/EventLoopTextCaptureClock.h"
#include "app/capture/RecognizerFileTranscriber.h"
#include "app/capture/TextCaptureService.h"
#include "app/library/LibraryView.h"
#include "app/dictation/DictationMicrophone.h"
#include "app/dictation/DirectDictationController.h"
#include "app/meetings/MeetingCoordinator.h"
#include "app/notes/ChatMessageText.h"
#include "app/notes/MeetingChatView.h"
#include "app/notes/MeetingNotesDocument.h"
#include "app/notes/MeetingNotesWorkspace.h"
#include "app/notes/SummaryOptionsPopover.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "bench/library/GeneratedLibrary.h"
#include "bench/support/DisplayRoundTrips.h"
#include "bench/support/LoopStretchTrace.h"
#include "core/ai/AIServiceManager.h"
#include "core/ai/TextStream.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryAudioPlayer.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"
#include "core/meetings/MeetingAutoSummarize.h"
#include "core/meetings/NotesWriterReadiness.h"
#include "core/notes/MeetingChatController.h"
#include "core/notes/MeetingChatViewModel.h"
#include "core/settings/KeychainService.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/PulseAudioPlayback.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/meetings/MeetingFakes.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/textcapture/TextCaptureFakes.h"
#include "tests/library/LibraryFixtures.h"

#include <QApplication>
#include <QDataStream>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kestrelink;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

namespace {

// One frame of a 120 Hz display.
constexpr double kFrameMs = 1000.0 / 120.0;

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the event loop with a 1 ms timer beside it until `done` holds (false after `timeout`).
// `longestWaitMs` is the longest the timer waited beyond its interval: the longest the loop
// was kept from its next turn. A measured watch lets the stretch trace collect meanwhile.
struct LoopWatch {
    explicit LoopWatch(bool measured = true) : measured(measured) {}

    bool measured = true;
    double longestWaitMs = 0;
    int waitsOverFrame = 0;

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        QEventLoop loop;
        QElapsedTimer sinceTick;
        QTimer heartbeat;
        heartbeat.setObjectName(QStringLiteral("loop watch"));
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        bool finished = false;
        QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
            const double wait = elapsedMs(sinceTick) - 1.0;
            longestWaitMs = std::max(longestWaitMs, wait);
            waitsOverFrame += wait > kFrameMs ? 1 : 0;
            sinceTick.restart();
            if (done()) {
                finished = true;
                loop.quit();
            }
        });
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        sinceTick.start();
        heartbeat.start();
        benchsupport::LoopStretchTrace::instance().collect(measured);
        loop.exec();
        benchsupport::LoopStretchTrace::instance().collect(false);
        return finished;
    }
};

// Lets the event loop run for a while, unmeasured.
void spin(std::chrono::milliseconds duration)
{
    LoopWatch(false).runUntil([] { return false; }, duration);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s)
{
    return LoopWatch(false).runUntil(condition, timeout);
}

void settleLibrary();

// The flow's longest wait beside an idle loop's with the same timer in the same run, after the
// flow's writes: on a loaded machine the idle loop waits too, and the difference is what the
// flow adds. With KESTRELINK_TRACE_STRETCHES=n, the flow's n longest stretches without a wait
// go to standard error.
void report(benchmark::State& state, const char* flow, double longestWaitMs)
{
    settleLibrary();
    LoopWatch idle(false);
    idle.runUntil([] { return false; }, 2s);
    const double above = longestWaitMs - idle.longestWaitMs;
    state.counters["longest_wait_ms"] = longestWaitMs;
    state.counters["idle_wait_ms"] = idle.longestWaitMs;
    state.counters["above_idle_ms"] = above;
    state.counters["frame_ms"] = kFrameMs;
    state.counters["within_frame"] = above <= kFrameMs ? 1 : 0;
    benchsupport::LoopStretchTrace& trace = benchsupport::LoopStretchTrace::instance();
    if (trace.keeps()) {
        const double longestOwnMs = trace.longestOwnMs();
        const double longestCpuMs = trace.longestCpuMs();
        const std::vector<benchsupport::LoopStretchTrace::Stretch> stretches = trace.take();
        state.counters["longest_stretch_ms"] = stretches.empty() ? 0 : stretches.front().ms;
        if (benchsupport::DisplayRoundTrips::hooked())
            state.counters["longest_own_stretch_ms"] = longestOwnMs;
        state.counters["longest_stretch_cpu_ms"] = longestCpuMs;
        if (qEnvironmentVariableIntValue("KESTRELINK_TRACE_STRETCHES") > 0)
            benchsupport::LoopStretchTrace::print(flow, stretches);
    }
}

// How long the disk holds each index write: 0, or a slow disk's 500 ms.
std::atomic<int> indexWriteHoldMs{0};

// The benchmark library, made once and opened by one store for the whole run.
LibraryStore& library()
{
    static benchlib::Library* files = new benchlib::Library;
    static LibraryStore* store = new LibraryStore(files->dir.path(), [] {
        if (const int hold = indexWriteHoldMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    });
    return *store;
}

LibraryEntry& burstEntry();

// The newest meeting other than the one the bursts rewrite, whose notes a burst would replace.
LibraryEntry firstMeeting()
{
    const QList<LibraryEntrySummary>& entries = library().entries();
    return *kestrelink::test::entryOf(library(), std::find_if(entries.begin(), entries.end(), [](const LibraryEntrySummary& entry) {
                                return entry.kind == LibraryEntry::Kind::meeting && entry.id != burstEntry().id;
                            })->id);
}

// 16-bit mono WAV of a quiet tone with a little noise, `seconds` long.
bool writeWav(const QString& path, double seconds, int rate = 16000)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 samples = quint32(seconds * rate);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    QRandomGenerator random(3);
    QByteArray block;
    block.reserve(rate * 2);
    for (quint32 i = 0; i < samples; ++i) {
        const double tone = 0.2 * std::sin(2 * M_PI * 220 * i / rate) + 0.02 * (random.generateDouble() - 0.5);
        const auto sample = qint16(tone * 32767);
        block.append(char(sample & 0xff));
        block.append(char((sample >> 8) & 0xff));
        if (block.size() >= rate * 2) {
            out.writeRawData(block.constData(), int(block.size()));
            block.clear();
        }
    }
    out.writeRawData(block.constData(), int(block.size()));
    return file.flush();
}

// Settings of their own, kept out of the user's.
struct Settings {
    Settings() : defaults(QStringLiteral("bench"), dir.path()), settings(defaults, notifications) {}
    QTemporaryDir dir;
    UserDefaults defaults;
    NotificationCenter notifications;
    SettingsManager settings;
};

// A long answer as a model writes one: headings, paragraphs with bold words, bullet and
// numbered lists, code blocks and a table, in sections until it is `characters` long (several
// screens of the chat at 12,000).
QString chatAnswerText(int characters, quint32 seed = 5)
{
    QRandomGenerator random(seed);
    QString text;
    for (int section = 1; text.size() < characters; ++section) {
        text += QStringLiteral("### Part %1\n\n").arg(section);
        text += QStringLiteral("The **release** ") + benchlib::sentences(random, 45) + QStringLiteral("\n\n");
        switch (section % 4) {
        case 1:
            for (int item = 0; item < 4; ++item)
                text += QStringLiteral("- **Point %1**: ").arg(item + 1) + benchlib::sentences(random, 14) + QLatin1Char('\n');
            break;
        case 2:
            text += QStringLiteral("```cpp\n");
            for (int line = 0; line < 8; ++line)
                text += QStringLiteral("auto step%1 = release.plan(%1, \"%2\"); // %3\n")
                            .arg(line)
                            .arg(benchlib::sentences(random, 2).trimmed(), benchlib::sentences(random, 4).trimmed());
            text += QStringLiteral("```\n");
            break;
        case 3:
            text += QStringLiteral("| Owner | Task | Due |\n|---|---|---|\n");
            for (int row = 0; row < 5; ++row)
                text += QStringLiteral("| Person %1 | ").arg(row + 1) + benchlib::sentences(random, 6).trimmed()
                        + QStringLiteral(" | Week %1 |\n").arg(row + 2);
            break;
        default:
            for (int item = 0; item < 3; ++item)
                text += QStringLiteral("%1. ").arg(item + 1) + benchlib::sentences(random, 18) + QLatin1Char('\n');
            break;
        }
        text += QStringLiteral("\n") + benchlib::sentences(random, 30) + QStringLiteral("\n\n");
    }
    return text.left(characters);
}

// The CPU time the calling thread has used, in ms: unlike its waits, the same on a busy machine.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts the paints of an answer's paragraph views (the text viewports inside the chat's
// messages) and the fragments they showed.
class ParagraphPaints : public QObject {
public:
    explicit ParagraphPaints(QWidget* chat) : m_chat(chat) { qApp->installEventFilter(this); }
    ~ParagraphPaints() override { qApp->removeEventFilter(this); }
    long long paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->parent()
            && qobject_cast<ChatNativeText*>(watched->parent()) && m_chat->isAncestorOf(static_cast<QWidget*>(watched)))
            ++paints;
        return false;
    }

private:
    QWidget* m_chat;
};

void chatAnswer(benchmark::State& state)
{
    initAppResources();
    LibraryStore& store = library();
    LibraryEntry meeting = firstMeeting();
    // A conversation that already holds answers of the same kind.
    QList<MeetingChatMessage> earlier;
    for (int i = 0; i < 3; ++i) {
        MeetingChatMessage question;
        question.id = QUuid::createUuid();
        question.role = MeetingChatMessage::Role::user;
        question.text = QStringLiteral("What did we plan for part %1?").arg(i + 1);
        MeetingChatMessage answer = question;
        answer.id = QUuid::createUuid();
        answer.role = MeetingChatMessage::Role::assistant;
        answer.text = chatAnswerText(6000, 11 + i);
        earlier << question << answer;
    }
    meeting.chatMessages = earlier;
    if (!store.upsert(meeting)) {
        state.SkipWithError("the earlier answers were not saved");
        return;
    }
    Settings settings;
    MeetingChatController controller(store, nullptr, settings.settings);
    std::shared_ptr<TextStreamSink> sink;
    controller.setStream([&](const QString&) {
        auto [stream, producer] = TextStream::create();
        sink = producer;
        return std::move(stream);
    });
    LibraryViewState viewState;
    QWidget window;
    DarkAppearance::apply(&window);
    window.resize(720, 800);
    MeetingChatView::Context context;
    context.state = &viewState;
    context.surface = window.palette().color(QPalette::Window);
    auto* view = new MeetingChatView(new MeetingChatViewModel(controller, meeting.id), context, &window);
    view->setGeometry(0, 0, window.width(), window.height());
    window.show();
    spin(200ms);

    const QString answer = chatAnswerText(12000);
    constexpr int kFragment = 40;
    double longest = 0;
    long long fragments = 0;
    long long paints = 0;
    long long roundTrips = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        sink.reset();
        int sent = 0;
        QTimer producer;
        producer.setObjectName(QStringLiteral("answer fragments"));
        producer.setInterval(5);
        QObject::connect(&producer, &QTimer::timeout, [&] {
            if (!sink)
                return;
            if (sent >= answer.size()) {
                sink->finish();
                producer.stop();
                return;
            }
            sink->yield(answer.mid(sent, kFragment));
            sent += kFragment;
            ++fragments;
        });
        LoopWatch watch;
        ParagraphPaints painted(view);
        const double cpuBefore = threadCpuMs();
        const long long tripsBefore = benchsupport::DisplayRoundTrips::count();
        benchsupport::DisplayRoundTrips::countOn(std::this_thread::get_id());
        QTimer::singleShot(0, &window, [&] {
            controller.send(QStringLiteral("What did we decide about the release?"), meeting.id);
            producer.start();
        });
        QElapsedTimer timer;
        timer.start();
        const bool ended = watch.runUntil([&] { return sent >= answer.size() && !controller.isResponding(meeting.id); }, 120s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        // What the answer's end leaves to the next turns is the answer's too.
        LoopWatch after;
        after.runUntil([] { return false; }, 300ms);
        benchsupport::DisplayRoundTrips::stop();
        cpuMs += threadCpuMs() - cpuBefore;
        roundTrips += benchsupport::DisplayRoundTrips::count() - tripsBefore;
        paints += painted.paints;
        const auto stored = kestrelink::test::entryOf(store, meeting.id);
        if (!ended || !stored || !stored->chatMessages || stored->chatMessages->last().text.size() < answer.size() - 1) {
            state.SkipWithError("the answer did not reach its entry");
            return;
        }
        longest = std::max({longest, watch.longestWaitMs, after.longestWaitMs});
    }
    state.counters["paints_per_fragment"] = fragments ? double(paints) / double(fragments) : 0;
    state.counters["cpu_ms_per_answer"] = cpuMs / double(state.iterations());
    if (benchsupport::DisplayRoundTrips::hooked())
        state.counters["round_trips_per_answer"] = double(roundTrips) / double(state.iterations());
    report(state, "chatAnswer", longest);
}
BENCHMARK(chatAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One streamed event of an OpenAI chat answer holding all of `text`.
QByteArray openAIAnswer(const QString& text)
{
    const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A meeting coordinator over the benchmark library whose transcription provider is a fake on
// 127.0.0.1 that answers every part at once.
struct MeetingRig {
    Settings settings;
    FakeHttpServer peer;
    HttpClient client;
    KeychainService keychain{std::make_unique<test::MemorySecretStore>()};
    std::unique_ptr<AIServiceManager> ai;
    std::unique_ptr<MeetingCoordinator> coordinator;

    // With `automaticNotes`, notes are written after every transcription; the peer answers a
    // notes request with a short streamed summary.
    explicit MeetingRig(std::unique_ptr<platform::MeetingRecorder> recorder, bool automaticNotes = false)
    {
        keychain.saveAPIKey(AIProvider::openai, QStringLiteral("key-openai"));
        const QUrl base = peer.baseUrl();
        ai = std::make_unique<AIServiceManager>(keychain, client, SystemLanguageModel::systemDefault(),
                                                ProviderBaseURLs{base, base, base, base});
        peer.setHandler([](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
            if (request.path.contains("chat/completions"))
                return ScriptedResponse::eventStream({openAIAnswer(QStringLiteral("## Overview\nThe release candidate ships next week.")),
                                                      "data: [DONE]\n\n"});
            return ScriptedResponse::text(200, R"({"text":"we agreed to ship the release candidate next week"})");
        });
        settings.defaults.set(MeetingAutoSummarize::key(), automaticNotes);
        MeetingCoordinator::Options options;
        options.ai = ai.get();
        options.transcriber = ai.get();
        options.transcriptionModel = [] { return QStringLiteral("gpt-4o-transcribe"); };
        options.notesModel = [] { return std::pair{AIProvider::openai, QStringLiteral("gpt-5.4-mini")}; };
        options.defaults = &settings.defaults;
        // Asked of the rig's own key store, which holds the provider's key: the program's
        // default asks the desktop's keyring, where the benchmark stored nothing.
        options.notesProviderReady = [this](AIProvider provider) {
            return NotesWriterReadiness::check(provider, keychain, [] { return SystemLanguageModel::systemDefault()->availability(); });
        };
        coordinator = std::make_unique<MeetingCoordinator>(library(), std::move(recorder), options);
    }
};

void meetingTranscription(benchmark::State& state)
{
    LibraryStore& store = library();
    MeetingRig rig(std::make_unique<test::ScriptedMeetingRecorder>());
    // 19 parts of 45 s and a shorter last one.
    LibraryEntry meeting;
    meeting.id = QUuid::createUuid();
    meeting.kind = LibraryEntry::Kind::meeting;
    meeting.status = LibraryEntry::Status::failed;
    meeting.title = QStringLiteral("Weekly sync");
    meeting.date = 800000000;
    meeting.audioFiles = {QStringLiteral("microphone.wav")};
    const auto folder = store.folder(meeting.id);
    if (!folder || !writeWav(QDir(*folder).filePath(meeting.audioFiles.first()), 19 * 45 + 25)) {
        state.SkipWithError("could not write the meeting's audio");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        if (!store.upsert(meeting)) {
            state.SkipWithError("could not save the meeting");
            return;
        }
        LoopWatch watch;
        QTimer::singleShot(0, rig.coordinator.get(), [&] { rig.coordinator->transcribe(meeting.id); });
        QElapsedTimer timer;
        timer.start();
        const bool ended = watch.runUntil(
            [&] { return elapsedMs(timer) > 50 && !rig.coordinator->processingID(); }, 300s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        const auto stored = kestrelink::test::entryOf(store, meeting.id);
        if (!ended || !stored || stored->status != LibraryEntry::Status::ready || !stored->transcriptionPlan
            || stored->transcriptionPlan->parts.size() != 20) {
            state.SkipWithError("the meeting was not transcribed in 20 parts");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, "meetingTranscription", longest);
}
BENCHMARK(meetingTranscription)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void summaryInstructionsTyping(benchmark::State& state)
{
    initAppResources();
    LibraryStore& store = library();
    Settings settings;
    MeetingNotesWorkspaceModel::Dependencies deps;
    deps.store = &store;
    deps.ask = [](const QString&) {};
    deps.defaults = &settings.defaults;
    deps.settings = &settings.settings;
    QWidget window;
    DarkAppearance::apply(&window);
    window.resize(760, 800);
    MeetingNotesWorkspace workspace(firstMeeting(), deps, &window);
    workspace.resize(window.size());
    window.show();
    workspace.model().setShowOptions(true);
    spin(200ms);
    QPlainTextEdit* editor = workspace.optionsPopover()->instructionsEditor();
    editor->setFocus();

    constexpr int kCharacters = 50;
    double longest = 0;
    for (auto _ : state) {
        const QString before = editor->toPlainText();
        int typed = 0;
        // About 25 characters a second, as a person types.
        QTimer typist;
        typist.setInterval(40);
        QObject::connect(&typist, &QTimer::timeout, editor, [&] {
            const QString character(QChar(typed % 6 == 5 ? ' ' : char('a' + typed % 26)));
            QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, character));
            QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, character));
            if (++typed == kCharacters)
                typist.stop();
        });
        LoopWatch watch;
        typist.start();
        QElapsedTimer timer;
        timer.start();
        const bool ended = watch.runUntil(
            [&] { return editor->toPlainText().size() == before.size() + kCharacters; }, 30s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        if (!ended || workspace.model().prompt(NotePrompts::Prompt::customNotes) != editor->toPlainText()) {
            state.SkipWithError("the typed instructions did not reach the settings");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, "summaryInstructionsTyping", longest);
}
BENCHMARK(summaryInstructionsTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

QByteArray claudeAnswer(const QString& text)
{
    const QJsonObject delta{{"type", "content_block_delta"}, {"index", 0},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}\n\n"
           "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\n"
           "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

void dictation(benchmark::State& state)
{
    QTemporaryDir work;
    test::MicFeed feed(work.path());
    if (!feed.isValid() || !feed.waitUntilHeard()) {
        state.SkipWithError("no speech in the rig's microphone");
        return;
    }
    Settings settings;
    EventLoopTextCaptureClock clock;
    test::FakeFrontApplicationTracker front;
    test::FakeAccessibilityReader accessibility;
    test::FakeClipboard clipboard;
    test::FakeKeySynthesizer keys;
    TextCaptureService textCapture{{front, accessibility, clipboard, keys, clock}};
    FakeHttpServer peer;
    HttpClient client;
    KeychainService keychain{std::make_unique<test::MemorySecretStore>()};
    front.front = test::makeApplication(4242, 0x100, QStringLiteral("Editor"));
    for (AIProvider provider : AIProviders::cloudProviders())
        keychain.saveAPIKey(provider, QStringLiteral("key"));
    const QUrl base = peer.baseUrl();
    AIServiceManager ai(keychain, client, SystemLanguageModel::systemDefault(), ProviderBaseURLs{base, base, base, base});
    peer.setHandler([](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
        if (request.path.contains("audio/transcriptions"))
            return ScriptedResponse::text(200, R"({"text":"go forward ten meters"})");
        return ScriptedResponse::eventStream({claudeAnswer(QStringLiteral("Go forward ten meters."))});
    });
    settings.settings.setSelectedProvider(AIProvider::claude);
    settings.settings.setSelectedModel(QStringLiteral("claude-bench"));
    settings.settings.setRecordingTheme(RecordingTheme::notch);
    settings.settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
    settings.settings.setDictationCleanupEnabled(true);

    DirectDictationController::Dependencies d;
    d.store = &library();
    d.settings = &settings.settings;
    d.textCapture = &textCapture;
    d.frontApplications = &front;
    d.textModels = &ai;
    d.cloudTranscriber = &ai;
    d.onDeviceTranscriber = std::make_shared<RecognizerFileTranscriber>(
        platform::OnDeviceFileRecognizer::Options{{}, QLocale(QLocale::English, QLocale::UnitedStates)});
    d.prewarm = [&ai](AIProvider provider) { return ai.prewarm(provider); };
    d.microphone = std::make_unique<RecorderMicrophone>();
    d.livePreview = LiveDictationPreview::Backends::desktop();
    DirectDictationController::Timings timings;
    timings.completedDisplay = 10ms;
    DirectDictationController controller(std::move(d), timings);
    const auto kind = [&] { return controller.state().kind; };

    double longest = 0;
    for (auto _ : state) {
        const qsizetype pastesBefore = keys.events.size();
        // The shortcut, a second of speech, the shortcut again.
        QTimer::singleShot(0, &controller, [&] { controller.toggle(); });
        QElapsedTimer timer;
        timer.start();
        std::optional<QElapsedTimer> recording;
        QTimer stopper;
        stopper.setInterval(5);
        QObject::connect(&stopper, &QTimer::timeout, &controller, [&] {
            if (!recording && kind() == DictationState::Kind::recording) {
                recording.emplace();
                recording->start();
            }
            if (recording && recording->elapsed() >= 1000 && kind() == DictationState::Kind::recording) {
                controller.toggle();
                stopper.stop();
            }
        });
        stopper.start();
        LoopWatch watch;
        const bool ended = watch.runUntil(
            [&] { return kind() == DictationState::Kind::completed || kind() == DictationState::Kind::error; }, 60s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        if (!ended || kind() != DictationState::Kind::completed || keys.events.size() == pastesBefore) {
            state.SkipWithError("the dictation was not pasted");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
        waitFor([&] { return kind() == DictationState::Kind::idle; }, 10s);
    }
    report(state, "dictation", longest);
}
BENCHMARK(dictation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void firstPlay(benchmark::State& state)
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("microphone.wav"));
    if (!writeWav(file, 30, 44100)) {
        state.SkipWithError("could not write the audio");
        return;
    }
    platform::PulseAudioPlaybackEngine engine;
    double longest = 0;
    for (auto _ : state) {
        LibraryViewState viewState;
        LibraryAudioPlayer player({file}, viewState, engine, makeTimerPlaybackClock());
        player.load();
        if (!waitFor([&] { return player.hasPlayer(); }, 30s)) {
            state.SkipWithError("the audio did not load");
            return;
        }
        LoopWatch watch;
        QTimer::singleShot(0, &player, [&] { player.togglePlayback(); });
        QElapsedTimer timer;
        timer.start();
        const bool moved = watch.runUntil([&] { return player.position() > 0.2; }, 30s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        if (!moved) {
            state.SkipWithError("the playback never started (run through scripts/bench)");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
        player.teardown();
    }
    report(state, "firstPlay", longest);
}
BENCHMARK(firstPlay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- saves a person starts

enum class Disk { quiet, slow, afterBurst };

std::string flowName(const char* flow, Disk disk)
{
    static const char* const names[] = {"quiet", "slowDisk", "afterBurst"};
    return std::string(flow) + "/" + names[int(disk)];
}

// Waits, unmeasured, until every index write asked for so far has landed.
void settleLibrary()
{
    auto landed = std::make_shared<bool>(false);
    library().commitEdits([landed](bool) { *landed = true; });
    waitFor([landed] { return *landed; }, 300s);
}

// An entry of its own that the bursts change, so that no flow's entry is touched.
LibraryEntry& burstEntry()
{
    static LibraryEntry entry = [] {
        LibraryEntry made;
        made.id = QUuid::createUuid();
        made.kind = LibraryEntry::Kind::meeting;
        made.status = LibraryEntry::Status::transcribing;
        made.title = QStringLiteral("Burst");
        made.date = 800000000;
        return made;
    }();
    return entry;
}

// 20 quick commits, as a transcription whose parts come in fast: each adds a part to one
// entry and commits without waiting.
void commitBurst()
{
    LibraryStore& store = library();
    LibraryEntry& entry = burstEntry();
    for (int part = 0; part < 20; ++part) {
        entry.transcript += QStringLiteral("[%1:00]\nThe next part of the meeting.\n\n").arg(part, 2, 10, QLatin1Char('0'));
        test::stageWhole(store, entry);
        store.commitEdits();
    }
}

// One run of a flow on the disk of `disk`: `act` starts it from the event loop, `shown` holds
// once its outcome shows. The window ends when a write asked for at that moment has landed.
// False when the flow never ended.
bool measureSave(Disk disk, LoopWatch& watch, double& seconds, const std::function<void()>& act,
                 const std::function<bool()>& shown, std::chrono::milliseconds timeout = 120s)
{
    if (disk == Disk::slow)
        indexWriteHoldMs = 500;
    if (disk == Disk::afterBurst)
        commitBurst();
    QTimer::singleShot(0, &library(), act);
    QElapsedTimer timer;
    timer.start();
    auto landed = std::make_shared<bool>(false);
    bool asked = false;
    const bool ended = watch.runUntil(
        [&] {
            if (!asked && shown()) {
                asked = true;
                library().commitEdits([landed](bool) { *landed = true; });
            }
            return *landed;
        },
        timeout);
    seconds = elapsedMs(timer) / 1e3;
    indexWriteHoldMs = 0;
    settleLibrary();
    return ended;
}

// The assistant over the benchmark library, its panel on the rig's display with the program's
// own view. The application in front, its selection and the clipboard are the tests' doubles,
// so that the paste lands nowhere.
struct AssistantRig {
    static constexpr qint64 kEditor = 4242;

    AssistantRig()
    {
        front.front = test::makeApplication(kEditor, 0x100, QStringLiteral("Editor"));
        accessibility.selections[kEditor] = QStringLiteral("Thanks for the update, I will send the deck.");
        const QUrl base = peer.baseUrl();
        ai = std::make_unique<AIServiceManager>(keychain, client, SystemLanguageModel::systemDefault(),
                                                ProviderBaseURLs{base, base, base, base});
        AssistantPresenter::Hooks hooks;
        hooks.hasCompletedOnboarding = [] { return true; };
        hooks.isDictationIdle = [] { return true; };
        hooks.modelChoice = [] { return AssistantModelChoice{AIProvider::claude, QStringLiteral("claude-bench")}; };
        hooks.notchGeometry = [] { return NotchScreenMetrics::underMouse(); };
        AssistantPresenter::Dependencies deps{
            textCapture, front, accessibility, panel, *ai, *ai,
            std::make_shared<RecognizerFileTranscriber>(
                platform::OnDeviceFileRecognizer::Options{{}, QLocale(QLocale::English, QLocale::UnitedStates)}),
            library(),
            [this, own = AssistantPanelViewFactory::make(settings.settings)](const AssistantViewRequest& request) {
                views.push_back(request);
                return own(request);
            }};
        presenter = std::make_unique<AssistantPresenter>(deps, hooks);
        QObject::connect(presenter.get(), &AssistantPresenter::insertFinished, [this](bool) { ++pastes; });
    }

    // The shortcut over the editor's selection, until the panel shows.
    bool open()
    {
        const size_t before = views.size();
        presenter->toggleAssistant();
        return waitFor([&] { return views.size() > before && panel.isVisible(); }, 30s);
    }

    Settings settings;
    EventLoopTextCaptureClock clock;
    test::FakeFrontApplicationTracker front;
    test::FakeAccessibilityReader accessibility;
    test::FakeClipboard clipboard;
    test::FakeKeySynthesizer keys;
    TextCaptureService textCapture{{front, accessibility, clipboard, keys, clock}};
    FakeHttpServer peer;
    HttpClient client;
    KeychainService keychain{std::make_unique<test::MemorySecretStore>()};
    std::unique_ptr<AIServiceManager> ai;
    NotchPanelController panel;
    std::unique_ptr<AssistantPresenter> presenter;
    std::vector<AssistantViewRequest> views;
    int pastes = 0;
};

void insert(benchmark::State& state, Disk disk)
{
    initAppResources();
    LibraryStore& store = library();
    settleLibrary();
    AssistantRig assistant;
    double longest = 0;
    int round = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("Thanks for the update, I will send the revised deck by Friday (%1).").arg(++round);
        if (!assistant.open()) {
            state.SkipWithError("the assistant's panel did not open");
            return;
        }
        spin(200ms);
        const int pastesBefore = assistant.pastes;
        LoopWatch watch;
        double seconds = 0;
        // As the panel's Insert button does; the outcome shows once the panel has closed, the
        // text is listed and its paste went out.
        const bool ended = measureSave(
            disk, watch, seconds, [&] { assistant.views.back().onInsert(text); },
            [&] {
                return !assistant.panel.isVisible() && assistant.pastes > pastesBefore && !store.entries().isEmpty()
                    && kestrelink::test::entryOf(store, store.entries().first().id)->transcript == text;
            });
        state.SetIterationTime(seconds);
        if (!ended) {
            state.SkipWithError("the inserted text did not reach the library");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, flowName("insert", disk).c_str(), longest);
}
BENCHMARK_CAPTURE(insert, quiet, Disk::quiet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(insert, slowDisk, Disk::slow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(insert, afterBurst, Disk::afterBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void taskTick(benchmark::State& state, Disk disk)
{
    initAppResources();
    LibraryStore& store = library();
    LibraryEntry meeting = firstMeeting();
    meeting.notes = QStringLiteral("## Action items\n- [ ] Send the revised deck\n- [ ] Book the room");
    meeting.proposedNotes.reset();
    if (!store.upsert(meeting)) {
        state.SkipWithError("could not save the meeting");
        return;
    }
    Settings settings;
    MeetingNotesWorkspaceModel::Dependencies deps;
    deps.store = &store;
    deps.ask = [](const QString&) {};
    deps.defaults = &settings.defaults;
    deps.settings = &settings.settings;
    QWidget window;
    DarkAppearance::apply(&window);
    window.resize(760, 800);
    MeetingNotesWorkspace workspace(meeting, deps, &window);
    workspace.resize(window.size());
    window.show();
    spin(200ms);

    double longest = 0;
    for (auto _ : state) {
        const QString before = kestrelink::test::entryOf(store, meeting.id)->notes;
        if (workspace.document()->taskBoxes().isEmpty()) {
            state.SkipWithError("the notes show no task");
            return;
        }
        LoopWatch watch;
        double seconds = 0;
        // The box as it shows at the click: every change of the library, a burst's too, draws
        // the notes anew.
        const bool ended = measureSave(
            disk, watch, seconds, [&] { workspace.document()->taskBoxes().first()->click(); },
            [&] { return kestrelink::test::entryOf(store, meeting.id)->notes != before; });
        state.SetIterationTime(seconds);
        if (!ended) {
            state.SkipWithError("the tick did not reach the library");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, flowName("taskTick", disk).c_str(), longest);
}
BENCHMARK_CAPTURE(taskTick, quiet, Disk::quiet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(taskTick, slowDisk, Disk::slow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(taskTick, afterBurst, Disk::afterBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The row menu's "Move to Trash" of the open library window.
QAction* trashAction(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Move to Trash"))
            return action;
    }
    return nullptr;
}

void trash(benchmark::State& state, Disk disk)
{
    initAppResources();
    LibraryStore& store = library();
    settleLibrary();
    // The library window open on the benchmark's library, its rows all laid out.
    LibraryNavigation navigation;
    LibraryViewDependencies deps;
    deps.store = &store;
    deps.navigation = &navigation;
    LibraryView view(std::move(deps));
    view.resize(1100, 760);
    view.show();
    spin(3s);
    double longest = 0;
    for (auto _ : state) {
        // An entry with a folder of its own to send away, made unmeasured.
        store.addTextEntry(QStringLiteral("A note to throw away."), LibraryEntry::Kind::rewrite);
        settleLibrary();
        const QUuid id = store.entries().first().id;
        if (!store.folder(id)) {
            state.SkipWithError("could not make the entry's folder");
            return;
        }
        spin(200ms);
        std::unique_ptr<QMenu> menu(view.makeRowMenu(id));
        QAction* action = trashAction(menu.get());
        if (!action || !action->isEnabled()) {
            state.SkipWithError("the row menu offers no Move to Trash");
            return;
        }
        LoopWatch watch;
        double seconds = 0;
        // As a person picks it in the row's menu.
        const bool ended = measureSave(
            disk, watch, seconds, [action] { action->trigger(); }, [&] { return !kestrelink::test::entryOf(store, id); });
        state.SetIterationTime(seconds);
        if (!ended || QFileInfo::exists(store.folderPath(id))) {
            state.SkipWithError("the entry did not go to the Trash");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, flowName("trash", disk).c_str(), longest);
}
BENCHMARK_CAPTURE(trash, quiet, Disk::quiet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(trash, slowDisk, Disk::slow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(trash, afterBurst, Disk::afterBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void notesAfterTranscription(benchmark::State& state, Disk disk)
{
    LibraryStore& store = library();
    MeetingRig rig(std::make_unique<test::ScriptedMeetingRecorder>(), true);
    // One part of 30 s: the notes are most of the flow.
    LibraryEntry meeting;
    meeting.id = QUuid::createUuid();
    meeting.kind = LibraryEntry::Kind::meeting;
    meeting.status = LibraryEntry::Status::failed;
    meeting.title = QStringLiteral("Weekly sync");
    meeting.date = 800000000;
    meeting.audioFiles = {QStringLiteral("microphone.wav")};
    const auto folder = store.folder(meeting.id);
    if (!folder || !writeWav(QDir(*folder).filePath(meeting.audioFiles.first()), 30)) {
        state.SkipWithError("could not write the meeting's audio");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        if (!store.upsert(meeting)) {
            state.SkipWithError("could not save the meeting");
            return;
        }
        LoopWatch watch;
        double seconds = 0;
        const bool ended = measureSave(
            disk, watch, seconds, [&] { rig.coordinator->transcribe(meeting.id); },
            [&] {
                const auto stored = kestrelink::test::entryOf(store, meeting.id);
                return stored && !stored->notes.isEmpty() && !rig.coordinator->processingID();
            },
            300s);
        state.SetIterationTime(seconds);
        const auto stored = kestrelink::test::entryOf(store, meeting.id);
        if (!ended || !stored || stored->status != LibraryEntry::Status::ready || stored->notes.isEmpty()) {
            const std::string why = "the transcription was not followed by notes: "
                + (ended ? std::string("ended") : std::string("timed out")) + ", status "
                + (stored ? LibraryEntry::statusText(stored->status).toStdString() : std::string("none")) + ", "
                + rig.coordinator->error().value_or(QStringLiteral("no error")).toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, flowName("notesAfterTranscription", disk).c_str(), longest);
}
BENCHMARK_CAPTURE(notesAfterTranscription, quiet, Disk::quiet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(notesAfterTranscription, slowDisk, Disk::slow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(notesAfterTranscription, afterBurst, Disk::afterBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Speech on the rig's microphone and on the system output, for as long as it lives.
struct SpeechFeeds {
    QTemporaryDir work;
    bool made = QDir(work.path()).mkpath(QStringLiteral("mic")) && QDir(work.path()).mkpath(QStringLiteral("sys"));
    test::MicFeed micFeed{work.filePath(QStringLiteral("mic"))};
    test::MicFeed sysFeed{work.filePath(QStringLiteral("sys")), QStringLiteral("the numbers look good"),
                          QStringLiteral("sys_out")};

    bool ready() { return made && micFeed.isValid() && sysFeed.isValid() && micFeed.waitUntilHeard(); }
};

// A meeting's Start over the rig's sound server, each round stopped again unmeasured. The
// process's first Start loads what later ones find loaded: run alone
// (--benchmark_filter=meetingStart) for a cold first Start.
bool sessionStarted = false;

void meetingStart(benchmark::State& state, Disk disk)
{
    SpeechFeeds feeds;
    if (!feeds.ready()) {
        state.SkipWithError("no speech feed (espeak-ng, sox, paplay)");
        return;
    }
    MeetingRig rig(std::make_unique<platform::PulseMeetingRecorder>());
    MeetingCoordinator& coordinator = *rig.coordinator;
    double longest = 0;
    std::optional<double> first;
    for (auto _ : state) {
        auto started = std::make_shared<bool>(false);
        LoopWatch watch;
        double seconds = 0;
        const bool ended = measureSave(
            disk, watch, seconds, [&] { coordinator.start(true, QVariant(), [started] { *started = true; }); },
            [&] { return *started && coordinator.recordingID() && !coordinator.isStarting(); }, 60s);
        state.SetIterationTime(seconds);
        if (!ended) {
            state.SkipWithError("the meeting recording did not begin");
            return;
        }
        if (!std::exchange(sessionStarted, true))
            first = watch.longestWaitMs;
        else
            longest = std::max(longest, watch.longestWaitMs);
        spin(1s);
        bool stopped = false;
        coordinator.stop(false, [&] { stopped = true; });
        if (!waitFor([&] { return stopped && !coordinator.recordingID() && !coordinator.isStopping(); }, 60s)) {
            state.SkipWithError("the meeting did not stop");
            return;
        }
        settleLibrary();
    }
    report(state, flowName("meetingStart", disk).c_str(), longest);
    if (first)
        state.counters["first_start_wait_ms"] = *first;
}
BENCHMARK_CAPTURE(meetingStart, quiet, Disk::quiet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK_CAPTURE(meetingStart, slowDisk, Disk::slow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(meetingStart, afterBurst, Disk::afterBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void meetingStop(benchmark::State& state)
{
    SpeechFeeds feeds;
    if (!feeds.ready()) {
        state.SkipWithError("no speech feed (espeak-ng, sox, paplay)");
        return;
    }
    MeetingRig rig(std::make_unique<platform::PulseMeetingRecorder>());
    MeetingCoordinator& coordinator = *rig.coordinator;
    double longest = 0;
    for (auto _ : state) {
        bool started = false;
        coordinator.start(true, QVariant(), [&] { started = true; });
        if (!waitFor([&] { return started && coordinator.recordingID() && !coordinator.isStarting(); }, 30s)) {
            state.SkipWithError("the meeting recording did not begin");
            return;
        }
        spin(3s);
        const QUuid id = *coordinator.recordingID();
        bool stopped = false;
        LoopWatch watch;
        QTimer::singleShot(0, &coordinator, [&] { coordinator.stop(false, [&] { stopped = true; }); });
        QElapsedTimer timer;
        timer.start();
        const bool ended = watch.runUntil([&] { return stopped && !coordinator.recordingID() && !coordinator.isStopping(); }, 60s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        const auto stored = kestrelink::test::entryOf(library(), id);
        if (!ended || !stored || stored->audioFiles.size() != 2) {
            state.SkipWithError("the meeting did not stop with two tracks");
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, "meetingStop", longest);
}
BENCHMARK(meetingStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the keyring

// The output of a command run from a thread of the benchmark's own, so that it runs while the
// interface thread is held.
QString commandOutput(const QString& command)
{
    QString output;
    if (FILE* pipe = ::popen(command.toLocal8Bit().constData(), "r")) {
        char buffer[4096];
        while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
            output += QString::fromLocal8Bit(buffer, qsizetype(count));
        ::pclose(pipe);
    }
    return output.trimmed();
}

QString promptWindow()
{
    return commandOutput(QStringLiteral("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null")).section(QLatin1Char('\n'), 0, 0);
}

// Locks the login keyring by its path, as a desktop does after an automatic login.
bool lockKeyring()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
}

void keySave(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("KESTRELINK_PRIVATE_KEYRING")) {
        state.SkipWithError("needs a keyring of its own (tests/support/private-keyring)");
        return;
    }
    Settings settings;
    KeychainService keychain(std::make_unique<platform::LibsecretSecretStore>());
    ProviderPaneModel page(settings.settings, keychain, [] { return OnDeviceModelAvailability::unsupportedOS; });
    page.refreshOnAppear();
    waitFor([&] { return !page.isLoadingKeys(); }, 30s);
    page.addProvider(AIProvider::claude);
    const QString account = keychainAccount(AIProvider::claude);
    // One save while the keyring is locked, answered as a person would; the error, if any.
    int round = 0;
    const auto saveWhileLocked = [&](LoopWatch& watch, double& seconds) -> const char* {
        if (!lockKeyring())
            return "the keyring could not be locked";
        const QString key = QStringLiteral("sk-ant-bench-%1").arg(++round);
        // The user: waits for the prompt, leaves it open for 2 s, then unlocks.
        std::atomic<bool> stored = false;
        std::atomic<bool> answered = false;
        std::thread user([&] {
            QElapsedTimer waited;
            waited.start();
            QString window;
            while ((window = promptWindow()).isEmpty() && waited.elapsed() < 30000)
                std::this_thread::sleep_for(50ms);
            if (window.isEmpty())
                return;
            std::this_thread::sleep_for(2s);
            commandOutput(QStringLiteral("xdotool windowactivate --sync %1").arg(window));
            commandOutput(QStringLiteral("xdotool type --delay 20 private-keyring"));
            commandOutput(QStringLiteral("xdotool key Return"));
            answered = true;
            waited.restart();
            while (!promptWindow().isEmpty() && waited.elapsed() < 30000)
                std::this_thread::sleep_for(50ms);
            // Looked up once the keyring is open: a lookup of a locked one would prompt again.
            while (waited.elapsed() < 30000) {
                if (commandOutput(QStringLiteral("secret-tool lookup service %1 account %2")
                                      .arg(QLatin1StringView(KeychainService::kService), account))
                    == key) {
                    stored = true;
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        QTimer::singleShot(0, &page, [&] {
            page.setAPIKey(AIProvider::claude, key);
            page.saveKey(AIProvider::claude);
        });
        QElapsedTimer timer;
        timer.start();
        const bool ended = watch.runUntil([&] { return bool(stored); }, 90s);
        seconds = elapsedMs(timer) / 1e3;
        user.join();
        // Whatever still follows the save (a reload of the page's keys) ends before the next round.
        spin(500ms);
        if (!ended)
            return answered ? "the key never reached the keyring" : "no unlock prompt came up";
        return nullptr;
    };
    // One round first, unmeasured: on the rig, the first prompt and the first synthetic key
    // events start the accessibility bus and switch the X server's keyboard, which every client
    // answers with blocking calls; on a desktop both happened at login.
    {
        LoopWatch watch(false);
        double seconds = 0;
        if (const char* error = saveWhileLocked(watch, seconds)) {
            state.SkipWithError(error);
            return;
        }
    }
    double longest = 0;
    for (auto _ : state) {
        LoopWatch watch;
        double seconds = 0;
        const char* error = saveWhileLocked(watch, seconds);
        state.SetIterationTime(seconds);
        if (error) {
            state.SkipWithError(error);
            return;
        }
        longest = std::max(longest, watch.longestWaitMs);
    }
    report(state, "keySave", longest);
}
BENCHMARK(keySave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- the rig's own share

// What the machine alone keeps the interface thread waiting, beside the flows: the event loop
// with nothing to do for as long as all the flows above are measured together, and how many of
// its waits were longer than a frame.
void idleLoop(benchmark::State& state)
{
    settleLibrary();
    for (auto _ : state) {
        LoopWatch idle(false);
        QElapsedTimer timer;
        timer.start();
        idle.runUntil([] { return false; }, 40s);
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        state.counters["longest_wait_ms"] = idle.longestWaitMs;
        state.counters["waits_over_frame"] = idle.waitsOverFrame;
        state.counters["frame_ms"] = kFrameMs;
    }
}
BENCHMARK(idleLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The display server's round trip as a drawing makes it: before painting over what the last
// frame sent, the window system's backing store waits until the server has read it, and a
// widget shown under the pointer asks the server where the pointer is. 1,000 round trips over
// the program's own connection, from the interface thread, a few milliseconds apart with the
// event loop running in between, as frames make them.
void displayRoundTrip(benchmark::State& state)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        state.SkipWithError("no X11 display");
        return;
    }
    xcb_connection_t* connection = x11->connection();
    for (auto _ : state) {
        std::vector<double> trips;
        trips.reserve(1000);
        QEventLoop loop;
        QTimer next;
        next.setTimerType(Qt::PreciseTimer);
        next.setInterval(3);
        QObject::connect(&next, &QTimer::timeout, &loop, [&] {
            QElapsedTimer trip;
            trip.start();
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            trips.push_back(elapsedMs(trip));
            if (trips.size() == 1000)
                loop.quit();
        });
        QElapsedTimer timer;
        timer.start();
        next.start();
        loop.exec();
        state.SetIterationTime(elapsedMs(timer) / 1e3);
        std::sort(trips.begin(), trips.end());
        state.counters["median_ms"] = trips[trips.size() / 2];
        state.counters["p99_ms"] = trips[trips.size() * 99 / 100];
        state.counters["longest_ms"] = trips.back();
        state.counters["over_frame"] = double(std::count_if(trips.cbegin(), trips.cend(), [](double ms) { return ms > kFrameMs; }));
    }
}
BENCHMARK(displayRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // A keyring of its own, which the key case locks; the sound server stays the rig's.
#ifdef PRIVATE_KEYRING
    if (qEnvironmentVariableIsEmpty("KESTRELINK_PRIVATE_KEYRING") && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            qputenv("PULSE_SERVER", "unix:" + qgetenv("XDG_RUNTIME_DIR") + "/pulse/native");
        std::vector<char*> arguments{const_cast<char*>(PRIVATE_KEYRING)};
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        ::execv(PRIVATE_KEYRING, arguments.data());
        std::perror("private-keyring");
    }
#endif
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    benchsupport::TracingApplication app(argc, argv);
    // The longest stretch is kept for every flow; more are kept to be printed.
    if (benchsupport::LoopStretchTrace::instance().install())
        benchsupport::LoopStretchTrace::instance().keep(std::max(1, qEnvironmentVariableIntValue("KESTRELINK_TRACE_STRETCHES")));
    else
        std::fprintf(stderr, "no stretch trace: the event loop does not run on glib\n");
    QApplication::setQuitOnLastWindowClosed(false);
    // Beside a neighbour that writes a large file and syncs it in a loop, for the whole run.
    QTemporaryDir neighbourFolder;
    std::optional<benchsupport::DiskNeighbour> neighbour;
    if (qEnvironmentVariableIntValue("KESTRELINK_DISK_NEIGHBOUR") > 0)
        neighbour.emplace(neighbourFolder.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
