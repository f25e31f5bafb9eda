#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/AITextStreamer.h"
#include "core/library/EntryEdit.h"
#include "core/library/MeetingChatMessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class LibraryStore;
class SettingsManager;
class TextStream;

// Runs the chat answers of the library window: records a question in its entry's chat,
// streams the answer from the chosen provider over the meetings asked about, keeps the text
// received so far in `live`, saves it into the entry as it grows and ends it as complete,
// failed or stopped. Each entry has at most one answer at a time; several entries may have
// one each. Main thread only. Destroying the controller stops its answers as `stop` does; their
// entries are written when the event loop next runs.
class MeetingChatController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Replaces the AI layer: the answer to a whole prompt.
    using StreamSource = std::function<std::unique_ptr<TextStream>(const QString& prompt)>;

    static constexpr qsizetype maximumMeetings = 20;
    static constexpr qsizetype contextBudget = 20000;
    static constexpr qsizetype compactContextBudget = 4000;
    static constexpr std::chrono::milliseconds saveInterval{500};

    static inline const QString citationRule = QStringLiteral(
        "\nWhen answering across meetings, cite sources as [M1], [M2], etc. Only cite source labels actually "
        "supplied. Context may be excerpts; do not claim an exhaustive search. When asked to rewrite notes, return "
        "the proposed note text for the user to review.");
    static inline const QString emptyAnswerText = QStringLiteral("No answer was returned. Try again.");
    static inline const QString stillAnsweringText =
        QStringLiteral("An answer about this meeting is still being written. Stop it or wait for it first.");
    static inline const QString noTranscriptText = QStringLiteral("Transcribe this recording to start chatting");
    static inline const QString emptyQuestionText = QStringLiteral("Type a question first.");
    static inline const QString noMeetingText =
        QStringLiteral("None of the meetings asked about has a transcript any more.");
    static inline const QString notSavedText = QStringLiteral("Could not save the library.");

    // `streamer` answers unless `setStream` replaces it; `settings` names provider and model.
    MeetingChatController(LibraryStore& store, AITextStreamer* streamer, const SettingsManager& settings,
                          QObject* parent = nullptr);
    ~MeetingChatController() override;

    void setStream(StreamSource stream) { m_stream = std::move(stream); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    LibraryStore& store() const { return m_store; }

    // Starts an answer about `entryID` over `meetingIDs` (the entry alone when absent); with
    // `retry` the last stopped or failed answer is asked again and `question` is not used.
    // The question and the answer being written are in the entry's chat at once; the answer
    // starts once every meeting in scope is read (waiting for library.json while it is read
    // again or cannot be read), over those that still have a transcript. Refused with the
    // reason, with nothing changed: callers keep their draft then and say why.
    std::expected<void, QString> send(const QString& question, const QUuid& entryID, bool retry = false,
                                      const std::optional<QList<QUuid>>& meetingIDs = std::nullopt);
    bool isResponding(const QUuid& entryID) const { return m_responses.contains(entryID); }
    // Ends the entry's answer at once, keeping what arrived.
    void stop(const QUuid& entryID);

    // The answer text received so far, while the entry's answer runs.
    std::optional<QString> live(const QUuid& entryID) const;
    // An answer of this window's life that could not be kept in the library (its save failed):
    // it ended as failed with this reason, whatever the entry still says.
    std::optional<QString> unsavedFailure(const QUuid& messageID) const;
    // How many of the meetings asked about an answer used, when it could not use them all
    // ("Answered from 3 of 5 meetings…").
    std::optional<QString> scopeNote(const QUuid& messageID) const;

    // Writes the text received so far, `state` and `error` into the stored message.
    void updateResponse(const QUuid& entryID, const QUuid& messageID, MeetingChatMessage::State state,
                        const std::optional<QString>& error);
    void finishResponse(const QUuid& entryID, MeetingChatMessage::State state, const std::optional<QString>& error);

Q_SIGNALS:
    // The entry's live text changed, or its answer started or ended.
    void liveChanged(const QUuid& entryID);

private:
    struct Task {
        QPointer<TextStream> stream;
        std::chrono::steady_clock::time_point lastSave;
    };
    // An answer whose meetings are being read.
    struct Gathering;
    struct Started {
        QUuid entryID;
        QUuid answerID;
        // The meetings asked about, in order; the entry itself is read for its chat.
        QList<QUuid> scope;
        // The retry's answer to replace, once the entry is read; null for a new question.
        bool retry = false;
    };

    // Reads the entry and the meetings in scope, then starts the stream over them.
    void gather(const Started& started);
    void gathered(const std::shared_ptr<Gathering>& gathering);
    void retryRead(const Started& started, const LibraryEntry& entry);
    // Stages an edit of the entry's chat for the running answer; a store that refuses it ends
    // the answer as failed with the reason.
    bool stageForAnswer(const QUuid& entryID, const QUuid& answerID, const EntryEdit& edit);
    void commitForAnswer(const QUuid& entryID, const QUuid& answerID);
    void startTask(const QUuid& entryID, const QUuid& messageID, const QString& prompt, AIProvider provider,
                   const QString& model);
    void receive(const QUuid& entryID, const QUuid& messageID, const QString& fragment);
    void streamFinished(const QUuid& entryID, const QUuid& messageID);
    void streamFailed(const QUuid& entryID, const QUuid& messageID, const QString& error);
    bool runs(const QUuid& entryID, const QUuid& messageID) const;
    // Ends the entry's answer without writing it: cancels its stream and forgets its text.
    void dropResponse(const QUuid& entryID);
    // The stored answer's text, state and error, as an edit.
    static EntryEdit answerEdit(const QUuid& messageID, const QString& text, MeetingChatMessage::State state,
                                const std::optional<QString>& error);
    // Ends the answer as failed without its save: the library refused it.
    void failUnsaved(const QUuid& entryID, const QString& reason);

    LibraryStore& m_store;
    AITextStreamer* m_streamer = nullptr;
    const SettingsManager& m_settings;
    StreamSource m_stream;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };

    QHash<QUuid, QString> m_live;
    QHash<QUuid, Task> m_tasks;
    QHash<QUuid, QUuid> m_responses;
    QHash<QUuid, QString> m_unsavedFailures;
    QHash<QUuid, QString> m_scopeNotes;
};

} // namespace kestrelink
