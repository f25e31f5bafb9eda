#pragma once

#include "app/capture/FocusedFieldReads.h"
#include "app/capture/PasteboardSnapshot.h"
#include "app/capture/TextCaptureClock.h"
#include "app/capture/TextCaptureError.h"
#include "platform/accessibility/AccessibilityReader.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/frontapp/FrontApplicationTracker.h"
#include "platform/keysynth/KeySynthesizer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

// The bridge to the application the user works in: remembers it as the paste target, reads
// its selection (through accessibility, else by a synthetic copy with the user's clipboard
// saved and put back), and pastes results and transcripts into it.
//
// Lives on the main thread. The asynchronous operations take a completion that is called on
// that thread; when the answer is known at once, the completion runs before the call returns.
// Questions to the target's focused field go to a reading thread: an application that does not
// answer within the answer timeout counts as one whose selection could not be read. The
// clipboard's owner is never waited for on this thread either: what it copied is read away
// from it, and an owner that has not handed it over within the copied-text timeout counts as
// one that copied nothing.
class TextCaptureService : public QObject {
    Q_OBJECT
public:
    struct Layers {
        platform::FrontApplicationTracker& frontApplications;
        platform::AccessibilityReader& accessibility;
        platform::Clipboard& clipboard;
        platform::KeySynthesizer& keys;
        TextCaptureClock& clock;
    };

    struct Timings {
        std::chrono::milliseconds activationBeforeCopy{150};
        std::chrono::milliseconds copyPollInterval{10};
        std::chrono::milliseconds copyTimeout{600};
        // How long the text on a changed clipboard may take to arrive from its owner, all of
        // it: a large copy comes in pieces, and a hung program sends none.
        std::chrono::milliseconds copiedTextTimeout{2000};
        std::chrono::milliseconds keyHold{50};
        std::chrono::milliseconds activationBeforePaste{200};
        std::chrono::milliseconds restoreAfterCapture{2000};
        std::chrono::milliseconds restoreAfterPaste{10000};
        // How long a key stroke waits for the user to let go of the shortcut's keys.
        std::chrono::milliseconds modifierReleaseTimeout{2000};
        std::chrono::milliseconds modifierPollInterval{10};
        // How long a question to the target's focused field may take before it counts as
        // unanswered (a hung application); a later answer is dropped.
        std::chrono::milliseconds focusedFieldAnswerTimeout{1500};
    };

    // The surrounding context the shell asks for: UTF-16 units on each side.
    static constexpr qsizetype contextRadius = 300;

    struct SelectionContext {
        std::optional<QString> selectedText;
        std::optional<QString> context;
    };

    using SelectionCompletion = std::function<void(std::optional<QString>)>;
    using ContextCompletion = std::function<void(SelectionContext)>;
    using PasteCompletion = std::function<void(bool)>;

    // A running `getSelectedText`; cancelling it ends the capture with no text and puts the
    // saved clipboard back. Harmless after the capture ended.
    class SelectionCapture {
    public:
        SelectionCapture() = default;
        void cancel();
        bool isRunning() const;

    private:
        friend class TextCaptureService;
        struct Run;
        SelectionCapture(TextCaptureService* service, std::weak_ptr<Run> run);
        QPointer<TextCaptureService> m_service;
        std::weak_ptr<Run> m_run;
    };

    TextCaptureService(Layers layers, Timings timings, QObject* parent = nullptr);
    explicit TextCaptureService(Layers layers, QObject* parent = nullptr);
    ~TextCaptureService() override;

    // Where a selection may be read from without touching the clipboard.
    enum class SelectionSource {
        // The focused object, else what the application highlights (PRIMARY): the assistant.
        focusedObjectOrHighlight,
        // The focused object alone: a dictation, which would otherwise rewrite an old
        // highlight the user no longer sees.
        focusedObject,
    };

    void captureFrontmostApp();
    void selectedTextViaAccessibility(SelectionCompletion completion);
    void selectedTextViaAccessibility(SelectionSource source, SelectionCompletion completion);
    void readSelectionContext(qsizetype radius, ContextCompletion completion);
    SelectionCapture getSelectedText(SelectionCompletion completion);
    void pasteResult(const QString& text, PasteCompletion completion = {});
    void pasteDictation(const QString& text, PasteCompletion completion = {});
    void restoreClipboardAfterCancelledCapture();

