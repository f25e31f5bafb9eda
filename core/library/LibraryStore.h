#pragma once

#include "core/common/LatestOnlyWriter.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntrySummary.h"
#include "core/library/LibraryFailure.h"
#include "core/library/LibraryIndex.h"
#include "core/library/EntryTextSnapshot.h"
#include "core/library/LibraryIndexFile.h"
#include "core/library/LibraryRecords.h"
#include "core/library/EntryEdit.h"
#include "core/progress/VoiceProgressStore.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <array>
#include <compare>
#include <expected>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>


namespace kestrelink {

class LibraryIndexWatcher;
class LibraryLock;

// Owns the recordings library: the entries, the index "library.json" and one folder per entry
// named by its upper-case id. Confined to the main thread, which never reads the index and
// never waits for a worker while the program runs (the open at the start, and the waiting
// operations that say so, aside).
//
// A library of years holds tens of megabytes of transcripts, notes and chats, so only a summary
// of each entry stays in memory. Whoever shows or works on a whole entry asks for it
// (`requestEntry`, or a `LibraryEntryWatch`) and gets it in a later turn: at once from what the
// store holds, else read from the index on a worker; the few last read stay at hand. An entry
// changed since the index was last written is held whole until the write that carried the
// change lands. A save writes the entries that did not change from the bytes of the index they
// were read from, copied by the kernel. The store keeps each entry's whole state in one record
// (`LibraryRecord`); reading the index again builds the new records and puts them in place at
// once.
//
// Changes are member edits (`EntryEdit`: a title, notes, a transcript and its plan, a status, a
// chat message). The store lays each on the entry as it stands and keeps it, in order, until a
// write that carried it lands; an edit of an entry not read yet waits for the entry to be read
// on a worker, and the commits after it wait with it.
//
// A person may change "library.json" while the program runs (copy a backup over it, edit it in
// place, let a sync tool rename a new one over it). The store watches the library folder
// (`LibraryIndexWatcher`): once such a change has settled, the file is looked at and read on a
// worker, once per change, and taken in on the main thread in one step whose cost grows with
// the number of entries: what the file holds becomes the library's state (the list, the entries
// kept at hand, the texts a search reads), and this run's edits not written yet are laid again,
// in order, on the entries as the file holds them, where the file still lists them. While the
// file is read again, or cannot be read, requests wait: an entry is gone only once a readable
// file no longer lists it. A save copies nothing from a file that is no longer the version it
// read and writes nothing over an index it did not read; every write is read back before it
// takes the index's place.
//
// While the index on disk cannot be read (half written, removed, not JSON), `storageError` says
// that saving waits for it, and the version found unreadable is known exactly: it is not read
// again until the file changes. Changes go on meanwhile (typed text, a chat's answer, a finished
// transcription), kept in memory, and are written once the file reads; a change or save that
// must wait for the disk (`upsert`, `save`) is refused. A write that fails for another reason (a
// full disk, a folder where the index belongs), and an index that could not be opened at the
// start, stop writes for the rest of the run.
//
// One store at a time writes a library folder: it holds the lock file "library.lock" there for
// its whole life (a kernel lock, so it ends with the process; a lock file that no live process
// holds, an empty one too, is free). A store that finds the lock held opens read-only: it lists
// the index as it is, refuses every write with a sticky `storageError`, and writes nothing at
// all, not even a repair. The folders it makes are private to the user (0700), its files too
// (0600). Members of an entry that this build does not know are kept as they were read and
// written back with the entry at every save. An id the index lists twice is listed once; the
// later entries with it are kept beside the index in "library.duplicates.json" before any
// write leaves them out.
//
// The index is written on a thread of its own, and only the latest state waits to be written:
// changes made while a write runs are all carried by the one write after it. `upsert`, `save`,
// `createDictationEntry` and the waiting `trash` wait for the index on disk (tests and tools; the
// program's flows never call them); every flow that a person starts goes on at once and hears
// of a refused save when the write lands (the flows below that say so, and `stageEdit` with
// `commitEdits`). Loaded entries are credited to the voice progress on a worker thread.
//
// At start, a folder named like an entry's that no entry lists and that holds only what a
// dictation or a meeting records (a recording killed before its entry was written) is listed
// again as an interrupted recording of its kind when it holds audio, and removed when it holds
// none (`UnlistedRecordings`). A folder put back from the Trash, with the "entry.json" that
// Move to Trash wrote into it, is listed again as that entry, and loses that file once the
// index lists it.
class LibraryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kestrelink::LibraryEntrySummary> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString storageError READ storageErrorText NOTIFY storageErrorChanged)

