#pragma once

#include "core/library/LibraryEntrySummary.h"
#include "core/library/MeetingChatMessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

namespace kestrelink {

class LibraryEntryWatch;
class MeetingChatController;

// Which meetings a question is about.
enum class MeetingChatScope { thisMeeting, recentMeetings, selectedMeetings };

// One question the empty chat offers.
struct MeetingChatSuggestion {
    QString title;
    QString subtitle;
    QString symbol;
    QString question;

    static const QList<MeetingChatSuggestion>& all();
};

// What a message row shows, worked out from the message, the running answer and the library.
struct MeetingChatRow {
    struct Chip {
        int number = 0; // the [M…] number the answer cites
        QUuid id;
        QString title;

        bool operator==(const Chip&) const = default;
    };

    MeetingChatMessage message;
    // The live text for the running answer, else the stored text.
    QString displayedText;
    QString speaker;
    bool thinking = false;
    bool answer = false;   // the text as Markdown
    bool question = false; // the text as plain text
    QList<Chip> chips;
    bool stoppedNote = false;
    // How many of the meetings asked about the answer used, when not all.
    std::optional<QString> scopeNote;
    bool actions = false;
    bool copy = false;
    bool reviewAsNotes = false;
    bool reviewAsNotesEnabled = false;
    bool tryAgain = false;
    // The answer failed for want of a usable API key.
    bool openProviderSettings = false;

    bool operator==(const MeetingChatRow&) const = default;
};

// The chat about one entry, as its view shows it: the scope of a question and the meetings
// chosen, the empty state, the rows, and what the view's buttons do. The draft belongs to the
// window. Main thread only.
class MeetingChatViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maximumChosen = 20;

    MeetingChatViewModel(MeetingChatController& controller, const QUuid& entryID, QObject* parent = nullptr);

    const QUuid& entryID() const { return m_entryID; }
    MeetingChatController& controller() const { return m_controller; }
    // The entry as the store last gave it; none until it is read, and once it is gone.
    const std::optional<LibraryEntry>& entry() const;
    // The summary of the stored entry with `id`, found by id; null once it is gone. Valid until
    // the library changes.
    const LibraryEntrySummary* storedEntry(const QUuid& id) const;

    MeetingChatScope scope() const { return m_scope; }
    void setScope(MeetingChatScope scope);
    static QString scopeTitle(MeetingChatScope scope);
    const QSet<QUuid>& chosen() const { return m_chosen; }
    // Adds or removes a chosen meeting; a 21st stays out.
    void setChosen(const QUuid& id, bool on);

    // The transcribed meetings of the library, newest first; worked out once per change of
    // the library.
    QList<LibraryEntrySummary> candidateMeetings() const;
    // The meetings a question is asked about under the scope, in their [M…] order.
    QList<QUuid> contextMeetingIDs() const;

    bool isResponding() const;
    bool isRecording() const;
    bool hasTranscript() const;
    bool canSend(const QString& draft) const;
    // The scope menu, the chooser button and the suggestion cards.
    bool canChangeScope() const { return !isResponding(); }
    bool suggestionsEnabled() const;

    QString emptyTitle() const;
    QString emptySubtitle() const;
    // None while the entry records or nothing keeps the chat from starting.
    std::optional<QString> hint() const;
    // "3 meetings"; none while the entry records.
    std::optional<QString> contextCount() const;
    QString placeholder() const;

    QList<MeetingChatRow> rows() const;
    MeetingChatRow row(const MeetingChatMessage& message, bool last) const;
    // Besides the stored message: how many meetings the answer used, when not all asked about.
    std::optional<QString> scopeNote(const QUuid& messageID) const;
    // The message whose answer is running, with the text that has arrived; none when no
    // answer of this entry runs.
    std::optional<MeetingChatRow> liveRow() const;

    // Sends `draft` about the meetings in scope; the reason when the controller did not take it.
    std::expected<void, QString> send(const QString& draft);
    void stop();
    // Answers the last question again; the reason when it could not.
    std::expected<void, QString> retry();
    // Keeps `text` as the entry's proposed notes without waiting for the disk: false, changing
    // nothing, while the store refuses writes. `saved` runs once the library file holds them.
    bool reviewAsNotes(const QString& text, std::function<void()> saved);

Q_SIGNALS:
    // The entry or the library changed, or an answer started or ended.
    void changed();
    // Only the text of the running answer grew: `liveRow` has it.
    void liveTextChanged();
    void scopeChanged();
    void chosenChanged();

private:
    // Where each entry stands in the store and which are candidates, newest first.
    struct LibraryIndex {
        QHash<QUuid, qsizetype> positions;
        QList<qsizetype> candidates;
    };
    const LibraryIndex& libraryIndex() const;
    MeetingChatRow rowOf(const MeetingChatMessage& message, bool last) const;

    MeetingChatController& m_controller;
    LibraryEntryWatch* m_watch = nullptr;
    mutable std::optional<LibraryIndex> m_index;
    bool m_responding = false;
    QUuid m_entryID;
    MeetingChatScope m_scope = MeetingChatScope::thisMeeting;
    QSet<QUuid> m_chosen;
};

} // namespace kestrelink
