/*
 * Turns an instruction, typed or dictated, into a request text, sends it to the stream provider
 * and gathers the answer into the output the panel shows. run(), refine(), regenerate() and
 * dictated instructions all end in send(), which checks lengths, stops earlier work and connects
 * the new stream to receive() and finish(). Fragments wait in m_pendingTokens, so the last batch
 * must be flushed before the answer is trimmed and the phase set. A dictation runs in its own task
 * object, which reports back if the session still wants the result and then removes the recording.
 */
#include "core/assistant/AssistantSession.h"

#include "core/common/FileUtils.h"
#include "core/common/Graphemes.h"
#include "core/common/Logging.h"

#include <QCoreApplication>
#include <QFutureWatcher>

namespace kestrelink {

// Awaits one transcription for a session. It outlives a cancelled or destroyed session so
// that the recorded audio is deleted whatever happens to the panel.
class AssistantDictationTask : public QObject {
public:
    AssistantDictationTask(AssistantSession* session, const QString& audioFile,
                           QFuture<TranscriptResult> future)
        : m_session(session)
        , m_audioFile(audioFile)
    {
        // Connected before setFuture(), so that a future which is already finished still leads to
        // completed().
        connect(&m_watcher, &QFutureWatcherBase::finished, this, &AssistantDictationTask::completed);
        m_watcher.setFuture(future);
    }

    // Stops the transcription itself: an upload in flight is cut off, so nothing the user
    // dropped is sent on or billed. The audio is still deleted once the work has let go.
    void cancelTask()
    {
        // A null m_session covers only a destroyed session; this flag keeps completed() from
        // reporting to one that is alive but has moved on.
        m_cancelled = true;
        m_watcher.future().cancel();
    }

private:
    // Runs when the future finishes, with a result, an error or by cancellation. The task has no
    // parent object, so it must delete itself here.
    void completed()
    {
        const QFuture<TranscriptResult> future = m_watcher.future();
        // A cancelled future can finish without a result, and result() may be called only when
        // there is one.
        const bool hasResult = future.resultCount() > 0;
        if (!m_cancelled && m_session && hasResult) {
            AssistantSession* session = m_session;
            // Cleared before the session is told: dictationFinished() can lead to send(), whose
            // cancel() would otherwise treat this finished task as still running.
            session->m_dictationTask = nullptr;
            const TranscriptResult result = future.result();
            if (result)
                session->dictationFinished(*result);
            else
                session->finishFailed(result.error().description(), result.error().isAPIKeyError());
        }
        removeItemIgnoringErrors(m_audioFile);
        deleteLater();
    }

