/*
 * Finds the selected text of the application the user came from and pastes text back into it.
 * captureFrontmostApp() picks the target first; the reads and pastes then work on m_previousApp. A
 * capture asks accessibility, and if that gives nothing it saves the clipboard, clears it, sends
 * the copy chord and polls the change count until something new is there. The waits are clock
 * timers and callbacks, and a capture's steps are tied together by a shared Run that a cancel can
 * interrupt. Change counts help decide whether the saved clipboard may still be written back.
 */
#include "app/capture/TextCaptureService.h"

#include "app/capture/TextSelectionContext.h"
#include "core/common/Logging.h"
#include "platform/frontapp/TerminalEmulators.h"

#include <QScopeGuard>
#include <QTextBoundaryFinder>

namespace kestrelink {

using platform::KeySynthesizer;
using platform::RunningApplication;
using platform::TerminalEmulators;
using std::chrono::milliseconds;

// One capture from getSelectedText() to its completion. Timers and callbacks hold it through
// shared pointers, while the caller's handle has a weak one, so a handle kept after the end refers
// to nothing or to a finished run, and its cancel does nothing.
struct TextCaptureService::SelectionCapture::Run {
    SelectionCompletion completion;
    RunningApplication target;
    bool cancelled = false;
    bool finished = false;
    // The wait in progress, and what ends it early when the capture is cancelled.
    std::optional<TextCaptureClock::TimerId> pendingTimer;
    std::function<void()> interrupted;
    // The copy poll.
    quint64 baseline = 0;
    milliseconds deadline{0};
    // The copied text on its way from the clipboard's owner.
    std::shared_ptr<TextReadInFlight> textRead;
};

namespace {

// Counts as the user sees characters, for log lines.
qsizetype characterCount(const QString& text)
{
    // Starts at position 0 and counts one for each boundary after it. An e followed by a combining
    // accent is two code units but counts as 1; empty text has no further boundary and gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString nameOr(const std::optional<RunningApplication>& application, const char* fallback)
{
    if (!application || application->name().isEmpty())
        return QString::fromLatin1(fallback);
    return application->name();
}

} // namespace

// -- SelectionCapture ------------------------------------------------------------------------

TextCaptureService::SelectionCapture::SelectionCapture(TextCaptureService* service,
                                                       std::weak_ptr<Run> run)
    : m_service(service), m_run(std::move(run))
{
}

void TextCaptureService::SelectionCapture::cancel()
{
    auto run = m_run.lock();
    if (run && m_service)
        m_service->cancelRun(run);
}

bool TextCaptureService::SelectionCapture::isRunning() const
{
    auto run = m_run.lock();
    return run && !run->finished;
}

// -- Service --------------------------------------------------------------------------------

TextCaptureService::TextCaptureService(Layers layers, QObject* parent)
    : TextCaptureService(layers, Timings{}, parent)
{
}

TextCaptureService::TextCaptureService(Layers layers, Timings timings, QObject* parent)
    : QObject(parent), m_layers(layers), m_timings(timings), m_focusedField(layers.accessibility)
{
    connect(&m_layers.frontApplications, &platform::FrontApplicationTracker::applicationActivated,
            this, &TextCaptureService::handleAppActivation);
}

TextCaptureService::~TextCaptureService()
{
    // The timers set by wait() and scheduleClipboardRestore() call back through a bare this
    // pointer, so they have to be stopped here. The completion of a capture still running is not
    // called.
    cancelClipboardRestore();
    if (m_capture && m_capture->pendingTimer)
        m_layers.clock.cancel(*m_capture->pendingTimer);
    if (m_capture)
        dropTextRead(m_capture->textRead);
}

void TextCaptureService::handleAppActivation(const RunningApplication& application)
{
    if (m_layers.frontApplications.isThisApplication(application))
        return;
    m_lastActiveApp = application;
    qCDebug(Logger::textCapture, "Active app changed to: %s", privateArg(application.name()));
}

void TextCaptureService::captureFrontmostApp()
{
    // A new capture asks the application's focused object afresh, once.
    const auto retarget = qScopeGuard([this] { m_focusedField.setTarget(m_previousApp.value_or(RunningApplication{})); });
    const auto front = m_layers.frontApplications.frontmostApplication();
    qCDebug(Logger::textCapture, "Current frontmost: %s", privateArg(nameOr(front, "none")));
    if (front && !m_layers.frontApplications.isThisApplication(*front)) {
        m_previousApp = front;
        m_lastActiveApp = front;
        qCDebug(Logger::textCapture, "Captured app: %s", privateArg(nameOr(front, "unknown")));
        return;
    }
    // Our own window is in front, or none is known: the application tracked last stands in, unless
    // it has quit since. With neither, the target is cleared, so that later work does not go to an
    // outdated one.
    if (m_lastActiveApp && !m_layers.frontApplications.isTerminated(*m_lastActiveApp)) {
        m_previousApp = m_lastActiveApp;
        qCDebug(Logger::textCapture, "Using tracked app: %s",
                privateArg(nameOr(m_lastActiveApp, "unknown")));
        return;
    }
    m_previousApp.reset();
    qCCritical(Logger::textCapture, "Could not capture frontmost app");
}

// Runs read on the focused element and gives done one answer: what read returned, or unanswered
// when focusedFieldAnswerTimeout passes first. Whichever side comes first sets settled, and the
// other then returns without effect. If the service is destroyed meanwhile, done is not called.
template <typename Answer>
void TextCaptureService::askFocusedField(std::function<Answer(FocusedFieldReads::Element&)> read, Answer unanswered,
                                         std::function<void(Answer)> done)
{
    struct Pending {
        bool settled = false;
        std::optional<TextCaptureClock::TimerId> timer;
    };
    auto pending = std::make_shared<Pending>();
    ++m_unansweredReads;
    QPointer<TextCaptureService> self(this);
    // Scheduled before the question is asked, so that even an immediate answer finds a timer to
    // cancel. The name is copied because m_previousApp may be another application by the time it
    // is logged.
    pending->timer = m_layers.clock.schedule(
        m_timings.focusedFieldAnswerTimeout,
        [self, pending, unanswered = std::move(unanswered), done, target = nameOr(m_previousApp, "unknown")]() mutable {
            if (!self || pending->settled)
                return;
            pending->settled = true;
            pending->timer.reset();
            --self->m_unansweredReads;
            qCWarning(Logger::textCapture, "Couldn't read the selection: %s did not answer in time",
                      privateArg(target));
            done(std::move(unanswered));
        });
    m_focusedField.ask<Answer>(std::move(read), [self, pending, done](Answer answer) {
        if (!self || pending->settled)
            return;
        pending->settled = true;
        if (pending->timer)
            self->m_layers.clock.cancel(*pending->timer);
        --self->m_unansweredReads;
        done(std::move(answer));
    });
}

void TextCaptureService::selectedTextViaAccessibility(SelectionCompletion completion)
{
    selectedTextViaAccessibility(SelectionSource::focusedObjectOrHighlight, std::move(completion));
}

void TextCaptureService::selectedTextViaAccessibility(SelectionSource source, SelectionCompletion completion)
{
    // Without permission or a target the completion runs before this call returns; otherwise it
    // waits for the field's answer or the timeout. This path does not fall back to the clipboard.
    if (!m_layers.accessibility.isTrusted() || !m_previousApp) {
        completion(std::nullopt);
        return;
    }
    askFocusedField<std::optional<QString>>(
        [source](FocusedFieldReads::Element& element) {
            return source == SelectionSource::focusedObject ? element.selectedTextOfFocusedObject()
                                                            : element.selectedText();
        },
        std::nullopt,
        [completion = std::move(completion)](std::optional<QString> text) {
            if (!text || text->isEmpty()) {
                completion(std::nullopt);
                return;
            }
            qCInfo(Logger::textCapture, "Got %lld chars via Accessibility (fast path)",
                   static_cast<long long>(characterCount(*text)));
            completion(std::move(text));
        });
}

namespace {

struct FieldAnswers {
    std::optional<platform::AccessibilityReader::FocusedText> focused;
    std::optional<QString> selected;
};

// Returns the selection first and its surrounding text second. A selection of "quick" without
// focused text gives quick for both. An empty selection falls back to the focused text's own, and
// if that is empty too, so is the result. The window needs both a value and a range; when it
// yields nothing, the selection again stands as its own context.
TextCaptureService::SelectionContext selectionContextOf(const FieldAnswers& answers, qsizetype radius)
{
    std::optional<QString> selection = answers.selected;
    if (selection && selection->isEmpty())
        selection.reset();
    const auto& focused = answers.focused;
    if (!focused) {
        if (selection)
            return {selection, selection};
        return {};
    }
    if (!selection)
        selection = focused->selectedText;
    if (selection->isEmpty())
        return {};
    if (!focused->value.isEmpty() && focused->selectedRange) {
        if (auto context = TextSelectionContext::window(focused->value, focused->selectedRange->location,
                                                       focused->selectedRange->length, radius))
            return {selection, context};
    }
    return {selection, selection};
}

} // namespace

void TextCaptureService::readSelectionContext(qsizetype radius, ContextCompletion completion)
{
    if (!m_layers.accessibility.isTrusted() || !m_previousApp) {
        completion({});
        return;
    }
    askFocusedField<FieldAnswers>(
        [](FocusedFieldReads::Element& element) {
            FieldAnswers answers;
            answers.focused = element.focusedText();
            answers.selected = element.selectedText();
            return answers;
        },
        FieldAnswers{},
        [radius, completion = std::move(completion)](FieldAnswers answers) {
            completion(selectionContextOf(answers, radius));
        });
}

bool TextCaptureService::isFrontmost(const RunningApplication& application)
{
    const auto front = m_layers.frontApplications.frontmostApplication();
    if (!front)
        return false;
    // A known process id decides alone: with target 4120, whichever window of that process is in
    // front counts. Windows are compared when the target's id is 0 or less.
    if (application.processId > 0)
        return front->processId == application.processId;
    return front->window == application.window;
}

// -- Capture ---------------------------------------------------------------------------------

TextCaptureService::SelectionCapture TextCaptureService::getSelectedText(SelectionCompletion completion)
{
    // One capture at a time: a new one ends the one still running, which gives no text.
    if (m_capture)
        cancelRun(m_capture);

    // The early exits below call the completion before this function returns, so a caller cannot
    // count on holding the handle by then.
    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    SelectionCapture handle(this, run);

    qCInfo(Logger::textCapture, "Getting selected text...");
    if (!m_layers.accessibility.isTrusted()) {
        qCCritical(Logger::textCapture, "No accessibility permission");
        completeCapture(run, std::nullopt);
        return handle;
    }
    if (!m_previousApp) {
        qCCritical(Logger::textCapture, "No target app captured");
        completeCapture(run, std::nullopt);
        return handle;
    }
    run->target = *m_previousApp;
    qCDebug(Logger::textCapture, "Target app: %s (pid: %lld)",
            privateArg(nameOr(m_previousApp, "unknown")),
            static_cast<long long>(run->target.processId));

    // The answer comes from the reading thread; a cancel meanwhile ends the capture with no text.
    m_capture = run;
    // This run has not touched the clipboard yet, so completing is enough; abandonCapture() would
    // also stop a restore still pending from an earlier capture. The closure holds the run that
    // stores it, so it has to be cleared when the step is over.
    run->interrupted = [this, run] { completeCapture(run, std::nullopt); };
    QPointer<TextCaptureService> self(this);
    askFocusedField<std::optional<QString>>(
        [](FocusedFieldReads::Element& element) { return element.selectedText(); }, std::nullopt,
        [self, run](std::optional<QString> text) {
            if (!self || run->cancelled || run->finished)
                return;
            run->interrupted = nullptr;
            self->continueCapture(run, text);
        });
    return handle;
}

void TextCaptureService::continueCapture(const std::shared_ptr<Run>& run, const std::optional<QString>& accessible)
{
    if (accessible && !accessible->isEmpty()) {
        qCInfo(Logger::textCapture, "Got %lld chars via Accessibility",
               static_cast<long long>(characterCount(*accessible)));
        completeCapture(run, accessible);
        return;
    }
    qCDebug(Logger::textCapture,
            "Accessibility selected text unavailable or empty; falling back to clipboard capture");

    // A restore still pending from an earlier capture would write that capture's clipboard
    // back in the middle of this one. When the clipboard still holds that capture's copy, the
    // user's own clipboard is the one saved then, and it stays the one to bring back.
    cancelClipboardRestore();
    const quint64 countNow = m_layers.clipboard.changeCount();
    // Has to be worked out before the counts are reset below. If the last capture ended at change
    // count 12 and the clipboard is still at 12, its saved snapshot is kept; at 13 something newer
    // is there and a fresh snapshot is taken.
    const bool keepsSavedClipboard = m_clipboardBeforeSelectionCapture && m_selectionCaptureChangeCount
        && *m_selectionCaptureChangeCount == countNow;
    // While this is set, an abandoned capture writes a saved clipboard back whatever the change
    // count says.
    m_isCapturingSelection = true;
    m_selectionCaptureIntermediateChangeCount.reset();
    m_selectionCaptureChangeCount.reset();
    m_capture = run;
    if (keepsSavedClipboard) {
        copySelection(run);
        return;
    }
    // The user's clipboard is saved before the copy replaces it. Its owner answers at its own
    // pace, so the capture waits for the snapshot without holding up the UI thread.
    m_clipboardBeforeSelectionCapture.reset();
    // If the cancel comes before the snapshot, nothing is saved and this run has not cleared the
    // clipboard, so abandonCapture() writes nothing back.
    run->interrupted = [this, run] { abandonCapture(run, std::nullopt); };
    QPointer<TextCaptureService> self(this);
    PasteboardSnapshot::capture(m_layers.clipboard, [self, run](PasteboardSnapshot snapshot) {
        if (!self || run->cancelled || run->finished)
            return;
        run->interrupted = nullptr;
        self->m_clipboardBeforeSelectionCapture = std::move(snapshot);
        self->copySelection(run);
    });
}

void TextCaptureService::copySelection(const std::shared_ptr<Run>& run)
{
    m_layers.clipboard.clear();
    // Read after the clear, so that our own change is not taken for the copy: if the clear moves
    // the count to 21, the poll waits for something other than 21.
    m_selectionCaptureIntermediateChangeCount = m_layers.clipboard.changeCount();

    if (isFrontmost(run->target)) {
        copyAfterActivation(run);
        return;
    }
    m_layers.frontApplications.activate(run->target);
    wait(run, m_timings.activationBeforeCopy, [this, run] { copyAfterActivation(run); },
         [this, run] { abandonCapture(run, std::nullopt); });
}

// Runs next after delay, or interrupted if cancelRun() comes first. A run has room for one
// pendingTimer and one interrupted, so its steps must follow one another and not overlap.
void TextCaptureService::wait(const std::shared_ptr<Run>& run, milliseconds delay,
                              std::function<void()> next, std::function<void()> interrupted)
{
    run->interrupted = std::move(interrupted);
    run->pendingTimer = m_layers.clock.schedule(delay, [run, next = std::move(next)] {
        // Both are cleared before next runs, because next may call wait() again, and the new timer
        // and interruption must not be wiped.
        run->pendingTimer.reset();
        run->interrupted = nullptr;
        next();
    });
}

void TextCaptureService::cancelRun(const std::shared_ptr<Run>& run)
{
    if (run->finished || run->cancelled)
        return;
    // Set before interrupted runs: finishCopy() reads it there to choose the clean-up of a
    // cancelled capture over that of a copy without text.
    run->cancelled = true;
    // What the run waits for now (a timer, or the snapshot of the user's clipboard) ends early.
    if (run->pendingTimer) {
        m_layers.clock.cancel(*run->pendingTimer);
        run->pendingTimer.reset();
    }
    auto interrupted = std::move(run->interrupted);
    run->interrupted = nullptr;
    if (interrupted)
        interrupted();
}

void TextCaptureService::copyAfterActivation(const std::shared_ptr<Run>& run)
{
    if (run->cancelled) {
        abandonCapture(run, std::nullopt);
        return;
    }
    sendKeyStroke(KeySynthesizer::Key::C, run->target, run, [this, run](KeyStrokeOutcome outcome) {
        switch (outcome) {
        case KeyStrokeOutcome::cancelled:
            abandonCapture(run, std::nullopt);
            return;
        case KeyStrokeOutcome::failed:
            abandonCapture(run, TextCaptureError::keyboardEventCreationFailed);
            return;
        case KeyStrokeOutcome::notSent:
            // Nothing will be copied: the front window only takes the selection as PRIMARY.
            finishCopy(run, {std::nullopt, m_layers.clipboard.changeCount(), false});
            return;
        case KeyStrokeOutcome::sent:
            break;
        }
        // The key hold has passed since the stroke, so the copy may have arrived already. The
        // count from just after the clear still shows it: with 21 then and 22 now, the first poll
        // sees a change, while 22 as the baseline would wait in vain.
        run->baseline = m_selectionCaptureIntermediateChangeCount.value_or(
            m_layers.clipboard.changeCount());
        run->deadline = m_layers.clock.now() + m_timings.copyTimeout;
        pollForCopiedText(run);
    });
}

void TextCaptureService::pollForCopiedText(const std::shared_ptr<Run>& run)
{
    auto& clipboard = m_layers.clipboard;
    // Tested before the change count, so a copy first noticed at or after the deadline is not
    // read.
    if (run->cancelled || m_layers.clock.now() >= run->deadline) {
        finishCopy(run, {std::nullopt, clipboard.changeCount(), false});
        return;
    }
    if (clipboard.changeCount() == run->baseline) {
        wait(run, m_timings.copyPollInterval, [this, run] { pollForCopiedText(run); },
             [this, run] { finishCopy(run, {std::nullopt, m_layers.clipboard.changeCount(), false}); });
        return;
    }
    // Only the target may answer the copy: whatever another program puts on the clipboard
    // meanwhile (a password manager, a clipboard tool) is not the user's selection.
    const auto owner = clipboard.ownerProcessId();
    // An unknown owner, or a target without a process id, cannot be matched and counts as foreign.
    // With target 4120, owner 4120 leads on to the read and owner 3307 to the restore.
    const bool ownedByTarget = owner && run->target.processId > 0 && *owner == run->target.processId;
    if (!ownedByTarget) {
        qCCritical(Logger::textCapture,
                   "Pasteboard change by another application during capture; treating as foreign write");
        finishCopy(run, {std::nullopt, clipboard.changeCount(), true});
        return;
    }
    // The target hands the text over at its own pace, away from this thread; a cancel ends the
    // wait for it at once.
    run->interrupted = [this, run] {
        dropTextRead(run->textRead);
        run->textRead.reset();
        finishCopy(run, {std::nullopt, m_layers.clipboard.changeCount(), false});
    };
    QPointer<TextCaptureService> self(this);
    auto read = readClipboardText([self, run](platform::Clipboard::TextRead answer) {
        if (!self)
            return;
        run->textRead.reset();
        run->interrupted = nullptr;
        self->copiedTextRead(run, answer);
    });
    // The answer may come inside the call above, and its callback has then already cleared
    // textRead; storing the settled read would leave a stale one behind.
    if (!read->settled)
        run->textRead = std::move(read);
}

// Ends the capture with the text, or with none when the owner stayed silent or gave nothing. An
// empty copy is taken as the target's own while the target is in front, and as foreign otherwise;
// the caller gets no text in both cases.
void TextCaptureService::copiedTextRead(const std::shared_ptr<Run>& run, const platform::Clipboard::TextRead& read)
{
    auto& clipboard = m_layers.clipboard;
    if (read.unanswered) {
        qCWarning(Logger::textCapture, "Couldn't read the copied text: %s did not answer in time",
                  privateArg(nameOr(run->target, "unknown")));
        finishCopy(run, {std::nullopt, clipboard.changeCount(), false});
        return;
    }
    const std::optional<QString>& text = read.text;
    if (text && !text->isEmpty()) {
        finishCopy(run, {text, clipboard.changeCount(), false});
        return;
    }
    if (isFrontmost(run->target)) {
        finishCopy(run, {text, clipboard.changeCount(), false});
        return;
    }
    qCCritical(Logger::textCapture,
               "Empty pasteboard change while target not frontmost; treating as foreign write");
    finishCopy(run, {std::nullopt, clipboard.changeCount(), true});
}

// Calls done at most once, with the clipboard's answer or, when the timer wins, with no text and
// unanswered set. The returned object lets the caller stop waiting through dropTextRead(). Its
// settled flag tells whether the answer came before the return.
std::shared_ptr<TextCaptureService::TextReadInFlight>
TextCaptureService::readClipboardText(std::function<void(platform::Clipboard::TextRead)> done)
{
    auto read = std::make_shared<TextReadInFlight>();
    QPointer<TextCaptureService> self(this);
    // The clipboard gives up at the same limit; the clock's bound holds whatever its reader does.
    read->timer = m_layers.clock.schedule(m_timings.copiedTextTimeout, [self, read, done] {
        if (!self || read->settled)
            return;
        read->settled = true;
        read->timer.reset();
        done({std::nullopt, true});
    });
    m_layers.clipboard.readText(m_timings.copiedTextTimeout, [self, read, done](platform::Clipboard::TextRead answer) {
        if (!self || read->settled)
            return;
        read->settled = true;
        if (read->timer) {
            self->m_layers.clock.cancel(*read->timer);
            read->timer.reset();
        }
        done(std::move(answer));
    });
    return read;
}

void TextCaptureService::dropTextRead(const std::shared_ptr<TextReadInFlight>& read)
{
    if (!read || read->settled)
        return;
    read->settled = true;
    if (read->timer) {
        m_layers.clock.cancel(*read->timer);
        read->timer.reset();
    }
}

// Ends the copy phase for text, no text, a foreign write and a cancel alike: it records where the
// clipboard stands, arranges the return of the user's clipboard and then completes the run.
void TextCaptureService::finishCopy(const std::shared_ptr<Run>& run, CopyResult result)
{
    m_isCapturingSelection = false;
    m_selectionCaptureIntermediateChangeCount.reset();
    // Recorded even for a cancelled run. m_isCapturingSelection is already off, so this count is
    // what lets the restore in abandonCapture() recognise the clipboard as still ours.
    m_selectionCaptureChangeCount = result.changeCount;
    qCDebug(Logger::textCapture, "Clipboard after Cmd+C: %lld chars",
            static_cast<long long>(result.text ? characterCount(*result.text) : 0));
    if (run->cancelled) {
        abandonCapture(run, std::nullopt);
        return;
    }
    const PasteboardSnapshot snapshot = m_clipboardBeforeSelectionCapture.value_or(PasteboardSnapshot{});
    if (result.foreignWrite) {
        qCCritical(Logger::textCapture,
                   "Foreign pasteboard write during capture; restoring original clipboard");
        cancelClipboardRestore();
        scheduleClipboardRestore(m_timings.restoreAfterCapture, result.changeCount, snapshot, true);
        completeCapture(run, std::nullopt);
        return;
    }
    const bool hasText = result.text && !result.text->isEmpty();
    cancelClipboardRestore();
    // Without text, a slow target may still copy something after the poll gave up, so the restore
    // may replace a late change that has no text. With text in hand, a later change is kept.
    scheduleClipboardRestore(m_timings.restoreAfterCapture, result.changeCount, snapshot, !hasText);
    if (hasText) {
        qCInfo(Logger::textCapture, "Got %lld chars",
               static_cast<long long>(characterCount(*result.text)));
        // Comes after the restore was scheduled, since the completion may paste at once: paste()
        // can then use the saved clipboard and stop that restore before it writes.
        completeCapture(run, result.text);
    } else {
        qCCritical(Logger::textCapture, "No text copied");
        completeCapture(run, std::nullopt);
    }
}

void TextCaptureService::abandonCapture(const std::shared_ptr<Run>& run,
                                        std::optional<TextCaptureError> error)
{
    // Runs at once, not after restoreAfterCapture, and before the completion, so that a caller who
    // starts new work there does not meet this capture's leftovers.
    restoreClipboardAfterCancelledCapture();
    if (error) {
        qCCritical(Logger::textCapture, "Selection capture failed: %s",
                   qUtf8Printable(textCaptureErrorDescription(*error)));
    } else {
        qCDebug(Logger::textCapture, "Selection capture cancelled");
    }
    completeCapture(run, std::nullopt);
}

void TextCaptureService::completeCapture(const std::shared_ptr<Run>& run, std::optional<QString> text)
{
    if (run->finished)
        return;
    run->finished = true;
    // The slot is freed before the completion runs, so a completion that starts another capture
    // does not find this one in its way. The completion is moved out of the run and called once.
    if (m_capture == run)
        m_capture.reset();
    auto completion = std::move(run->completion);
    run->completion = nullptr;
    if (completion)
        completion(std::move(text));
}

void TextCaptureService::restoreClipboardAfterCancelledCapture()
{
    const quint64 count = m_layers.clipboard.changeCount();
    // The clipboard is ours to overwrite during the copy phase, or while its count is still the
    // one after our clear or the one at the end of the copy. If the capture ended at 22 and the
    // count is now 23, something newer is there and is left alone.
    const bool holdsCaptureState = m_isCapturingSelection
        || (m_selectionCaptureIntermediateChangeCount && *m_selectionCaptureIntermediateChangeCount == count)
        || (m_selectionCaptureChangeCount && *m_selectionCaptureChangeCount == count);
    if (holdsCaptureState && m_clipboardBeforeSelectionCapture) {
        m_clipboardBeforeSelectionCapture->restore(m_layers.clipboard);
        qCDebug(Logger::textCapture, "Clipboard restored after cancelled selection capture");
    }
    resetSelectionCapture();
}

// Forgets the saved clipboard without writing it back, so a caller that still needs it must
// restore it or take a copy first.
void TextCaptureService::resetSelectionCapture()
{
    cancelClipboardRestore();
    m_clipboardBeforeSelectionCapture.reset();
    m_isCapturingSelection = false;
    m_selectionCaptureIntermediateChangeCount.reset();
    m_selectionCaptureChangeCount.reset();
}

// -- Key strokes -----------------------------------------------------------------------------

std::optional<KeySynthesizer::Chord> TextCaptureService::chordFor(KeySynthesizer::Key key,
                                                                   const RunningApplication& target)
{
    // The keys go to whatever window has the focus now, so that window decides: a Ctrl+C
    // must never reach a terminal, where it would interrupt the running program.
    const RunningApplication receiver =
        m_layers.frontApplications.frontmostApplication().value_or(target);
    // The two chords differ in the last flag, which is set for terminals with clipboard shortcuts.
    // Where there are no such shortcuts no chord is given, and sendKeyStroke() reports notSent.
    switch (TerminalEmulators::kindOf(receiver)) {
    case TerminalEmulators::Kind::NotATerminal:
        return KeySynthesizer::Chord{key, true, false};
    case TerminalEmulators::Kind::ClipboardShortcuts:
        return KeySynthesizer::Chord{key, true, true};
    case TerminalEmulators::Kind::NoClipboardShortcuts:
        return std::nullopt;
    }
    return std::nullopt;
}

// Calls done(false) once no key is held or the time is up, and done(true) for a cancelled run.
// Keys may therefore still be down after done(false).
void TextCaptureService::waitForKeyRelease(milliseconds started, const std::shared_ptr<Run>& run,
                                                std::function<void(bool cancelled)> done)
{
    if (run && run->cancelled) {
        done(true);
        return;
    }
    // The start stays the same through the rechecks, so the wait as a whole is bounded. With a
    // start at 1000 and a limit of 500 ms, a check at 1480 waits again and one at 1500 goes ahead.
    const bool timedOut = m_layers.clock.now() - started >= m_timings.modifierReleaseTimeout;
    if (timedOut || !m_layers.keys.keysHeld()) {
        done(false);
        return;
    }
    auto recheck = [this, started, run, done] { waitForKeyRelease(started, run, done); };
    if (run) {
        wait(run, m_timings.modifierPollInterval, recheck, [done] { done(true); });
    } else {
        QPointer<TextCaptureService> self(this);
        m_layers.clock.schedule(m_timings.modifierPollInterval, [self, recheck] {
            if (self)
                recheck();
        });
    }
}

// Waits for held keys to be released, sends the chord and reports sent after keyHold. A paste
// passes no run, so it cannot end as cancelled.
void TextCaptureService::sendKeyStroke(KeySynthesizer::Key key, const RunningApplication& target,
                                       const std::shared_ptr<Run>& run,
                                       std::function<void(KeyStrokeOutcome)> done)
{
    waitForKeyRelease(m_layers.clock.now(), run, [this, key, target, run, done](bool cancelled) {
        if (cancelled) {
            done(KeyStrokeOutcome::cancelled);
            return;
        }
        // Chosen after the wait, because the front window may have changed while keys were held.
        const auto chord = chordFor(key, target);
        if (!chord) {
            qCInfo(Logger::textCapture, "No clipboard shortcut in the front window; key not sent");
            done(KeyStrokeOutcome::notSent);
            return;
        }
        if (!m_layers.keys.strike(*chord)) {
            qCCritical(Logger::textCapture, "Failed to create keyboard events");
            done(KeyStrokeOutcome::failed);
            return;
        }
        // The keys are up again already; the window is given the hold's time to act on them.
        if (run) {
            wait(run, m_timings.keyHold, [done] { done(KeyStrokeOutcome::sent); },
                 [done] { done(KeyStrokeOutcome::cancelled); });
        } else {
            QPointer<TextCaptureService> self(this);
            m_layers.clock.schedule(m_timings.keyHold, [self, done] {
                if (!self)
                    return;
                done(KeyStrokeOutcome::sent);
            });
        }
    });
}

// -- Restore ---------------------------------------------------------------------------------

void TextCaptureService::cancelClipboardRestore()
{
    // A restore waits first for its timer and then, after a late change, possibly for the
    // clipboard's text. Both callbacks can write the saved clipboard, so both are stopped.
    if (m_clipboardRestoreTimer) {
        m_layers.clock.cancel(*m_clipboardRestoreTimer);
        m_clipboardRestoreTimer.reset();
    }
    if (m_restoreRead) {
        dropTextRead(m_restoreRead);
        m_restoreRead.reset();
    }
}

// Writes the snapshot back after delay if the change count is still expectedChangeCount. A
// clipboard that has changed is left alone, unless evictStrayCopies is set and the new content
// gives no text. Callers stop an earlier restore first, since there is room for one timer and an
// overwritten id could no longer be cancelled.
void TextCaptureService::scheduleClipboardRestore(milliseconds delay, quint64 expectedChangeCount,
                                                  PasteboardSnapshot snapshot, bool evictStrayCopies)
{
    m_clipboardRestoreTimer = m_layers.clock.schedule(
        delay, [this, expectedChangeCount, snapshot = std::move(snapshot), evictStrayCopies] {
            m_clipboardRestoreTimer.reset();
            auto& clipboard = m_layers.clipboard;
            const quint64 count = clipboard.changeCount();
            if (count == expectedChangeCount) {
                snapshot.restore(clipboard);
                qCDebug(Logger::textCapture, "Clipboard restored");
                restoreEnded(expectedChangeCount);
                return;
            }
            if (!evictStrayCopies) {
                qCDebug(Logger::textCapture, "Clipboard restore skipped because clipboard changed");
                restoreEnded(expectedChangeCount);
                return;
            }
            // A stray copy is one without text, which its owner hands over at its own pace. One
            // that cannot say in time counts as one without, as a silent owner always has.
            auto read = readClipboardText([this, count, expectedChangeCount, snapshot](platform::Clipboard::TextRead answer) {
                m_restoreRead.reset();
                auto& clipboard = m_layers.clipboard;
                // The count is compared again because the clipboard may change during the read.
                // With 22 expected, 23 found by the timer and still 23 now, a copy without text is
                // replaced; at 24 the clipboard stays as it is.
                if ((!answer.text || answer.text->isEmpty()) && clipboard.changeCount() == count) {
                    snapshot.restore(clipboard);
                    qCDebug(Logger::textCapture, "Clipboard restored, evicting late stray copy");
                } else {
                    qCDebug(Logger::textCapture, "Clipboard restore skipped because clipboard changed");
                }
                restoreEnded(expectedChangeCount);
            });
            if (!read->settled)
                m_restoreRead = std::move(read);
        });
}

void TextCaptureService::restoreEnded(quint64 expectedChangeCount)
{
    // The saved clipboard is dropped only if it belongs to the capture this restore was for. A
    // restore after a paste carries the count of that paste and leaves a capture with another
    // count alone.
    if (m_selectionCaptureChangeCount && *m_selectionCaptureChangeCount == expectedChangeCount) {
        m_clipboardBeforeSelectionCapture.reset();
        m_selectionCaptureChangeCount.reset();
    }
}

// -- Paste -----------------------------------------------------------------------------------

void TextCaptureService::pasteResult(const QString& text, PasteCompletion completion)
{
    paste(text, false, std::move(completion));
}

void TextCaptureService::pasteDictation(const QString& text, PasteCompletion completion)
{
    paste(text, true, std::move(completion));
}

// Puts the text on the clipboard and sends the paste chord to the target. A dictation stays there;
// after a result has been pasted, the user's clipboard saved before the write is due to return.
// Without a target the text is left on the clipboard and the completion gets false.
void TextCaptureService::paste(const QString& text, bool isDictation, PasteCompletion completion)
{
    auto& clipboard = m_layers.clipboard;
    if (isDictation) {
        // The transcript stays on the clipboard: nothing to save.
        resetSelectionCapture();
        clipboard.clear();
        clipboard.writeText(text);
        if (!m_previousApp) {
            qCCritical(Logger::textCapture,
                       "No target app for dictation paste; transcript left on clipboard");
            if (completion)
                completion(false);
            return;
        }
        pasteWritten(*m_previousApp, true, std::nullopt, std::move(completion));
        return;
    }
    if (!m_previousApp) {
        qCCritical(Logger::textCapture, "No target app for paste; result left on clipboard");
        clipboard.clear();
        clipboard.writeText(text);
        if (completion)
            completion(false);
        return;
    }
    // Copied because the write may run later, when the snapshot arrives and m_previousApp can
    // already be another application.
    const RunningApplication target = *m_previousApp;
    auto write = [this, text, target, completion = std::move(completion)](PasteboardSnapshot snapshot) mutable {
        resetSelectionCapture();
        m_layers.clipboard.clear();
        m_layers.clipboard.writeText(text);
        pasteWritten(target, false, std::move(snapshot), std::move(completion));
    };
    // While the clipboard still holds a captured selection, the user's own clipboard is the
    // one saved before that capture.
    if (m_clipboardBeforeSelectionCapture && m_selectionCaptureChangeCount
        && *m_selectionCaptureChangeCount == clipboard.changeCount()) {
        // Passed as a copy, since write() calls resetSelectionCapture(), which empties the member.
        write(*m_clipboardBeforeSelectionCapture);
        return;
    }
    // Saved first, without holding up the UI thread while the clipboard's owner answers.
    QPointer<TextCaptureService> self(this);
    PasteboardSnapshot::capture(clipboard, [self, write = std::move(write)](PasteboardSnapshot snapshot) mutable {
        if (self)
            write(std::move(snapshot));
    });
}

void TextCaptureService::pasteWritten(const RunningApplication& target, bool isDictation,
                                      std::optional<PasteboardSnapshot> snapshot,
                                      PasteCompletion completion)
{
    auto finish = [completion](bool posted) {
        if (completion)
            completion(posted);
    };
    // Read right after our own write, so that a copy made during the activation, the key stroke or
    // the restore delay shows up as a different count.
    const quint64 countAfterWrite = m_layers.clipboard.changeCount();
    qCDebug(Logger::textCapture,
            isDictation ? "Activating for dictation paste: %s" : "Activating for paste: %s",
            privateArg(target.name().isEmpty() ? QStringLiteral("unknown") : target.name()));
    m_layers.frontApplications.activate(target);

    QPointer<TextCaptureService> self(this);
    m_layers.clock.schedule(m_timings.activationBeforePaste, [=, this] {
        if (!self)
            return;
        qCDebug(Logger::textCapture, isDictation ? "Sending Cmd+V for dictation" : "Sending Cmd+V");
        sendKeyStroke(KeySynthesizer::Key::V, target, nullptr, [=, this](KeyStrokeOutcome outcome) {
            if (!self)
                return;
            if (outcome != KeyStrokeOutcome::sent) {
                qCCritical(Logger::textCapture,
                           isDictation
                               ? "Dictation paste failed; transcript left on clipboard for manual paste"
                               : "Paste failed; result left on clipboard for manual paste");
                finish(false);
                return;
            }
            if (snapshot) {
                cancelClipboardRestore();
                // Delayed, since the target may read the clipboard some time after the keys were
                // sent. Stray copies are not evicted: with 31 after our write and 32 at the
                // restore, the newer content is kept.
                scheduleClipboardRestore(m_timings.restoreAfterPaste, countAfterWrite, *snapshot, false);
            }
            // True means that the keys were sent, not that the target has taken the text.
            finish(true);
        });
    });
}

} // namespace kestrelink
