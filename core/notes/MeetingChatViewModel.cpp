/*
 * Turns one entry's chat into rows, labels and enabled states for a view, and hands questions,
 * stops and retries to the controller, which runs the answers. Stored messages come from the
 * watched whole entry, text still arriving comes from the controller, and titles and flags come
 * from the store's summaries. An index over those summaries is built on first use and dropped when
 * the store reports a change, so getters need no set-up call. Scope and chosen meetings are kept
 * here and become a list of ids when a question is sent.
 */
#include "core/notes/MeetingChatViewModel.h"

#include "core/ai/AIServiceError.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryEntryWatch.h"
#include "core/library/LibraryStore.h"
#include "core/notes/MeetingChatController.h"

#include <algorithm>

namespace kestrelink {

using State = MeetingChatMessage::State;
using Role = MeetingChatMessage::Role;

const QList<MeetingChatSuggestion>& MeetingChatSuggestion::all()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<MeetingChatSuggestion> suggestions = {
        {QStringLiteral("Key takeaways"), QStringLiteral("The important parts"), QStringLiteral("text.alignleft"),
         QStringLiteral("What are the key takeaways?")},
        {QStringLiteral("Next steps"), QStringLiteral("Turn talk into action"), QStringLiteral("checklist"),
         QStringLiteral("What do I need to do next?")},
        {QStringLiteral("Open questions"), QStringLiteral("What needs a follow-up"), QStringLiteral("bubble.left"),
         QStringLiteral("Which questions are still open?")},
    };
    return suggestions;
}

MeetingChatViewModel::MeetingChatViewModel(MeetingChatController& controller, const QUuid& entryID, QObject* parent)
    : QObject(parent), m_controller(controller), m_watch(new LibraryEntryWatch(controller.store(), entryID, this)),
      m_entryID(entryID)
{
    // Starts from the controller's present state: when a view opens in the middle of an answer,
    // the next fragment counts as growing text, not as a start.
    m_responding = controller.isResponding(entryID);
    // The chat itself comes with the whole entry, read in a later turn.
    connect(m_watch, &LibraryEntryWatch::changed, this, &MeetingChatViewModel::changed);
    // The index holds positions in the store's list, so it must go before `changed` is emitted:
    // listeners call the getters at once and would read through old positions.
    connect(&controller.store(), &LibraryStore::entriesChanged, this, [this] {
        m_index.reset();
        Q_EMIT changed();
    });
    connect(&controller.store(), &LibraryStore::storageErrorChanged, this, &MeetingChatViewModel::changed);
    connect(&controller, &MeetingChatController::liveChanged, this, [this](const QUuid& id) {
        if (id != m_entryID)
            return;
        // A growing answer changes one row's text; its start and end change the whole view.
        const bool responding = m_controller.isResponding(m_entryID);
        // Start: responding now but not before, so `changed`. Fragments: true both times, so only
        // `liveTextChanged`. End: the controller has already forgotten the answer when it signals,
        // so false now and `changed` again.
        if (responding && m_responding) {
            Q_EMIT liveTextChanged();
            return;
        }
        m_responding = responding;
        Q_EMIT changed();
    });
}

// Caches each id's position and the positions of meetings with a transcript, newest first. These
// are positions, not copies, so they mean something only together with the list they were built
// from.
const MeetingChatViewModel::LibraryIndex& MeetingChatViewModel::libraryIndex() const
{
    if (m_index)
        return *m_index;
    const QList<LibraryEntrySummary>& entries = m_controller.store().entries();
    LibraryIndex index;
    index.positions.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        index.positions.insert(entries[i].id, i);
        if (entries[i].kind == LibraryEntry::Kind::meeting && entries[i].hasTranscript)
            index.candidates.append(i);
    }
    // Stable, so meetings with the same date keep the store's order and the numbering of sources
    // does not shift between rebuilds.
    std::stable_sort(index.candidates.begin(), index.candidates.end(),
                     [&entries](qsizetype a, qsizetype b) { return entries[a].date > entries[b].date; });
    m_index = std::move(index);
    return *m_index;
}