public:
    static inline const QString interruptedText =
        QStringLiteral("Interrupted before completion. Your saved audio is available to retry.");
    static inline const QString lostText =
        QStringLiteral("The recording was lost: it was interrupted before any of its audio was saved.");
    // While "library.json" cannot be read (half written, removed, not JSON).
    static inline const QString waitsForIndexText =
        QStringLiteral("Saving waits for library.json in your library folder, which cannot be read right now. "
                       "Your changes are kept and saved once it reads.");
    // An entry asked for while the index is read again or cannot be read.
    static inline const QString opensOnceReadableText =
        QStringLiteral("This item opens once library.json in your library folder can be read.");
    // Another program put a new library folder where the one this run opened was.
    static inline const QString folderReplacedText = QStringLiteral(
        "The library folder was replaced by another program while Kestrelink was running. Nothing more is "
        "saved until Kestrelink starts again and opens the library now there.");
    static inline const QString rebuildText = QStringLiteral(
        "This transcript needs to be rebuilt after a transcription issue. Retry to transcribe "
        "the complete saved recording.");

    // The answer to a request for an entry: the entry whole, or none once a readable index no
    // longer lists it.
    using EntryAnswer = std::function<void(const std::optional<LibraryEntry>& entry)>;

    // Loads the index in `directory` and repairs what a crash left behind; never fails, a
    // failure becomes `storageError`.
    explicit LibraryStore(const QString& directory, QObject* parent = nullptr);
    // The same, with `beforeEachIndexWrite` run on the index writer's thread before every
    // write of the index (a test holds writes back with it, as a slow disk would).
    LibraryStore(const QString& directory, std::function<void()> beforeEachIndexWrite, QObject* parent = nullptr);
    ~LibraryStore() override;

    // A chat answer that a crash left "responding", or a backup holds so, is stopped; `changed`
    // says whether one was.
    static void stopRespondingMessages(LibraryEntry& entry, bool& changed);

    // "$XDG_DATA_HOME/Kestrelink/Library".
    static QString defaultDirectory();
    // The store of the process over the default directory, created on first use.
    static LibraryStore& shared();

    // Every entry in the index's order (newest added first), as summaries.
    const QList<LibraryEntrySummary>& entries() const;
    const std::optional<QString>& storageError() const { return m_storageError; }
    QString storageErrorText() const { return m_storageError.value_or(QString()); }
    const QString& directory() const { return m_directory; }
    // Another process holds the library: nothing is written during this run.
    bool isReadOnly() const { return m_readOnly; }
    // Edits are taken: the store is neither read-only nor stopped by a failed write (while
    // library.json cannot be read, edits are taken and kept).
    bool takesEdits() const { return !refusesWrites(); }
    // A change of this run has not landed on disk yet (an entry changed, added or removed), or
    // a write of the index is on its way.
    bool hasUnwrittenChanges() const;
    VoiceProgressStore& voiceProgress() { return *m_voiceProgress; }
    const VoiceProgressStore& voiceProgress() const { return *m_voiceProgress; }

    // The summary of a listed entry, from memory; none for an id the library does not list
    // (which, while the index cannot be read, is the last readable version's word).
    std::optional<LibraryEntrySummary> summary(const QUuid& id) const;
    // Asks for the whole entry. `answer` runs on the main thread in a later turn, never inside
    // this call: from what the store holds at once, else once the entry is read on a worker.
    // While library.json is read again after a change or cannot be read, the request waits
    // and is answered once it reads; none means gone (a readable index no longer lists it).
    // Nothing is answered once `context` is gone.
    void requestEntry(const QUuid& id, const QObject* context, EntryAnswer answer) const;
    // Requests wait for library.json: it is being read again after a change, or cannot be read.
    bool waitsForIndex() const;
    // The entry's text as it stands now, for a reader on another thread.
    EntryTextSnapshot textSnapshot(const QUuid& id) const;
    // The entry's text is held in memory: it changed since the last index write that landed
    // (an entry the index holds as written is read from the file instead).
    bool holdsText(const QUuid& id) const;
    // The same for many entries at once, in the order given (null for an id not listed).
    QList<EntryTextSnapshot> textSnapshots(const QList<QUuid>& ids) const;
    // Readers of snapshots (a search on other threads) could not read `count` entries: the
    // file changed under them. Logged; the file is looked at on a worker now rather than at the
    // watcher's next event, and read again when it changed.
    void snapshotsUnreadable(qsizetype count, const QString& reason) const;

    // Replaces the entry with the same id in place, or adds it at the front, and saves,
    // waiting for the disk. True only when the index on disk holds the entry.
    bool upsert(const LibraryEntry& entry);

    // Writes the whole index atomically, waiting for the disk; fails when the store is
    // read-only.
    std::expected<void, LibraryFailure> save();

    // Stages a member edit of a listed entry: the entry changes in `entries` at once (or, when
    // it was not read yet, once a worker has read it) and reaches the index with the next
    // write: `commitEdits`, any save, or at the latest when the application quits or the store
    // goes away. False, changing nothing, while the store refuses writes, and for an entry the
    // library no longer lists. While the index on disk cannot be read, or is read again, the
    // edit is kept and laid on the entry as the file then holds it.
    bool stageEdit(const QUuid& id, EntryEdit edit);
    // Lists a new entry at the front, to be written as `stageEdit`'s edits are (an entry with
    // an id already listed replaces that one whole). False while the store refuses writes.
    bool stageNewEntry(const LibraryEntry& entry);
    // Starts writing the index with every edit staged so far, without waiting for it. A write
    // that fails sets `storageError` like a failed save in `upsert`; the edits stay listed.
    // Progress that is saved again and again (a streamed answer, each transcribed part) is
    // staged and committed this way too. `landed`, when given, runs on the main thread once the
    // index on disk holds every edit (true) or could not be written (false); not once the
    // store is gone. Commits made while a write runs share the one write after it. A commit
    // while the index on disk cannot be read, has changed and is being read again, or while an
    // edited entry is still being read, waits for that and is written then; `landed` hears of
    // it then.
    void commitEdits(std::function<void(bool written)> landed = {});

    // Writes the edits still staged and waits for every write and every file move started.
    // From then on the program is ending: each later commit is written and waited for at once,
    // since no event loop is left to hear of it. The store calls it when the application is
    // about to quit; the program calls it again once every other handler of the end has run.
    void finishWrites();

    // The entry's folder, created when missing (a read-only store only finds existing ones).
    std::expected<QString, LibraryFailure> folder(const QUuid& id) const;
    QString folderPath(const QUuid& id) const;

    // Lists a new entry at once and writes the index without waiting. A refused save takes the
    // entry out of the list again and sets `storageError`; `landed` then hears false.
    void addEntry(const LibraryEntry& entry, std::function<void(bool written)> landed = {});

    std::expected<LibraryEntry, LibraryFailure> createDictationEntry(const std::optional<QString>& sourceApp);
    // The same entry with its folder made, but neither listed nor saved: a dictation opens the
    // microphone first and lists its entry (stageNewEntry) once it records. Refused while the
    // store refuses writes.
    std::expected<LibraryEntry, LibraryFailure> prepareDictationEntry(const std::optional<QString>& sourceApp);
    // Unlists the dictation at once; once the index no longer holds it, its folder goes to the
    // Trash (with audio) or away (without), on a worker. A refused save lists it again.
    void discardUnfinishedDictation(const QUuid& id);
    // The folder of a prepared entry that never got listed, removed while it holds no audio.
    // Does nothing for a listed entry.
    void discardPreparedDictation(const QUuid& id);
    // Lists the text at once (`addEntry`); a refused save shows only as `storageError`.
    void addTextEntry(const QString& text, LibraryEntry::Kind kind);
    // Moves the staged folder into place and lists the entry (`addEntry`); the errors returned
    // are the refusals found before anything moved. When the save is refused as it lands, the
    // entry leaves the list and its folder is removed: the backup still holds it.
    std::expected<void, LibraryFailure> restore(const LibraryEntry& entry, const QString& stagedFolder);

    // Writes "entry.json" into the entry's folder, moves the folder to the freedesktop Trash
    // and removes the entry. Nothing is ever deleted outright. The entry is read and the file
    // work done on workers; `done` runs on the main thread once the entry is removed (or with
    // the reason the folder could not go, the entry still listed), not once the store is gone.
    // While library.json is read again or cannot be read, the move waits for it. The index is
    // written without waiting: a refused save shows as `storageError`.
    using TrashDone = std::function<void(const std::expected<void, LibraryFailure>&)>;
    void trash(const QUuid& id, TrashDone done);
    // The same, waiting for the disk and the index.
    std::expected<void, LibraryFailure> trash(const QUuid& id);

    // Whether any of the entry's audio files holds sound. Answered from the files' boxes once,
    // then again only when the entry's file list, a file's size or its modification time
    // changes: the entry detail asks at every refresh, and a refresh follows every keystroke.
    bool hasAudio(const LibraryEntrySummary& entry) const;
    bool audioFileHasContent(const QString& name, const LibraryEntrySummary& entry) const;
    // The path of one of the entry's audio files; none for a name that is not a plain file
    // name, since names come from the index file.
    std::optional<QString> audioFilePath(const QString& name, const LibraryEntrySummary& entry) const;