    const std::optional<platform::RunningApplication>& previousApp() const { return m_previousApp; }
    const std::optional<platform::RunningApplication>& lastActiveApp() const { return m_lastActiveApp; }
    bool isCapturingSelection() const { return m_isCapturingSelection; }
    bool hasPendingClipboardRestore() const { return m_clipboardRestoreTimer.has_value() || m_restoreRead; }
    // Whether a question to the target's focused field is still unanswered.
    bool isReadingFocusedField() const { return m_unansweredReads > 0; }

private:
    enum class KeyStrokeOutcome { sent, cancelled, failed, notSent };
    using Run = SelectionCapture::Run;
    struct CopyResult {
        std::optional<QString> text;
        quint64 changeCount = 0;
        bool foreignWrite = false;
    };

    void handleAppActivation(const platform::RunningApplication& application);
    // Asks the captured application's focused object (looked up once per capture) on the
    // reading thread; `unanswered` stands in for an answer that does not come in time.
    template <typename Answer>
    void askFocusedField(std::function<Answer(FocusedFieldReads::Element&)> read, Answer unanswered,
                         std::function<void(Answer)> done);
    void continueCapture(const std::shared_ptr<Run>& run, const std::optional<QString>& accessible);
    bool isFrontmost(const platform::RunningApplication& application);

    void wait(const std::shared_ptr<Run>& run, std::chrono::milliseconds delay,
              std::function<void()> next, std::function<void()> interrupted);
    void cancelRun(const std::shared_ptr<Run>& run);
    void copySelection(const std::shared_ptr<Run>& run);
    void copyAfterActivation(const std::shared_ptr<Run>& run);
    void pollForCopiedText(const std::shared_ptr<Run>& run);
    void copiedTextRead(const std::shared_ptr<Run>& run, const platform::Clipboard::TextRead& read);
    void finishCopy(const std::shared_ptr<Run>& run, CopyResult result);
    void abandonCapture(const std::shared_ptr<Run>& run, std::optional<TextCaptureError> error);
    void completeCapture(const std::shared_ptr<Run>& run, std::optional<QString> text);

    void sendKeyStroke(platform::KeySynthesizer::Key key, const platform::RunningApplication& target,
                       const std::shared_ptr<Run>& run, std::function<void(KeyStrokeOutcome)> done);
    void waitForKeyRelease(std::chrono::milliseconds started, const std::shared_ptr<Run>& run,
                                std::function<void(bool cancelled)> done);
    std::optional<platform::KeySynthesizer::Chord> chordFor(platform::KeySynthesizer::Key key,
                                                            const platform::RunningApplication& target);

    void paste(const QString& text, bool isDictation, PasteCompletion completion);
    // The text is on the clipboard: activates the target and sends the paste; `snapshot` is
    // the user's clipboard to bring back afterwards, if any.
    void pasteWritten(const platform::RunningApplication& target, bool isDictation,
                      std::optional<PasteboardSnapshot> snapshot, PasteCompletion completion);
    void scheduleClipboardRestore(std::chrono::milliseconds delay, quint64 expectedChangeCount,
                                  PasteboardSnapshot snapshot, bool evictStrayCopies);
    void cancelClipboardRestore();
    // What every restore does last, whether it restored or not.
    void restoreEnded(quint64 expectedChangeCount);
    void resetSelectionCapture();

    // A read of the clipboard's text in flight: its answer, or `unanswered` once the
    // copied-text timeout has passed on the clock, whichever comes first; dropped, neither
    // comes.
    struct TextReadInFlight {
        bool settled = false;
        std::optional<TextCaptureClock::TimerId> timer;
    };
    std::shared_ptr<TextReadInFlight> readClipboardText(std::function<void(platform::Clipboard::TextRead)> done);
    void dropTextRead(const std::shared_ptr<TextReadInFlight>& read);

    Layers m_layers;
    Timings m_timings;

    std::optional<platform::RunningApplication> m_previousApp;
    FocusedFieldReads m_focusedField;
    int m_unansweredReads = 0;
    std::optional<platform::RunningApplication> m_lastActiveApp;
    std::optional<PasteboardSnapshot> m_clipboardBeforeSelectionCapture;
    bool m_isCapturingSelection = false;
    std::optional<quint64> m_selectionCaptureIntermediateChangeCount;
    std::optional<quint64> m_selectionCaptureChangeCount;
    std::optional<TextCaptureClock::TimerId> m_clipboardRestoreTimer;
    // The restore's look at a clipboard changed since, while its owner answers.
    std::shared_ptr<TextReadInFlight> m_restoreRead;
    std::shared_ptr<Run> m_capture;
};

} // namespace kestrelink
