#pragma once

#include "core/ai/CollectedText.h"
#include "core/ai/TranscriptionResult.h"
#include "core/common/Scheduler.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class DirectDictationController;

// One transcription of a dictation's recording, after its stop or on a retry: waits for the
// file to settle, transcribes it (with one more attempt after a transient cloud failure),
// rewrites the selection with the words or cleans them up, stores the text in the entry
// and pastes it. Owned by its controller; deletes itself once it has finished.
//
// Cancelling is cooperative, as the flow describes it, but a wait under way ends at once:
// the settle and retry timers stop, a transcription's upload or recognition is abandoned,
// a rewrite's or clean-up's request is stopped (a cancelled clean-up keeps the raw text).
class DictationTranscriptionRun : public QObject {
    Q_OBJECT
public:
    DictationTranscriptionRun(DirectDictationController& controller, bool isRetry, double startInstant,
                              quint64 generation, QString file, QString model, quint64 startGeneration);
    ~DictationTranscriptionRun() override;

    void begin();
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    enum class Stage { working, settling, transcribing, retryWaiting, rewriting, cleaning, pasting, finished };

    void afterSettle();
    void afterFileFinished();
    void transcribe(bool isSecondAttempt);
    void transcribed(const std::optional<TranscriptResult>& result, bool isSecondAttempt);
    void handleText(const QString& rawText);
    void speakToEdit(const QString& command, const QString& selection);
    void rewritten(const CollectedText& result);
    void cleanUp(const QString& text);
    void cleaned(const QString& finalText);
    void paste(const QString& text, bool isRewrite);
    void pasted(bool didPaste);
    void handleFailure(const TranscriptionFailure& failure);
    void finish();
    void resumeLater(std::function<void()> continuation);

    DirectDictationController& m_controller;
    const bool m_isRetry;
    const double m_startInstant;
    const quint64 m_generation;
    const QString m_file;
    const QString m_model;
    // The controller's start generation when this run began: a later start owns the screen.
    const quint64 m_startGeneration;

    Stage m_stage = Stage::working;
    bool m_cancelled = false;
    // Drops the outcome of a step that was abandoned.
    quint64 m_step = 0;
    double m_runStart = 0;
    double m_stepStart = 0;
    QString m_text;
    // Set when the AI polish failed and the raw words went in: the completion says so.
    QString m_polishNote;
    std::unique_ptr<ScheduledCall> m_wait;
    QFuture<TranscriptResult> m_transcription;
    QFuture<CollectedText> m_request;
};

} // namespace kestrelink