Q_SIGNALS:
    void entriesChanged();
    void storageErrorChanged();
    // One entry changed, each signal right before `entriesChanged`, so that a list can update
    // its rows in place instead of rebuilding them. A new entry is added at the front.
    void entryAdded(const QUuid& id);
    void entryUpdated(const QUuid& id);
    void entryRemoved(const QUuid& id);
    // The index was read again after another program changed it: any entry may have changed,
    // come or gone. Right before `entriesChanged`, instead of one signal per entry.
    void indexReread();
    // `waitsForIndex` changed.
    void indexWaitChanged();

private:
    using Record = LibraryRecord;
    using RecordList = LibraryRecordList;

    // What `place` changed, so that a failed save can take it back.
    struct Placement {
        qsizetype index = 0;
        std::optional<Record> replaced;
    };
    // The entries of one index write in their order, where each one's text came from, and the
    // version of the index they were laid out on (LibraryIndexOnDisk).
    struct IndexLayout {
        QList<QUuid> ids;
        QList<StoredEntryText> texts;
        // Per entry with edits, the number of the last edit the write carries.
        QHash<QUuid, quint64> carriedEdits;
        quint64 generation = 0;
    };
    struct LandedIndex {
        std::shared_ptr<const IndexLayout> layout;
        WrittenLibraryIndex written;
    };
    using IndexWrite = std::expected<LandedIndex, IndexWriteFailure>;
    // The answer of one write that did not wait, as the writer's thread leaves it.
    struct WriteAnswer {
        quint64 write = 0;
        QSet<QUuid> edited;
        IndexWrite result;
    };
    struct AnswerBox {
        std::mutex mutex;
        QList<WriteAnswer> answers;
    };
    // The index as read, and the file it was read from.
    struct ReadIndex {
        LibraryIndexOutline outline;
        std::shared_ptr<const LibraryIndexFile> file;
    };
    struct SaveFailure {
        LibraryFailure failure;
        // The index on disk could not be read (or kept changing): looked at again later.
        bool unreadable = false;
    };
    // A version of the index on disk that could not be read, and why.
    struct UnreadableIndex {
        QString reason;
        // The file as it was when it could not be read; none: there was no file.
        std::optional<FileStamp> version;
    };
    // The later entries of ids the index lists twice, kept beside it by the writer's thread
    // right before the first write that leaves them out (once; every write asks).
    struct DuplicateCopies {
        QString directory;
        LibraryIndexOutline outline;
        std::shared_ptr<const LibraryIndexFile> file;
        std::once_flag once;
        std::expected<QString, QString> kept;
        const std::expected<QString, QString>& keep();
    };
    // What a read of the changed index on a worker found.
    struct Reread {
        std::shared_ptr<const LibraryIndexFile> file;
        RecordList records;
        // Made on the worker too, so that taking the read in walks none of the records: their
        // summaries in order, and their ids.
        QList<LibraryEntrySummary> summaries;
        QSet<QUuid> ids;
        // The entries this run has edits of, read whole from the new file, to lay the edits on.
        QHash<QUuid, ReadEntry> bases;
    };
    // Each read numbers its entries' revisions in a range of its own, set aside as it starts.
    static constexpr quint64 kRereadRevisions = quint64(1) << 32;
    // What looking at the index on a worker found.
    struct IndexLook {
        enum class Outcome { unchanged, blocked, unreadable, reread, folderReplaced };
        Outcome outcome = Outcome::unchanged;
        UnreadableIndex unreadable;
        std::shared_ptr<Reread> reread;
    };
    struct PendingLook {
        quint64 number = 0;
        // The file changed and is being read: requests wait for it.
        bool reading = false;
    };
    // The answer to a request for an entry with the members of it this build does not know.
    using ReadAnswer = std::function<void(const std::optional<ReadEntry>& entry)>;
    // A request for an entry, until answered.
    struct EntryRequest {
        QPointer<const QObject> context;
        bool hasContext = false;
        ReadAnswer answer;
    };
    // Why a worker's read of one entry gave nothing.
    enum class EntryReadFault { none, changedFile, other };
    struct EntryRead {
        std::optional<ReadEntry> entry;
        EntryReadFault fault = EntryReadFault::none;
        QString reason;
    };

    void load();
    bool takeLock();
    static std::expected<ReadIndex, UnreadableIndex> readIndex(const QString& path);
    // The records of what was read: summaries, texts, and the entries to be written afresh,
    // mended where a crash left them unfinished (`repairing`, with the store that looks at
    // their folders). An id listed again is kept beside the index (`keepDuplicates`, unless
    // `readOnly`) and left out. Runs on any thread when not repairing.
    // `deferCopies`: the copies are not kept here but handed over, to be kept by the first write.
    static std::expected<RecordList, QString> recordsOf(ReadIndex& read, const LibraryStore* repairing, bool& repaired,
                                                        const QString& directory, bool readOnly,
                                                        std::shared_ptr<DuplicateCopies>* deferCopies = nullptr);

    // ---- requests (LibraryStoreRequests.cpp)
    // Answers, in a turn of its own, every request that can be answered now.
    void scheduleServing() const;
    void serveRequests() const;
    void requestReadEntry(const QUuid& id, const QObject* context, ReadAnswer answer) const;
    void answer(const QUuid& id, const std::optional<ReadEntry>& entry) const;
    // Reads the entry of a record on the entry worker; `forEdits`: to lay its edits on.
    void readEntryOnWorker(const Record& record) const;
    void entryReadArrived(const QUuid& id, const StoredEntryText& text, const EntryRead& read);
    // Reads one entry's text, on any thread; from the last version read when a folder stands
    // where the index belongs.
    // `ownVersion`: the store keeps to the version it read, whatever the path holds now.
    static EntryRead readEntry(const QUuid& id, const StoredEntryText& text, bool withUnknownKeys,
                               const QString& indexPath, bool ownVersion = false);
    void keepOpened(const Record& record, std::shared_ptr<const ReadEntry> entry) const;

    // ---- edits (LibraryStoreEdits.cpp)
    // Shows on the summary of an entry not read yet what `edit` sets of its small members
    // (a status, a title); true when the summary changed.
    bool previewOnSummary(Record& record, const EntryEdit& edit);
    // Lays the record's edits on `base` (the entry as the index holds it) and holds the result.
    void layEdits(Record& record, ReadEntry base);
    // The record's entry is known whole in memory (held, or kept at hand unchanged).
    bool knowsEntry(const Record& record) const;
    // A landed write carried these edits: they are the file's now.
    static void dropCarriedEdits(Record& record, quint64 carried);
    // The record's edits wait for its entry to be read.
    void awaitBase(Record& record);
    // Edited entries are still being read: a write now would not carry their edits.
    bool awaitsBases() const;
    // Reads the entries whose edits wait for them, on the entry worker.
    void readAwaitedBases();

    // ---- outside changes (LibraryStoreOutsideChanges.cpp)
    // Whether changes made by others are taken in: not by a store that stopped writing for
    // another reason, which keeps what it listed.
    bool followsOutsideChanges() const;
    // The index on disk is neither the version the state stands on nor the one known to be
    // unreadable: someone changed it since. Looks at the file: the waiting paths only.
    bool indexMoved() const;
    bool indexBlocked() const;
    // Looks at the index on a worker, and reads it there when it changed.
    void lookAtIndex();
    // A read or a write met another version of the index than the store knows: looked at
    // once it settled, as a change the watch saw.
    void indexMayHaveChanged();
    void readingChangedIndex(quint64 number);
    void lookedAtIndex(quint64 number, const std::shared_ptr<IndexLook>& look);
    // The index changed on disk under the program: what the file holds now becomes the
    // library's state, with this run's edits not written yet laid on it where their entries
    // are still there.
    void takeInChangedIndex(Reread reread);
    // The state stands on the file as it is on disk now, waiting for a worker: for the waiting
    // operations and the end of the program only. False while it cannot be read.
    bool meetIndex();
    void indexUnreadable(const UnreadableIndex& unreadable);
    // Another program put a new library folder in this one's place: writes stop and nothing
    // more is followed, so that the library there has one writer, whoever opens it.
    void folderReplaced();
    void indexReadable();
    // A commit that waits for the index to read (and the edited entries to be read) hears of
    // it then.
    void commitWhenReady(std::function<void(bool written)> landed);
    // Writes the commits that waited, once nothing keeps them waiting any more.
    void writeWaitingCommits();
    bool readyToWrite() const;
    void waitChanged(bool waitedBefore);

    static QString notSaved(const QString& description);
    // The members of a stored entry that this build does not know, read from its text.
    static QJsonObject unknownKeysOf(const StoredEntryText& text);
    static std::expected<QJsonObject, QString> encode(const LibraryEntry& entry, const QJsonObject& unknownKeys);
    static std::expected<QByteArray, QString> encodedText(const LibraryEntry& entry, const QJsonObject& unknownKeys);
    // The entry's text as it stands now, for the waiting operations: as stored, or encoded
    // while it is not. A stored text that no longer reads as the entry has the changed file
    // read first.
    std::expected<QByteArray, LibraryFailure> currentText(const QUuid& id);
    QString indexPath() const;
    // Stops writes for the rest of the run.
    void setStorageError(const QString& error);
    // Writes are refused for the rest of the run (read-only, or a write failed).
    bool refusesWrites() const { return m_readOnly || m_writesStopped; }
    std::expected<void, SaveFailure> saveIndex();
    bool hasUnwrittenOwnChanges() const;
    std::expected<void, LibraryFailure> writeEntryFile(const QByteArray& text, const QString& folderPath) const;
    std::expected<void, LibraryFailure> moveFolderToTrash(const QString& path) const;
    void creditInBackground();
    // Removes what interrupted transcriptions left in the entries' folders.
    void sweepLeftoversInBackground();
    // An entry about to be transcribed is no longer the sweep's.
    void claimFromSweep(const LibraryEntry& entry);

    EntryTextSnapshot snapshotOf(const Record& record) const;
    Placement place(const LibraryEntry& entry);
    void takeBack(const Placement& placement);
    Record changedRecord(const LibraryEntry& entry, QJsonObject unknownKeys);
    void insertRecord(qsizetype index, Record record);
    void removeRecord(qsizetype index);
    void removeEntries(const QUuid& id);
    void listChanged() const;
    // The record's summary follows its held entry, in the list of summaries too.
    void summarize(Record& record);
    bool anyEdited() const;
    // The index as it stands, encoding the entries changed since they were last encoded; the
    // typed edits it carries in `edited`.
    std::expected<std::shared_ptr<const IndexLayout>, LibraryFailure> layoutIndex(QSet<QUuid>& edited);
    LatestOnlyWriter<IndexWrite>::Job writeJob(std::shared_ptr<const IndexLayout> layout) const;
    // A write landed: the entries it holds as they still are are read from the new file from
    // now on, and those held whole for it let go.
    void rebase(const LandedIndex& landed);
    void creditEdited(const QSet<QUuid>& ids);
    // `commitEdits` that names its own failure, and writes even with nothing staged when
    // `force` (a removal changes the list without staging anything).
    void commitIndex(const QString& failurePrefix, bool force, std::function<void(bool written)> landed, int rereads = 0);
    // Takes in the answers of writes that did not wait, in the order they were started:
    // before the index is read again, every write that landed is known as landed.
    void takeInAnswers();
    void answered(quint64 write, const IndexWrite& result, const QString& failurePrefix,
                  const std::function<void(bool)>& landed, int rereads);
    // Takes a write's answer in: landed (`m_lastWritten`, the ids on disk, `rebase`), or not.
    // `newestLanded`: no newer write in the same batch of answers landed.
    void takeIn(const WriteAnswer& answer, bool newestLanded = true);
    void waitForEverything(bool deliver);
    // The text "entry.json" gets: the entry as it stands, read on any thread.
    static std::expected<QByteArray, QString> entryFileText(const Record& record, const QString& indexPath);
    void trashMoved(const QUuid& id, const std::expected<void, LibraryFailure>& moved, const TrashDone& done);
    // Folders that look like an entry's, that no entry lists, and that hold only a recording.
    // The "entry.json" files of the folders listed again from them, to go once the index lists them.
    QStringList adoptUnlistedRecordings();

    QString m_directory;
    // The library folder this run opened and locked, as the file system knows it: a folder put
    // in its place by another program is not this run's to write or follow.
    std::optional<FileStamp> m_folderStamp;
    bool m_followsFolder = true;
    // The folder at `directory` is still the one this run opened (any thread).
    static bool isSameFolder(const QString& directory, const std::optional<FileStamp>& opened);
    // One per entry, in the index's order.
    RecordList m_records;
    // Layouts of recent writes, whose lists a later layout fills again once no write holds
    // them any more.
    std::array<std::shared_ptr<IndexLayout>, 3> m_layouts;
    std::size_t m_nextLayout = 0;
    // A layout whose lists took their memory, and touched every page of it, on the file
    // thread: the first layouts of a run are fresh memory, a page fault for each of the 200
    // and more pages a ten-thousand-entry library takes, milliseconds of the interface thread
    // on each of the first saves. One is made ready at the start and after each one taken,
    // until every kept layout is there.
    struct SpareLayout {
        std::mutex mutex;
        std::shared_ptr<IndexLayout> layout;
        bool preparing = false;
    };
    std::shared_ptr<SpareLayout> m_spareLayout = std::make_shared<SpareLayout>();
    void prepareSpareLayout();
    // The summaries of `m_records`, made when asked for after the list changed.
    mutable QList<LibraryEntrySummary> m_entries;
    mutable bool m_entriesStale = true;
    // The entries last opened, newest first, whose records keep them at hand.
    mutable QList<QUuid> m_openedOrder;
    // The changes taken in so far (LibraryEntrySummary::revision).
    quint64 m_revisions = 0;
    // The edits staged so far (StagedEdit::number).
    quint64 m_edits = 0;
    // The ids of the index on disk as this store last read or wrote it: an id listed there and
    // by no record is a removal this run has not written yet.
    QSet<QUuid> m_diskIds;
    std::shared_ptr<LibraryIndexOnDisk> m_disk;
    // The copies of the index read at the start, until a write kept them.
    std::shared_ptr<DuplicateCopies> m_duplicateCopies;
    std::unique_ptr<LibraryLock> m_lock;
    bool m_readOnly = false;
    std::optional<QString> m_storageError;
    // A write failed, or the index could not be opened: nothing more is written in this run.
    bool m_writesStopped = false;
    // The version of the index on disk that could not be read, while the path still holds it.
    std::optional<UnreadableIndex> m_unreadable;
    // Watches for outside changes of the index; the worker looks at the file and reads a
    // changed one, one look at a time.
    LibraryIndexWatcher* m_watcher = nullptr;
    std::unique_ptr<QThreadPool> m_readWork;
    std::optional<PendingLook> m_look;
    // A change was noticed while a look ran: looked at once more when it is over.
    bool m_lookAgain = false;
    quint64 m_looks = 0;
    // Requests for entries not answered yet, by id, and the entries being read for them (or
    // for their edits) on the entry worker, with the text each read reads.
    mutable QHash<QUuid, QList<EntryRequest>> m_requests;
    mutable QHash<QUuid, StoredEntryText> m_entryReads;
    // The ids of records that await their entry, so that nobody walks ten thousand records to
    // find the few; an id whose record no longer awaits one is passed over.
    QSet<QUuid> m_awaitingBases;
    mutable bool m_servingScheduled = false;
    // An entry's read met a changed file: requests wait for the look at it.
    mutable bool m_readsWaitForIndex = false;
    std::unique_ptr<QThreadPool> m_entryReadWork;
    // Commits that wait for the index to read again, and whoever waits to hear of them.
    QList<std::function<void(bool written)>> m_waitingCommits;
    VoiceProgressStore* m_voiceProgress = nullptr;
    // Writes are numbered as they start; the last one known to have landed holds every change
    // made before it started.
    quint64 m_writesStarted = 0;
    quint64 m_writesTaken = 0;
    quint64 m_lastWritten = 0;
    std::shared_ptr<AnswerBox> m_answers;
    // Set by the first `finishWrites`: every later commit waits for its write.
    bool m_ending = false;
    // Entries whose folders are on their way to the Trash, and moves waiting for the index.
    QSet<QUuid> m_trashing;
    // The last answer of `hasAudio` per entry, with the files it was read from.
    struct AudioAnswer {
        QStringList files;
        // Per file: its size and modification time in milliseconds, -1 for a missing file.
        QList<std::pair<qint64, qint64>> stamps;
        bool hasAudio = false;
    };
    mutable QHash<QUuid, AudioAnswer> m_audioAnswers;
    std::unique_ptr<LatestOnlyWriter<IndexWrite>> m_writer;
    // Moves to the Trash and removals of folders, one at a time and in order.
    std::unique_ptr<QThreadPool> m_fileWork;
    QFuture<void> m_creditPass;
    // The start-up sweep of leftovers, while it runs.
    struct LeftoverSweep {
        std::mutex mutex;
        QSet<QUuid> claimed;
        bool running = false;
    };
    std::shared_ptr<LeftoverSweep> m_sweep;
};

} // namespace kestrelink
