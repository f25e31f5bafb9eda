#include "core/notes/MeetingChatController.h"

#include "core/ai/TextStream.h"
#include "core/common/Logging.h"
#include "core/common/ReferenceDate.h"
#include "core/library/LibraryStore.h"
#include "core/notes/MeetingChatContext.h"
#include "core/settings/SettingsManager.h"

namespace kestrelink {

namespace {

using Role = MeetingChatMessage::Role;
using State = MeetingChatMessage::State;

MeetingChatMessage newMessage(Role role, const QString& text, State state)
{
    MeetingChatMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.text = text;
    message.date = ReferenceDate::now();
    message.state = state;
    return message;
}

MeetingChatMessage* newestQuestion(QList<MeetingChatMessage>& messages)
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].role == Role::user)
            return &messages[i];
    }
    return nullptr;
}

} // namespace

MeetingChatController::MeetingChatController(LibraryStore& store, AITextStreamer* streamer,
                                             const SettingsManager& settings, QObject* parent)
    : QObject(parent), m_store(store), m_streamer(streamer), m_settings(settings)
{
}

MeetingChatController::~MeetingChatController()
{
    // No answer may stay "responding" in a running program: each one ends as stopped, with
    // what it received. The streams stop now; the entries are written once the event loop
    // is back, since the window that owns this controller may be half gone and still hear
    // the library's changes now.
    for (auto response = m_responses.cbegin(); response != m_responses.cend(); ++response) {
        if (const QPointer<TextStream> stream = m_tasks.value(response.key()).stream)
            stream->cancel();
        QMetaObject::invokeMethod(
            &m_store,
            [store = &m_store, entryID = response.key(),
             edit = answerEdit(response.value(), m_live.value(response.key()), State::stopped, std::nullopt)] {
                if (store->stageEdit(entryID, edit))
                    store->commitEdits();
            },
            Qt::QueuedConnection);
    }
}

