#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/CollectedText.h"
#include "core/library/LibraryEntry.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrelink {

class LibraryStore;

// The wording and limits of meeting notes requests.
namespace MeetingNotesWriting {

inline constexpr qsizetype onDeviceChunkCharacters = 3000;
inline constexpr qsizetype cloudChunkCharacters = 120000;
// Personal notes and existing notes sent as context, and the notes a title is made from.
inline constexpr qsizetype contextCharacters = 4000;
inline constexpr qsizetype titleCharacters = 100;

inline const QString writingNotes = QStringLiteral("Writing notes…");
inline const QString noNotesReturned = QStringLiteral("No notes were returned. Your existing notes are unchanged.");
inline const QString suggestionPending = QStringLiteral(
    "There is already a suggested note to review. Apply or discard it before generating another.");
inline const QString untitledRecording = QStringLiteral("Untitled recording");
inline const QString customNotesPromptKey = QStringLiteral("meeting.customNotesPrompt");
inline const QString autoTemplate = QStringLiteral("Auto");

const QString& mergePreamble();
const QString& titleInstruction();

qsizetype chunkCharacters(AIProvider provider);
// The user's personal notes and the existing notes, each cut to its first 4,000 characters,
// as the blocks that head every notes and merge request; "" when both are blank.
QString notesContextBlocks(const LibraryEntry& entry);
QString firstInput(const QString& context, const QString& chunk);
QString mergeInput(const QString& context, const QString& notesSoFar, const QString& chunk);
// "Bringing the notes together · part k of n…".
QString mergeProgress(qsizetype part, qsizetype count);
// An untitled meeting without an AI title gets one.
bool wantsTitle(const LibraryEntry& entry);
bool isBlank(const QString& text);

} // namespace MeetingNotesWriting

// One writing of meeting notes from an entry's transcript: the first chunk makes the notes,
// every later one is merged into them, an untitled meeting gets a title, and the result
// becomes the notes when they are blank, else the entry's suggestion for review, never written
// over the user's notes. Main thread;
// destroying it stops the request under way and reports nothing.
class MeetingNotesRun : public QObject {
    Q_OBJECT
public:
    // One request: the instructions and the input, answered as a whole text.
    using Request = std::function<QFuture<CollectedText>(const QString& instructions, const QString& input)>;
    // Why the run failed, for the user; none on success (also when the entry went away).
    using Finished = std::function<void(const std::optional<QString>& failure)>;

    MeetingNotesRun(LibraryStore& store, LibraryEntry entry, QString instructions, AIProvider provider,
                    Request request, QObject* parent = nullptr);
    ~MeetingNotesRun() override;

    void start(std::function<void(const QString& progress)> onProgress, Finished finished);

private:
    void requestChunk(qsizetype index);
    void chunkAnswered(qsizetype index, const CollectedText& answer);
    void requestTitle();
    void save(const std::optional<QString>& title);
    void ask(const QString& instructions, const QString& input, std::function<void(const CollectedText&)> then);
    void finish(const std::optional<QString>& failure);

    LibraryStore& m_store;
    const LibraryEntry m_entry;
    const QString m_instructions;
    const AIProvider m_provider;
    Request m_request;
    std::function<void(const QString&)> m_onProgress;
    Finished m_finished;
    QString m_context;
    QStringList m_chunks;
    QString m_notes;
    QFuture<CollectedText> m_pending;
};

} // namespace kestrelink
