// Time from the assistant shortcut's action to the first painted frame of the panel with its
// own view, with the selection of another program's text field captured through accessibility
// and through the synthetic copy, and in a program of thousands of accessible controls (the
// press should reach the panel within 50 ms there too). Also the search for the focused object
// when no focus event told where it is: within its budget, and unbounded as the reference of
// a whole walk. Needs the X display and accessibility bus of scripts/with-services.
#include "app/capture/DesktopTextCaptureLayers.h"
#include "app/capture/TextCaptureService.h"
#include "app/assistant/AssistantPanelViewFactory.h"
#include "app/assistant/AssistantPresenter.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/frontapp/X11FrontApplicationTracker.h"
#include "core/ai/AITextStreamer.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace kestrelink;

namespace {

// The bench never sends a request.
class NoStreamer final : public AITextStreamer, public CloudTranscriber {
public:
    std::unique_ptr<TextStream> stream(const QString&, const std::optional<AIImageAttachment>&,
                                       AICallProfile, AIProvider, const QString&) override
    {
        return TextStream::failing(AIServiceError::noAPIKey());
    }
    QFuture<TranscriptResult> transcribe(const QString&, const QString&,
                                         const std::optional<QString>&) override
    {
        return QtFuture::makeReadyFuture(
            TranscriptResult(std::unexpected(TranscriptionFailure{AIServiceError::noAPIKey()})));
    }
};

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct OtherProgram {
    QString program;
    QStringList arguments;
    bool accessible = true;
};

OtherProgram textField(bool accessible)
{
    return {QStringLiteral(TEXTCAPTURE_FIELD_APP),
            {QStringLiteral("--text"), QStringLiteral("hello brave new world"),
             QStringLiteral("--select-start"), QStringLiteral("6"),
             QStringLiteral("--select-length"), QStringLiteral("5")},
            accessible};
}

// Rows of controls, with the text field after all of them.
OtherProgram largeAccessibleTree()
{
    return {QStringLiteral(LARGE_ACCESSIBLE_TREE_APP),
            {QStringLiteral("--rows"), QStringLiteral("50"), QStringLiteral("--columns"),
             QStringLiteral("60")},
            true};
}

bool startProgram(QProcess& process, const OtherProgram& other)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!other.accessible) {
        // Without a session bus the toolkit never finds the accessibility bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    }
    process.setProcessEnvironment(environment);
    process.start(other.program, other.arguments);
    return process.waitForStarted(10000);
}