std::optional<QString> MeetingChatController::live(const QUuid& entryID) const
{
    const auto found = m_live.constFind(entryID);
    if (found == m_live.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> MeetingChatController::unsavedFailure(const QUuid& messageID) const
{
    const auto found = m_unsavedFailures.constFind(messageID);
    return found == m_unsavedFailures.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

std::optional<QString> MeetingChatController::scopeNote(const QUuid& messageID) const
{
    const auto found = m_scopeNotes.constFind(messageID);
    return found == m_scopeNotes.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

std::expected<void, QString> MeetingChatController::send(const QString& question, const QUuid& entryID, bool retry,
                                                         const std::optional<QList<QUuid>>& meetingIDs)
{
    if (isResponding(entryID))
        return std::unexpected(stillAnsweringText);
    // The entry asked about needs a transcript even when other meetings are in scope.
    const std::optional<LibraryEntrySummary> listed = m_store.summary(entryID);
    if (!listed || !listed->hasTranscript)
        return std::unexpected(noTranscriptText);
    if (!m_store.takesEdits())
        return std::unexpected(m_store.storageError().value_or(notSavedText));
    const QString trimmed = question.trimmed();
    if (!retry && trimmed.isEmpty())
        return std::unexpected(emptyQuestionText);

    Started started;
    started.entryID = entryID;
    started.answerID = QUuid::createUuid();
    started.retry = retry;
    if (!retry) {
        started.scope = meetingIDs.value_or(QList<QUuid>{entryID});
        if (started.scope.size() > maximumMeetings)
            started.scope.resize(maximumMeetings);
        // The question and the answer being written are in the chat at once, whatever the
        // library file is doing; the scope they name is the one asked about until the
        // meetings are read.
        MeetingChatMessage asked = newMessage(Role::user, trimmed, State::complete);
        asked.sourceMeetingIDs = started.scope;
        MeetingChatMessage answer = newMessage(Role::assistant, QString(), State::responding);
        answer.id = started.answerID;
        answer.sourceMeetingIDs = started.scope;
        if (!m_store.stageEdit(entryID, EntryEdit::chatMessage(asked)))
            return std::unexpected(m_store.storageError().value_or(notSavedText));
        m_store.stageEdit(entryID, EntryEdit::chatMessage(answer));
    }
    m_responses.insert(entryID, started.answerID);
    m_live.insert(entryID, QString());
    m_tasks.insert(entryID, Task{nullptr, m_clock()});
    Q_EMIT liveChanged(entryID);
    if (!retry)
        commitForAnswer(entryID, started.answerID);
    gather(started);
    return {};
}

struct MeetingChatController::Gathering {
    Started started;
    std::optional<LibraryEntry> entry;
    QHash<QUuid, std::optional<LibraryEntry>> meetings;
    int waiting = 0;
};

void MeetingChatController::gather(const Started& started)
{
    auto gathering = std::make_shared<Gathering>();
    gathering->started = started;
    // The entry itself for its chat, and each meeting in scope: read on the store's worker, or
    // once library.json reads again. "Gone" only once a readable file no longer lists one.
    QList<QUuid> ids{started.entryID};
    if (!started.retry) {
        for (const QUuid& id : started.scope) {
            if (!ids.contains(id))
                ids.append(id);
        }
    }
    gathering->waiting = int(ids.size());
    for (const QUuid& id : std::as_const(ids)) {
        m_store.requestEntry(id, this, [this, gathering, id](const std::optional<LibraryEntry>& entry) {
            if (id == gathering->started.entryID)
                gathering->entry = entry;
            gathering->meetings.insert(id, entry);
            if (--gathering->waiting == 0)
                gathered(gathering);
        });
    }
}

void MeetingChatController::retryRead(const Started& started, const LibraryEntry& entry)
{
    QList<MeetingChatMessage> messages = entry.chatMessages.value_or(QList<MeetingChatMessage>());
    const bool failedHere = !messages.isEmpty() && m_unsavedFailures.contains(messages.last().id);
    if (messages.isEmpty() || messages.last().role != Role::assistant
        || (messages.last().state != State::stopped && messages.last().state != State::failed && !failedHere)) {
        qCInfo(Logger::app(), "Chat retry not started: the last message is no finished answer");
        dropResponse(started.entryID);
        return;
    }
    Started again = started;
    again.retry = false;
    const QUuid replaced = messages.takeLast().id;
    const MeetingChatMessage* asked = newestQuestion(messages);
    again.scope = asked && asked->sourceMeetingIDs ? *asked->sourceMeetingIDs : QList<QUuid>{started.entryID};
    if (again.scope.size() > maximumMeetings)
        again.scope.resize(maximumMeetings);
    MeetingChatMessage answer = newMessage(Role::assistant, QString(), State::responding);
    answer.id = started.answerID;
    answer.sourceMeetingIDs = again.scope;
    if (!stageForAnswer(started.entryID, started.answerID, EntryEdit::removeChatMessage(replaced))
        || !stageForAnswer(started.entryID, started.answerID, EntryEdit::chatMessage(answer)))
        return;
    m_unsavedFailures.remove(replaced);
    m_scopeNotes.remove(replaced);
    commitForAnswer(started.entryID, started.answerID);
    gather(again);
}

void MeetingChatController::gathered(const std::shared_ptr<Gathering>& gathering)
{
    const Started& started = gathering->started;
    // Stopped meanwhile, or the entry left the library with its chat.
    if (!runs(started.entryID, started.answerID))
        return;
    if (!gathering->entry) {
        dropResponse(started.entryID);
        return;
    }
    if (started.retry) {
        retryRead(started, *gathering->entry);
        return;
    }
    QList<LibraryEntry> meetings;
    QList<QUuid> used;
    for (const QUuid& id : started.scope) {
        const std::optional<LibraryEntry>& meeting = gathering->meetings.value(id);
        if (meeting && !meeting->transcript.isEmpty()) {
            used.append(id);
            meetings.append(*meeting);
        }
    }
    if (used.isEmpty()) {
        finishResponse(started.entryID, State::failed, noMeetingText);
        return;
    }
    if (used.size() < started.scope.size()) {
        m_scopeNotes.insert(started.answerID,
                            QStringLiteral("Answered from %1 of the %2 meetings asked about: the others are no longer "
                                           "in the library or have no transcript.")
                                .arg(used.size())
                                .arg(started.scope.size()));
    }
    QList<MeetingChatMessage> messages = gathering->entry->chatMessages.value_or(QList<MeetingChatMessage>());
    messages.removeIf([&](const MeetingChatMessage& message) { return message.id == started.answerID; });
    MeetingChatMessage* asked = newestQuestion(messages);
    if (used != started.scope) {
        // The question and its answer name the meetings the answer really used.
        if (asked) {
            MeetingChatMessage question = *asked;
            question.sourceMeetingIDs = used;
            asked->sourceMeetingIDs = used;
            if (!stageForAnswer(started.entryID, started.answerID, EntryEdit::chatMessage(question)))
                return;
        }
        const QUuid answerID = started.answerID;
        const EntryEdit sources(QStringLiteral("chat sources ") + answerID.toString(QUuid::WithoutBraces),
                                [answerID, used](LibraryEntry& entry) {
                                    if (!entry.chatMessages)
                                        return;
                                    for (MeetingChatMessage& message : *entry.chatMessages) {
                                        if (message.id == answerID)
                                            message.sourceMeetingIDs = used;
                                    }
                                });
        if (!stageForAnswer(started.entryID, answerID, sources))
            return;
    }
    const AIProvider provider = m_settings.selectedProvider();
    const QString model = m_settings.selectedModel();
    const bool compact = provider == AIProvider::appleOnDevice;
    const QString query = asked ? asked->text : QString();
    const QString evidence =
        MeetingChatContext::evidence(meetings, query, compact ? compactContextBudget : contextBudget);
    const QString prompt = MeetingChatContext::prompt(evidence, messages, compact) + citationRule;
    startTask(started.entryID, started.answerID, prompt, provider, model);
}

bool MeetingChatController::stageForAnswer(const QUuid& entryID, const QUuid& answerID, const EntryEdit& edit)
{
    if (m_store.stageEdit(entryID, edit))
        return true;
    if (!m_store.summary(entryID)) {
        // The entry left the library, and its chat with it.
        dropResponse(entryID);
        return false;
    }
    if (runs(entryID, answerID))
        failUnsaved(entryID, m_store.storageError().value_or(notSavedText));
    return false;
}

void MeetingChatController::commitForAnswer(const QUuid& entryID, const QUuid& answerID)
{
    // The answer goes on while its chat is written (a library file that cannot be read now is
    // written once it reads). Should that write fail, the library says why and the answer ends
    // as failed, with Retry, as it could never be kept.
    QPointer<MeetingChatController> self(this);
    m_store.commitEdits([self, entryID, answerID](bool written) {
        if (self && !written && self->runs(entryID, answerID))
            self->failUnsaved(entryID, self->m_store.storageError().value_or(notSavedText));
    });
}

void MeetingChatController::failUnsaved(const QUuid& entryID, const QString& reason)
{
    const auto found = m_responses.constFind(entryID);
    if (found == m_responses.constEnd())
        return;
    qCWarning(Logger::app()) << "Chat answer ended: the library did not keep it reason=" << reason;
    m_unsavedFailures.insert(*found, reason);
    // Written too, should the library take it after all (a file that reads again).
    if (m_store.stageEdit(entryID, answerEdit(*found, m_live.value(entryID), State::failed, reason)))
        m_store.commitEdits();
    dropResponse(entryID);
}

void MeetingChatController::startTask(const QUuid& entryID, const QUuid& messageID, const QString& prompt,
                                      AIProvider provider, const QString& model)
{
    // (Its start was told as the question went in.)
    m_tasks[entryID].lastSave = m_clock();
    std::unique_ptr<TextStream> stream;
    if (m_stream)
        stream = m_stream(prompt);
    else if (m_streamer)
        stream = m_streamer->stream(prompt, std::nullopt, AICallProfile::quick, provider, model);
    if (!stream)
        stream = TextStream::failing(AIServiceError::invalidResponse());
    // The stream goes with the controller at the latest; an ended one is dropped once its own
    // signal is over.
    TextStream* running = stream.release();
    running->setParent(this);
    running->setJoinsBacklog(true);
    m_tasks[entryID].stream = running;
    connect(running, &TextStream::fragmentReceived, this,
            [this, entryID, messageID](const QString& fragment) { receive(entryID, messageID, fragment); });
    connect(running, &TextStream::finished, this,
            [this, entryID, messageID] { streamFinished(entryID, messageID); });
    connect(running, &TextStream::failed, this, [this, entryID, messageID](const AIServiceError& error) {
        streamFailed(entryID, messageID, error.errorDescription());
    });
}

bool MeetingChatController::runs(const QUuid& entryID, const QUuid& messageID) const
{
    const auto found = m_responses.constFind(entryID);
    return found != m_responses.constEnd() && *found == messageID;
}

void MeetingChatController::receive(const QUuid& entryID, const QUuid& messageID, const QString& fragment)
{
    // A stopped or superseded answer writes nothing more.
    if (!runs(entryID, messageID))
        return;
    m_live[entryID] += fragment;
    Task& task = m_tasks[entryID];
    const auto now = m_clock();
    // The whole index is written on each save: a growing answer is saved at most this often.
    // The save runs in a turn of its own, after the fragment's: staging the entry and showing
    // the new text each take a part of a frame, and together they would hold the event loop
    // for more than one. It writes the text received by then.
    if (now - task.lastSave > saveInterval) {
        task.lastSave = now;
        QMetaObject::invokeMethod(
            this,
            [this, entryID, messageID] {
                if (runs(entryID, messageID))
                    updateResponse(entryID, messageID, State::responding, std::nullopt);
            },
            Qt::QueuedConnection);
    }
    Q_EMIT liveChanged(entryID);
}

void MeetingChatController::streamFinished(const QUuid& entryID, const QUuid& messageID)
{
    if (!runs(entryID, messageID))
        return;
    if (m_live.value(entryID).trimmed().isEmpty())
        finishResponse(entryID, State::failed, emptyAnswerText);
    else
        finishResponse(entryID, State::complete, std::nullopt);
}

void MeetingChatController::streamFailed(const QUuid& entryID, const QUuid& messageID, const QString& error)
{
    if (!runs(entryID, messageID))
        return;
    finishResponse(entryID, State::failed, error);
}

void MeetingChatController::updateResponse(const QUuid& entryID, const QUuid& messageID, State state,
                                           const std::optional<QString>& error)
{
    // Saved again and again while the answer grows, so nothing waits for the disk. Only the
    // answer's own text, state and error: edits made to the entry meanwhile, here or in
    // another program, survive.
    if (stageForAnswer(entryID, messageID, answerEdit(messageID, m_live.value(entryID), state, error)))
        commitForAnswer(entryID, messageID);
}

EntryEdit MeetingChatController::answerEdit(const QUuid& messageID, const QString& text, State state,
                                            const std::optional<QString>& error)
{
    return EntryEdit(QStringLiteral("chat answer ") + messageID.toString(QUuid::WithoutBraces),
                     [messageID, text, state, error](LibraryEntry& entry) {
                         if (!entry.chatMessages)
                             return;
                         for (MeetingChatMessage& message : *entry.chatMessages) {
                             if (message.id != messageID)
                                 continue;
                             message.text = text;
                             message.state = state;
                             message.error = error;
                             return;
                         }
                     },
                     true);
}

void MeetingChatController::finishResponse(const QUuid& entryID, State state, const std::optional<QString>& error)
{
    const auto found = m_responses.constFind(entryID);
    if (found == m_responses.constEnd())
        return;
    const QUuid messageID = *found;
    updateResponse(entryID, messageID, state, error);
    // (A save the store refused has ended the answer already.)
    if (runs(entryID, messageID))
        dropResponse(entryID);
}

void MeetingChatController::dropResponse(const QUuid& entryID)
{
    m_responses.remove(entryID);
    if (const QPointer<TextStream> stream = m_tasks.take(entryID).stream) {
        if (!stream->isEnded())
            stream->cancel();
        stream->deleteLater();
    }
    m_live.remove(entryID);
    Q_EMIT liveChanged(entryID);
}

void MeetingChatController::stop(const QUuid& entryID)
{
    if (const auto task = m_tasks.constFind(entryID); task != m_tasks.constEnd() && task->stream)
        task->stream->cancel();
    finishResponse(entryID, State::stopped, std::nullopt);
}

} // namespace kestrelink
