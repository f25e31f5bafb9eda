#include "core/notes/MeetingChatController.h"

#include "core/ai/TextStream.h"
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
            [store = &m_store, entryID = response.key(), messageID = response.value(),
             text = m_live.value(response.key())] {
                writeMessage(*store, entryID, messageID, text, State::stopped, std::nullopt);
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

bool MeetingChatController::send(const QString& question, const QUuid& entryID, bool retry,
                                 const std::optional<QList<QUuid>>& meetingIDs)
{
    if (isResponding(entryID))
        return false;
    std::optional<LibraryEntry> entry = m_store.entry(entryID);
    // The entry asked about needs a transcript even when other meetings are in scope.
    if (!entry || entry->transcript.isEmpty())
        return false;
    const QString trimmed = question.trimmed();
    QList<MeetingChatMessage> messages = entry->chatMessages.value_or(QList<MeetingChatMessage>());

    QList<QUuid> ids;
    if (retry) {
        if (messages.isEmpty() || messages.last().role != Role::assistant
            || (messages.last().state != State::stopped && messages.last().state != State::failed))
            return false;
        messages.removeLast();
        const MeetingChatMessage* asked = newestQuestion(messages);
        ids = asked && asked->sourceMeetingIDs ? *asked->sourceMeetingIDs : QList<QUuid>{entryID};
    } else {
        if (trimmed.isEmpty())
            return false;
        messages.append(newMessage(Role::user, trimmed, State::complete));
        ids = meetingIDs.value_or(QList<QUuid>{entryID});
    }
    if (ids.size() > maximumMeetings)
        ids.resize(maximumMeetings);

    QList<LibraryEntry> meetings;
    QList<QUuid> scope;
    for (const QUuid& id : std::as_const(ids)) {
        std::optional<LibraryEntry> meeting = id == entryID ? entry : m_store.entry(id);
        if (meeting && !meeting->transcript.isEmpty()) {
            scope.append(id);
            meetings.append(std::move(*meeting));
        }
    }
    if (scope.isEmpty())
        return false;

    MeetingChatMessage* asked = newestQuestion(messages);
    if (asked)
        asked->sourceMeetingIDs = scope;
    const AIProvider provider = m_settings.selectedProvider();
    const QString model = m_settings.selectedModel();
    const bool compact = provider == AIProvider::appleOnDevice;
    const QString query = asked ? asked->text : trimmed;
    const QString evidence =
        MeetingChatContext::evidence(meetings, query, compact ? compactContextBudget : contextBudget);
    const QString prompt = MeetingChatContext::prompt(evidence, messages, compact) + citationRule;

    MeetingChatMessage answer = newMessage(Role::assistant, QString(), State::responding);
    answer.sourceMeetingIDs = scope;
    const QUuid answerID = answer.id;
    messages.append(std::move(answer));
    entry->chatMessages = std::move(messages);
    if (!m_store.stageEdit(*entry))
        return false;
    // The answer starts while the question is written (a library file that cannot be read
    // now is written once it reads, with the answer). Should that write fail, the library says
    // why and the answer ends as failed, with Retry, as it could never be kept.
    QPointer<MeetingChatController> self(this);
    m_store.commitEdits([self, entryID, answerID](bool written) {
        if (self && !written && self->runs(entryID, answerID)) {
            if (const QPointer<TextStream> stream = self->m_tasks.value(entryID).stream)
                stream->cancel();
            self->finishResponse(entryID, State::failed,
                                 self->m_store.storageError().value_or(QStringLiteral("Could not save the library.")));
        }
    });

    m_responses.insert(entryID, answerID);
    m_live.insert(entryID, QString());
    startTask(entryID, answerID, prompt, provider, model);
    return true;
}

void MeetingChatController::startTask(const QUuid& entryID, const QUuid& messageID, const QString& prompt,
                                      AIProvider provider, const QString& model)
{
    m_tasks.insert(entryID, Task{nullptr, m_clock()});
    Q_EMIT liveChanged(entryID);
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
    writeMessage(m_store, entryID, messageID, m_live.value(entryID), state, error);
}

void MeetingChatController::writeMessage(LibraryStore& store, const QUuid& entryID, const QUuid& messageID,
                                         const QString& text, State state, const std::optional<QString>& error)
{
    // A fresh copy, so that edits made to the entry meanwhile survive.
    std::optional<LibraryEntry> entry = store.entry(entryID);
    if (!entry || !entry->chatMessages)
        return;
    for (MeetingChatMessage& message : *entry->chatMessages) {
        if (message.id != messageID)
            continue;
        message.text = text;
        message.state = state;
        message.error = error;
        // Saved again and again while the answer grows, so nothing waits for the disk; a
        // failed save is the store's to report, and the answer goes on.
        if (store.stageEdit(*entry))
            store.commitEdits();
        return;
    }
}

void MeetingChatController::finishResponse(const QUuid& entryID, State state, const std::optional<QString>& error)
{
    const auto found = m_responses.constFind(entryID);
    if (found == m_responses.constEnd())
        return;
    updateResponse(entryID, *found, state, error);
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