    QPointer<AssistantSession> m_session;
    QString m_audioFile;
    QFutureWatcher<TranscriptResult> m_watcher;
    bool m_cancelled = false;
};

namespace {

QString trimmed(const QString& text)
{
    return text.trimmed();
}

} // namespace

AssistantSession::AssistantSession(Mode mode, std::optional<QString> sourceAppName,
                                   std::chrono::milliseconds uiFlushInterval,
                                   StreamProvider streamProvider, DictationProvider dictationProvider,
                                   ComposeDictationHandler composeDictationHandler,
                                   Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_mode(std::move(mode))
    , m_sourceAppName(std::move(sourceAppName))
    , m_streamProvider(std::move(streamProvider))
    , m_dictationProvider(std::move(dictationProvider))
    , m_composeDictationHandler(std::move(composeDictationHandler))
    , m_uiFlushInterval(uiFlushInterval)
    , m_scheduler(scheduler)
{
    // m_promptSelection is the text that requests quote first; m_selectedText is the one callers
    // can read. They start out equal, but upgradeToTransform() can set the first without the
    // second.
    if (m_mode.kind == Mode::Kind::transform) {
        m_promptSelection = m_mode.text;
        m_selectedText = m_mode.text;
    }
}

// The stream is disconnected before the session goes, while a running dictation task is only
// cancelled and lives on to remove its audio.
AssistantSession::~AssistantSession()
{
    cancel();
}

void AssistantSession::setOutput(const QString& output)
{
    replaceOutput(output);
}

// Used in log lines, so it carries the length of the selection and not its text.
QString AssistantSession::modeDescription() const
{
    switch (m_mode.kind) {
    case Mode::Kind::transform:
        return QStringLiteral("transform(selectedChars=%1)").arg(graphemeCount(m_mode.text));
    case Mode::Kind::compose:
        return QStringLiteral("compose");
    case Mode::Kind::screenshot:
        return QStringLiteral("screenshot");
    }
    return {};
}

// Builds the request around the instruction. With the selection "helo", "Fix typos" becomes "Fix
// typos. Only return the result, nothing else.", then a "Text:" heading and "helo". Screenshot
// mode returns early and quotes no selection, even if one is set.
QString AssistantSession::makePrompt(const QString& instruction, bool fromQuickAction) const
{
    if (m_mode.kind == Mode::Kind::screenshot)
        return instruction
            + QStringLiteral(". Base your answer on the screenshot provided. Only return the result, nothing else.");
    const QString base = instruction + QStringLiteral(". Only return the result, nothing else.");
    const std::optional<QString> selection = m_promptSelection ? m_promptSelection : m_selectedText;
    // Surrounding context goes only with a free instruction, not with a quick action, and needs a
    // selection to set apart from it.
    if (!fromQuickAction && m_surroundingContext && selection)
        return base
            + QStringLiteral("\n\nSurrounding context (reference only; do not include it in the result):\n")
            + *m_surroundingContext
            + QStringLiteral("\n\nRewrite only the selected text below. Preserve its language and facts unless instructed otherwise.\n\nText:\n")
            + *selection;
    if (selection && !selection->isEmpty())
        return base + QStringLiteral("\n\nText:\n") + *selection;
    // Reached in transform mode when the selection is empty: the request still gets its "Text:"
    // heading. Compose mode without a selection sends the bare instruction.
    if (m_mode.kind == Mode::Kind::transform)
        return base + QStringLiteral("\n\nText:\n") + m_mode.text;
    return base;
}

void AssistantSession::run(const QString& instruction, bool fromQuickAction)
{
    const QString text = trimmed(instruction);
    if (text.isEmpty())
        return;
    qCInfo(Logger::ai()).noquote() << QStringLiteral("Assistant run mode=%1 instructionChars=%2")
                                          .arg(modeDescription())
                                          .arg(graphemeCount(text));
    send(makePrompt(text, fromQuickAction));
}

// Works on the finished output, including edits made through setOutput(). In any other phase, or
// with an empty output, there is no draft to revise and the instruction runs as a new one.
void AssistantSession::refine(const QString& instruction)
{
    const QString text = trimmed(instruction);
    if (text.isEmpty())
        return;
    if (m_phase.kind == Phase::Kind::done && !m_output.isEmpty()) {
        send(text
             + QStringLiteral(". Apply these instructions to the current draft below. Return only the revised result.\n\nCurrent draft:\n")
             + m_output);
        return;
    }
    run(text, false);
}

void AssistantSession::regenerate()
{
    if (!m_lastUserMessage)
        return;
    // A copy, because send() overwrites or resets m_lastUserMessage while it still uses its
    // argument. After a refine() the stored request holds the earlier draft, so the revision is
    // made again from that draft and not from its own result.
    const QString request = *m_lastUserMessage;
    qCInfo(Logger::ai()).noquote() << QStringLiteral("Assistant regenerate mode=%1 messageChars=%2")
                                          .arg(modeDescription())
                                          .arg(graphemeCount(request));
    send(request);
}

// The common way out to the provider. Both limits are checked first, and fail() does its own
// cancelling, so a rejected request also ends whatever was running.
void AssistantSession::send(const QString& requestText)
{
    const std::optional<QString> selection = m_promptSelection ? m_promptSelection : m_selectedText;
    if (selection) {
        // Counted in graphemes, so what the user sees as one character counts as one. Exactly
        // 30000 passes and 30001 fails.
        const qsizetype count = graphemeCount(*selection);
        if (count > maxSelectionCharacters) {
            fail(QStringLiteral("Selection is too long (%1 characters). Select a smaller passage.")
                     .arg(count),
                 false);
            return;
        }
    }
    if (graphemeCount(requestText) > maxRequestCharacters) {
        fail(QStringLiteral("This request is too long. Use a shorter instruction or a smaller passage."),
             false);
        return;
    }
    // The old stream must be cut off before the state is reset, or its late fragments would land
    // in the new answer.
    cancel();
    m_lastUserMessage = requestText;
    replaceOutput(QString());
    m_pendingTokens.clear();
    m_tokensYielded = 0;
    setPhase(Phase::streaming());

    m_streamTask = m_streamProvider(requestText);
    // The provider may return null. This ends as a normal failure, and since m_lastUserMessage is
    // already set, regenerate() can try again.
    if (!m_streamTask) {
        finish(AIServiceError::invalidResponse());
        return;
    }
    // Signals sent before these connections exist are lost, so the provider must return the stream
    // before it emits anything.
    TextStream* stream = m_streamTask.get();
    connect(stream, &TextStream::fragmentReceived, this, &AssistantSession::receive);
    connect(stream, &TextStream::finished, this, [this] { finish(std::nullopt); });
    connect(stream, &TextStream::failed, this,
            [this](const AIServiceError& error) { finish(error); });
}

// Shows the first five fragments at once, so the answer starts without delay, then gathers the
// rest. If fragment 6 starts the timer and 7 and 8 arrive before it fires, all three appear in one
// output change.
void AssistantSession::receive(const QString& fragment)
{
    m_pendingTokens += fragment;
    ++m_tokensYielded;
    if (m_tokensYielded <= 5) {
        if (!m_pendingTokens.isEmpty()) {
            appendOutput(m_pendingTokens);
            m_pendingTokens.clear();
        }
        return;
    }
    if (m_flushTask)
        return;
    // The scheduled call may run after the session is gone; the guarded pointer turns it into a
    // no-op.
    QPointer<AssistantSession> self(this);
    m_flushTask = m_scheduler.callAfter(m_uiFlushInterval, [self] {
        if (self)
            self->flushPendingTokens();
    });
}

// Appends what has gathered since the last update. Giving up m_flushTask also lets receive()
// schedule the next flush; finish() and finishFailed() reset it beforehand and so skip that part.
void AssistantSession::flushPendingTokens()
{
    // The handle may be the one running this call: let it finish before it is destroyed.
    if (m_flushTask) {
        ScheduledCall* running = m_flushTask.release();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [running] { delete running; },
                                  Qt::QueuedConnection);
    }
    if (!m_pendingTokens.isEmpty()) {
        appendOutput(m_pendingTokens);
        m_pendingTokens.clear();
    }
}

// Ends a stream. An empty value means it completed, but an answer of nothing but whitespace still
// counts as a failure.
void AssistantSession::finish(const std::optional<AIServiceError>& error)
{
    if (error) {
        finishFailed(error->errorDescription(), error->isAPIKeyError());
        return;
    }
    m_flushTask.reset();
    // Must come before trimming, or fragments still waiting for the timer would be missing from
    // the answer.
    flushPendingTokens();
    m_tokensYielded = 0;
    releaseStream();
    const QString answer = trimmed(m_output);
    if (!answer.isEmpty()) {
        replaceOutput(answer);
        qCInfo(Logger::ai()).noquote() << QStringLiteral("Assistant finished mode=%1 outputChars=%2")
                                              .arg(modeDescription())
                                              .arg(graphemeCount(answer));
        setPhase(Phase::done());
        return;
    }
    qCCritical(Logger::ai()).noquote()
        << QStringLiteral("Assistant finished empty output mode=%1").arg(modeDescription());
    setPhase(Phase::failed(QStringLiteral("The model returned an empty response."), false));
}

// Ends a failed stream or dictation. Unlike fail(), it keeps the partial output and
// m_lastUserMessage, so the failed request can be sent again.
void AssistantSession::finishFailed(const QString& message, bool isAPIKeyError)
{
    m_flushTask.reset();
    flushPendingTokens();
    m_tokensYielded = 0;
    releaseStream();
    qCCritical(Logger::ai()).noquote()
        << QStringLiteral("Assistant failed mode=%1 message=%2").arg(modeDescription(), QLatin1String(privateArg(message)));
    setPhase(Phase::failed(message, isAPIKeyError));
}

void AssistantSession::releaseStream()
{
    // The stream that just ended may be the one whose signal is running: delete it later.
    if (m_streamTask)
        m_streamTask.release()->deleteLater();
}

// Takes over the audio file: it is removed here when no provider is set, and otherwise by the
// task.
void AssistantSession::transcribeDictation(const QString& audioFile, const QString& model)
{
    if (!m_dictationProvider) {
        fail(QStringLiteral("Dictation is not configured."), false);
        removeItemIgnoringErrors(audioFile);
        return;
    }
    cancel();
    replaceOutput(QString());
    m_pendingTokens.clear();
    // No request has been made from this recording yet, so regenerate() must not resend one from
    // before it.
    m_lastUserMessage.reset();
    setPhase(Phase::transcribing());
    m_dictationTask = new AssistantDictationTask(this, audioFile, m_dictationProvider(audioFile, model));
}

// The mode is read now, not when recording began: if a selection arrived meanwhile through
// upgradeToTransform(), the transcript becomes an instruction for it.
void AssistantSession::dictationFinished(const QString& transcript)
{
    const QString text = trimmed(transcript);
    if (text.isEmpty()) {
        setPhase(Phase::failed(QStringLiteral("No speech was detected."), false));
        return;
    }
    // In compose mode the transcript is itself the result and no request is sent. The handler runs
    // last, when output and phase are already final.
    if (m_mode.kind == Mode::Kind::compose) {
        replaceOutput(text);
        qCInfo(Logger::ai()).noquote()
            << QStringLiteral("Dictation finished outputChars=%1").arg(graphemeCount(m_output));
        setPhase(Phase::done());
        if (m_composeDictationHandler)
            m_composeDictationHandler(text);
        return;
    }
    qCInfo(Logger::ai()).noquote() << QStringLiteral("Dictation finished instructionChars=%1; running %2")
                                          .arg(graphemeCount(text))
                                          .arg(modeDescription());
    send(makePrompt(text, false));
}

void AssistantSession::fail(const QString& message, bool isAPIKeyError)
{
    cancel();
    replaceOutput(QString());
    m_pendingTokens.clear();
    // This failure never reached a provider: a retry would resend an earlier request, and
    // its answer would look like one to the input that just failed.
    m_lastUserMessage.reset();
    setPhase(Phase::failed(message, isAPIKeyError));
}

// Stops the work but leaves phase, output and m_pendingTokens as they are; send(), fail() and
// transcribeDictation() reset those themselves.
void AssistantSession::cancel()
{
    if (m_streamTask) {
        // Disconnected first, so that nothing the stream emits while being cancelled reaches
        // finish() or receive().
        disconnect(m_streamTask.get(), nullptr, this, nullptr);
        m_streamTask->cancel();
        releaseStream();
    }
    if (m_dictationTask) {
        m_dictationTask->cancelTask();
        m_dictationTask = nullptr;
    }
    m_flushTask.reset();
}

// Keeps the text only if it holds the selection and more. For the selection "cat", "The cat sat"
// is taken, while "The Cat sat" and "cat" are ignored and any earlier context stays. A selection
// must therefore be set first.
void AssistantSession::setSurroundingContext(const QString& text)
{
    if (!m_promptSelection || !text.contains(*m_promptSelection, Qt::CaseSensitive)
        || text == *m_promptSelection)
        return;
    m_surroundingContext = text;
}

// Gives the session a selection that arrived after it was opened. Only compose mode changes to
// transform; a screenshot session keeps its mode.
void AssistantSession::upgradeToTransform(const QString& text)
{
    if (text.isEmpty())
        return;
    // The first selection stays: a later call does not replace the text that requests quote.
    if (!m_promptSelection)
        m_promptSelection = text;
    if (m_mode.kind != Mode::Kind::compose)
        return;
    m_mode = Mode::transform(text);
    Q_EMIT objectWillChange();
    m_selectedText = text;
    Q_EMIT selectedTextChanged();
    Q_EMIT modeChanged();
    qCInfo(Logger::ai()).noquote()
        << QStringLiteral("Assistant upgraded to transform with %1 chars of context").arg(graphemeCount(text));
}

// Listeners hear objectWillChange while the old value is still in place and the specific signal
// once the new one is set. The two output methods below keep the same order.
void AssistantSession::setPhase(const Phase& phase)
{
    Q_EMIT objectWillChange();
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void AssistantSession::replaceOutput(const QString& output)
{
    Q_EMIT objectWillChange();
    m_output = output;
    Q_EMIT outputChanged();
}

void AssistantSession::appendOutput(const QString& text)
{
    Q_EMIT objectWillChange();
    m_output += text;
    Q_EMIT outputChanged();
}

} // namespace kestrelink
