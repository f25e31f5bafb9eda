#pragma once

#include "core/ai/TextStream.h"
#include "core/ai/TranscriptionResult.h"
#include "core/common/Scheduler.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class AssistantDictationTask;

// The model behind one opening of the assistant panel: what the panel works on, the request
// built from the user's instruction, the length limits, and the streamed answer, shown with
// as few screen updates as possible. It knows nothing of providers, keys or HTTP: answers
// and transcripts come from the closures it is given. Main thread only.
class AssistantSession : public QObject {
    Q_OBJECT
public:
    struct Mode {
        enum class Kind { transform, compose, screenshot };
        Kind kind = Kind::compose;
        QString text; // the selection, for `transform`

        static Mode transform(const QString& selectedText) { return {Kind::transform, selectedText}; }
        static Mode compose() { return {Kind::compose, {}}; }
        static Mode screenshot() { return {Kind::screenshot, {}}; }
        friend bool operator==(const Mode&, const Mode&) = default;
    };

    struct ErrorInfo {
        QString message;
        bool isAPIKeyError = false;
        friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
    };

    struct Phase {
        enum class Kind { composing, transcribing, streaming, done, error };
        Kind kind = Kind::composing;
        ErrorInfo error; // for `error`

        static Phase composing() { return {Kind::composing, {}}; }
        static Phase transcribing() { return {Kind::transcribing, {}}; }
        static Phase streaming() { return {Kind::streaming, {}}; }
        static Phase done() { return {Kind::done, {}}; }
        static Phase failed(const QString& message, bool isAPIKeyError)
        {
            return {Kind::error, {message, isAPIKeyError}};
        }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Returns at once the stream of the answer to a request text.
    using StreamProvider = std::function<std::unique_ptr<TextStream>(const QString& requestText)>;
    // The transcript of a recorded file by a transcription model.
    using DictationProvider =
        std::function<QFuture<TranscriptResult>(const QString& audioFile, const QString& model)>;
    using ComposeDictationHandler = std::function<void(const QString& transcript)>;

    static constexpr qsizetype maxSelectionCharacters = 30000;
    static constexpr qsizetype maxRequestCharacters = 38000;

    AssistantSession(Mode mode, std::optional<QString> sourceAppName,
                     std::chrono::milliseconds uiFlushInterval, StreamProvider streamProvider,
                     DictationProvider dictationProvider = {},
                     ComposeDictationHandler composeDictationHandler = {},
                     Scheduler& scheduler = Scheduler::eventLoop(), QObject* parent = nullptr);
    ~AssistantSession() override;

    const Mode& mode() const { return m_mode; }
    const std::optional<QString>& sourceAppName() const { return m_sourceAppName; }
    const Phase& phase() const { return m_phase; }
    const QString& output() const { return m_output; }
    // The panel writes here when the user edits a finished result.
    void setOutput(const QString& output);
    const std::optional<QString>& selectedText() const { return m_selectedText; }
    const std::optional<QString>& surroundingContext() const { return m_surroundingContext; }

    void run(const QString& instruction, bool fromQuickAction);
    void refine(const QString& instruction);
    // Resends the last request that went to a provider; after a failure, that is the failed
    // request. Nothing to resend after a failure that no provider saw (a request too long,
    // a dictation that failed or heard nothing).
    void regenerate();
    bool canRegenerate() const { return m_lastUserMessage.has_value(); }
    void transcribeDictation(const QString& audioFile, const QString& model);
    void fail(const QString& message, bool isAPIKeyError);
    void cancel();
    void setSurroundingContext(const QString& text);
    void upgradeToTransform(const QString& text);

    // The request text an instruction becomes (exposed for the panel's tests and logs).
    QString makePrompt(const QString& trimmedInstruction, bool fromQuickAction) const;
    QString modeDescription() const;

Q_SIGNALS:
    // Told before every change of the phase, the output or the selected text.
    void objectWillChange();
    void phaseChanged();
    void outputChanged();
    void selectedTextChanged();
    void modeChanged();

private:
    friend class AssistantDictationTask;

    void send(const QString& requestText);
    void finish(const std::optional<AIServiceError>& error);
    void finishFailed(const QString& message, bool isAPIKeyError);
    void dictationFinished(const QString& transcript);
    void receive(const QString& fragment);
    void flushPendingTokens();
    void releaseStream();
    void setPhase(const Phase& phase);
    void replaceOutput(const QString& output);
    void appendOutput(const QString& text);

    Mode m_mode;
    std::optional<QString> m_sourceAppName;
    Phase m_phase;
    QString m_output;
    std::optional<QString> m_selectedText;
    std::optional<QString> m_promptSelection;
    std::optional<QString> m_surroundingContext;
    int m_tokensYielded = 0;
    StreamProvider m_streamProvider;
    DictationProvider m_dictationProvider;
    ComposeDictationHandler m_composeDictationHandler;
    std::chrono::milliseconds m_uiFlushInterval;
    Scheduler& m_scheduler;
    std::optional<QString> m_lastUserMessage;
    QString m_pendingTokens;
    std::unique_ptr<TextStream> m_streamTask;
    QPointer<AssistantDictationTask> m_dictationTask;
    std::unique_ptr<ScheduledCall> m_flushTask;
};

} // namespace kestrelink