// The result points into the store's own list: use it at once and do not keep it across a library
// change. Null means the entry is not listed.
const LibraryEntrySummary* MeetingChatViewModel::storedEntry(const QUuid& id) const
{
    const QList<LibraryEntrySummary>& entries = m_controller.store().entries();
    const auto found = [&]() -> const LibraryEntrySummary* {
        const qsizetype position = libraryIndex().positions.value(id, -1);
        // Bounds and id are both checked against the present list, so an outdated position gives
        // null instead of another entry.
        return position >= 0 && position < entries.size() && entries[position].id == id ? &entries[position] : nullptr;
    };
    if (const LibraryEntrySummary* entry = found())
        return entry;
    // A library that changed without telling is indexed afresh.
    if (!m_index || m_index->positions.size() != entries.size() || m_index->positions.contains(id)) {
        // Either the counts differ or a known id is no longer at its position; both show an index
        // older than the list. One rebuild and a second lookup settle it.
        m_index.reset();
        return found();
    }
    // The index matches the list in size and does not know the id, so the entry is taken as gone
    // without another scan of the library.
    return nullptr;
}

const std::optional<LibraryEntry>& MeetingChatViewModel::entry() const
{
    return m_watch->entry();
}

void MeetingChatViewModel::setScope(MeetingChatScope scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    Q_EMIT scopeChanged();
}

QString MeetingChatViewModel::scopeTitle(MeetingChatScope scope)
{
    switch (scope) {
    case MeetingChatScope::recentMeetings:
        // The number is plain text, not derived from `MeetingChatController::maximumMeetings`;
        // change both together.
        return QStringLiteral("Recent 20 meetings");
    case MeetingChatScope::selectedMeetings:
        return QStringLiteral("Selected meetings");
    case MeetingChatScope::thisMeeting:
        break;
    }
    return QStringLiteral("This meeting");
}

void MeetingChatViewModel::setChosen(const QUuid& id, bool on)
{
    // Ids of meetings that are no longer candidates still count against the limit.
    if (on && m_chosen.size() < maximumChosen)
        m_chosen.insert(id);
    else
        m_chosen.remove(id);
    // Sent even when the set stays as it was, as for a new id refused at the limit, so a view that
    // already ticked it can correct itself.
    Q_EMIT chosenChanged();
}

QList<LibraryEntrySummary> MeetingChatViewModel::candidateMeetings() const
{
    const QList<LibraryEntrySummary>& entries = m_controller.store().entries();
    QList<LibraryEntrySummary> meetings;
    for (const qsizetype position : libraryIndex().candidates)
        meetings.append(entries[position]);
    return meetings;
}

// The order matters: the controller keeps it when it numbers the sources, so the first id here is
// cited as [M1] if all of them can be used. With 25 candidates, the recent scope gives the 20
// newest.
QList<QUuid> MeetingChatViewModel::contextMeetingIDs() const
{
    const QList<LibraryEntrySummary>& entries = m_controller.store().entries();
    QList<QUuid> ids;
    switch (m_scope) {
    case MeetingChatScope::recentMeetings:
        for (const qsizetype position : libraryIndex().candidates) {
            if (ids.size() == MeetingChatController::maximumMeetings)
                break;
            ids.append(entries[position].id);
        }
        return ids;
    case MeetingChatScope::selectedMeetings:
        // Walks the candidates rather than the chosen set, which gives date order and leaves out
        // chosen meetings that were deleted or lost their transcript. The result can be empty.
        for (const qsizetype position : libraryIndex().candidates) {
            if (m_chosen.contains(entries[position].id))
                ids.append(entries[position].id);
        }
        return ids;
    case MeetingChatScope::thisMeeting:
        break;
    }
    // Never empty, even when the entry has no transcript; callers test `hasTranscript` separately.
    return {m_entryID};
}

bool MeetingChatViewModel::isResponding() const { return m_controller.isResponding(m_entryID); }