void shortcutToFirstFrame(benchmark::State& state, const OtherProgram& other)
{
    const bool accessible = other.accessible;
    QProcess field;
    if (!startProgram(field, other)) {
        state.SkipWithError("the other program did not start");
        return;
    }
    // PRIMARY held by this process answers for nobody else's highlight.
    QGuiApplication::clipboard()->setText(QStringLiteral("ours"), QClipboard::Selection);

    QTemporaryDir libraryDir;
    LibraryStore library(libraryDir.path());
    QTemporaryDir settingsDir;
    UserDefaults defaults(QStringLiteral("bench"), settingsDir.path());
    NotificationCenter notifications;
    SettingsManager settings(defaults, notifications);
    const AssistantViewFactory makeView = AssistantPanelViewFactory::make(settings);
    DesktopTextCaptureLayers desktop;
    TextCaptureService textCapture(desktop.layers());
    NotchPanelController notch;
    NoStreamer streamer;
    const bool ready = waitFor([&] {
        textCapture.captureFrontmostApp();
        const auto& target = textCapture.previousApp();
        if (!target || target->processId != field.processId())
            return false;
        if (!accessible)
            return true;
        std::optional<std::optional<QString>> selection;
        textCapture.selectedTextViaAccessibility([&selection](std::optional<QString> text) { selection = text; });
        return waitFor([&] { return selection.has_value(); }, 30000) && selection->has_value();
    }, 30000);
    if (!ready) {
        state.SkipWithError("the text field never came to the front");
        return;
    }

    QWidget* shown = nullptr;
    AssistantPresenter::Hooks hooks;
    hooks.modelChoice = [] { return AssistantModelChoice{AIProvider::claude, QStringLiteral("m")}; };
    hooks.notchGeometry = [] { return NotchScreenMetrics::underMouse(); };
    AssistantPresenter presenter({textCapture, desktop.frontApplications(), desktop.accessibility(),
                                  notch, streamer, streamer, nullptr, library,
                                  [&shown, &makeView](const AssistantViewRequest& request) {
                                      shown = makeView(request);
                                      return shown;
                                  }},
                                 hooks);

    bool painted = false;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<NotchPanel*>(top))
            QObject::connect(panel, &NotchPanel::framePainted, [&] { painted = true; });

    for (auto _ : state) {
        painted = false;
        shown = nullptr;
        QElapsedTimer timer;
        timer.start();
        presenter.toggleAssistant();
        if (!waitFor([&] { return painted && shown; }, 20000)) {
            state.SkipWithError("the panel never painted");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Close and give the field the focus back for the next press.
        presenter.closeAssistant();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitFor([&] {
            const auto front = desktop.frontApplications().frontmostApplication();
            return front && front->processId == field.processId();
        }, 5000);
        // Lets the copy route's clipboard restore run out.
        waitFor([&] { return !textCapture.isCapturingSelection(); }, 5000);
    }
    field.kill();
    field.waitForFinished(5000);
}

void BM_ShortcutToFirstFrameThroughAccessibility(benchmark::State& state)
{
    shortcutToFirstFrame(state, textField(true));
}
BENCHMARK(BM_ShortcutToFirstFrameThroughAccessibility)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShortcutToFirstFrameThroughCopy(benchmark::State& state)
{
    shortcutToFirstFrame(state, textField(false));
}
BENCHMARK(BM_ShortcutToFirstFrameThroughCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference: 50 ms from the press to the panel.
void BM_ShortcutToFirstFrameInALargeAccessibleTree(benchmark::State& state)
{
    shortcutToFirstFrame(state, largeAccessibleTree());
}
BENCHMARK(BM_ShortcutToFirstFrameInALargeAccessibleTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A reader that starts after the program took the focus has seen no focus event: the lookup
// searches, within the budget given as the argument in milliseconds (0: no bound, the walk of
// the whole tree).
void BM_FocusedObjectSearchInALargeAccessibleTree(benchmark::State& state)
{
    QProcess program;
    if (!startProgram(program, largeAccessibleTree())) {
        state.SkipWithError("the other program did not start");
        return;
    }
    platform::X11FrontApplicationTracker tracker;
    std::optional<platform::RunningApplication> target;
    const bool ready = waitFor([&] {
        target = tracker.frontmostApplication();
        if (!target || target->processId != program.processId())
            return false;
        // Up on the bus: a search without a bound finds the field.
        return platform::AtspiAccessibilityReader({}, std::chrono::seconds(60)).focusedText(*target).has_value();
    }, 60000);
    if (!ready) {
        state.SkipWithError("the program never came to the front with its field on the bus");
        return;
    }
    const std::chrono::milliseconds budget =
        state.range(0) > 0 ? std::chrono::milliseconds(state.range(0)) : std::chrono::hours(1);
    int found = 0;
    for (auto _ : state) {
        platform::AtspiAccessibilityReader reader({}, budget);
        QElapsedTimer timer;
        timer.start();
        const auto element = reader.focusedElement(*target);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        found += element->focusedText().has_value() ? 1 : 0;
    }
    state.counters["found"] = double(found) / double(state.iterations());
    program.kill();
    program.waitForFinished(5000);
}
BENCHMARK(BM_FocusedObjectSearchInALargeAccessibleTree)
    ->Arg(platform::AtspiAccessibilityReader::defaultLookupBudget.count())
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