// Reads the summary, so it can answer before the whole entry is loaded. An unlisted entry counts
// as not recording.
bool MeetingChatViewModel::isRecording() const
{
    const LibraryEntrySummary* current = storedEntry(m_entryID);
    return current && current->status == LibraryEntry::Status::recording;
}

bool MeetingChatViewModel::hasTranscript() const
{
    const LibraryEntrySummary* current = storedEntry(m_entryID);
    return current && current->hasTranscript;
}

bool MeetingChatViewModel::canSend(const QString& draft) const
{
    // The entry itself needs a transcript even when other meetings are in scope, as the controller
    // also demands. A running answer is not considered here; the controller refuses that with its
    // own text.
    return !draft.trimmed().isEmpty() && hasTranscript() && !contextMeetingIDs().isEmpty();
}

bool MeetingChatViewModel::suggestionsEnabled() const { return hasTranscript() && !contextMeetingIDs().isEmpty(); }

QString MeetingChatViewModel::emptyTitle() const
{
    return isRecording() ? QStringLiteral("Stay in the conversation.") : QStringLiteral("Make sense of your meeting.");
}

QString MeetingChatViewModel::emptySubtitle() const
{
    return isRecording() ? QStringLiteral("Your recording is underway. Ask questions here once it\u2019s transcribed.")
                         : QStringLiteral("Find the key points, next steps, and answers.");
}

// Names the first obstacle only, and a missing transcript comes before a missing choice. While
// recording there is no hint, since the placeholder already explains the wait.
std::optional<QString> MeetingChatViewModel::hint() const
{
    if (isRecording())
        return std::nullopt;
    if (!hasTranscript())
        return QStringLiteral("Transcribe this recording to start chatting");
    if (contextMeetingIDs().isEmpty())
        return QStringLiteral("Choose a meeting to start chatting");
    return std::nullopt;
}

std::optional<QString> MeetingChatViewModel::contextCount() const
{
    if (isRecording())
        return std::nullopt;
    const qsizetype count = contextMeetingIDs().size();
    return QString::number(count) + (count == 1 ? QStringLiteral(" meeting") : QStringLiteral(" meetings"));
}

QString MeetingChatViewModel::placeholder() const
{
    return isRecording() ? QStringLiteral("Ask a question after transcription\u2026")
                         : QStringLiteral("Ask anything about your meeting\u2026");
}

MeetingChatRow MeetingChatViewModel::row(const MeetingChatMessage& message, bool last) const
{
    MeetingChatRow row;
    row.message = message;
    // An answer the library could not keep ended as failed here, whatever the entry still says.
    if (const std::optional<QString> failure = m_controller.unsavedFailure(message.id);
        failure && message.state == State::responding) {
        // Changes the row's copy, not the entry. As failed, the row shows the stored text instead
        // of live text and can offer Try again, which the controller accepts for such an answer.
        row.message.state = State::failed;
        row.message.error = failure;
    }
    return rowOf(row.message, last);
}

MeetingChatRow MeetingChatViewModel::rowOf(const MeetingChatMessage& message, bool last) const
{
    MeetingChatRow row;
    row.message = message;
    const bool responding = message.state == State::responding;
    const bool assistant = message.role == Role::assistant;
    row.displayedText = message.text;
    // Only the entry's one running answer has live text.
    if (responding) {
        // Live text is ahead of the stored text, which is saved only at intervals. Without a
        // running answer the stored text stays. At the start live text is present but empty, which
        // makes the row `thinking`.
        if (const std::optional<QString> live = m_controller.live(m_entryID))
            row.displayedText = *live;
    }
    const bool hasText = !row.displayedText.isEmpty();
    row.speaker = assistant ? QStringLiteral("Kestrelink") : QStringLiteral("You");
    row.thinking = responding && !hasText;
    row.answer = assistant && hasText;
    row.question = !assistant && hasText;
    // Numbers appear only when there are at least two sources to tell apart. With sources A, B and
    // C and B deleted, the chips are 1 and 3, matching [M1] and [M3] in the text.
    if (assistant && !responding && message.sourceMeetingIDs && message.sourceMeetingIDs->size() >= 2) {
        for (qsizetype i = 0; i < message.sourceMeetingIDs->size(); ++i) {
            const QUuid& id = message.sourceMeetingIDs->at(i);
            // A deleted meeting has no chip; the others keep the numbers the answer cites.
            if (const LibraryEntrySummary* source = storedEntry(id))
                row.chips.append({int(i + 1), id, displayTitle(*source)});
        }
    }
    row.stoppedNote = message.state == State::stopped;
    if (assistant)
        row.scopeNote = m_controller.scopeNote(message.id);
    row.actions = assistant && !responding;
    row.copy = row.actions && hasText;
    // A stopped or failed answer may be cut short, so its text can be copied but is not offered as
    // notes.
    row.reviewAsNotes = row.actions && hasText && message.state == State::complete;
    if (row.reviewAsNotes) {
        const LibraryEntrySummary* current = storedEntry(m_entryID);
        row.reviewAsNotesEnabled = !(current && current->hasProposedNotes);
    }
    // Only the last message qualifies, because a retry replaces the last message of the chat.
    row.tryAgain = row.actions && last && (message.state == State::stopped || message.state == State::failed);
    // A missing or refused key is fixed on the AI Provider page, not by trying again.
    row.openProviderSettings = row.actions && message.state == State::failed && message.error
                               && AIServiceError::describesAPIKeyError(*message.error);
    return row;
}

// Builds just the row that `liveTextChanged` is about, so a growing answer does not need all rows
// again. Null when nothing runs or the entry is not loaded yet.
std::optional<MeetingChatRow> MeetingChatViewModel::liveRow() const
{
    if (!m_controller.isResponding(m_entryID))
        return std::nullopt;
    const std::optional<LibraryEntry> current = entry();
    if (!current || !current->chatMessages)
        return std::nullopt;
    const QList<MeetingChatMessage>& messages = *current->chatMessages;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].state == State::responding)
            return row(messages[i], i == messages.size() - 1);
    }
    return std::nullopt;
}

// Empty both for a chat without messages and while the entry is still being read.
QList<MeetingChatRow> MeetingChatViewModel::rows() const
{
    const std::optional<LibraryEntry> current = entry();
    const QList<MeetingChatMessage> messages =
        current ? current->chatMessages.value_or(QList<MeetingChatMessage>()) : QList<MeetingChatMessage>();
    QList<MeetingChatRow> rows;
    rows.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        rows.append(row(messages[i], i == messages.size() - 1));
    return rows;
}

std::expected<void, QString> MeetingChatViewModel::send(const QString& draft)
{
    // Trimming and refusing empty questions are the controller's.
    return m_controller.send(draft, m_entryID, false, contextMeetingIDs());
}

void MeetingChatViewModel::stop() { m_controller.stop(m_entryID); }

// Passes no scope: the controller takes the meetings stored with the newest question, so a scope
// picked since then has no effect on the retry.
std::expected<void, QString> MeetingChatViewModel::retry() { return m_controller.send(QString(), m_entryID, true); }

std::optional<QString> MeetingChatViewModel::scopeNote(const QUuid& messageID) const
{
    return m_controller.scopeNote(messageID);
}

// True says only that the notes were staged; `saved` reports the finished write. The callback
// holds `saved` but not this object, so whatever `saved` refers to must itself last until the
// write ends.
bool MeetingChatViewModel::reviewAsNotes(const QString& text, std::function<void()> saved)
{
    LibraryStore& store = m_controller.store();
    if (!store.stageEdit(m_entryID, EntryEdit::proposedNotes(text)))
        return false;
    // A write that fails sets the store's error, shown above the composer, and `saved` never runs.
    store.commitEdits([saved = std::move(saved)](bool written) {
        if (written && saved)
            saved();
    });
    return true;
}

} // namespace kestrelink
