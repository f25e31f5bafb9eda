/*
 * Drives LibraryStore on real files under a temporary data home and compares what the store lists
 * with what the index, the entry folders and the Trash hold. Tests of start-up write the index and
 * the audio first, because opening a store is what repairs, sweeps and adopts. Only one store at a
 * time may write a folder, so a test that reopens the library to write ends the earlier store
 * first. Results that arrive after a call returns are waited for with a time limit, and
 * HeldIndexWrites keeps index writes from landing until a test releases them. The audio comes from
 * the recorder's own writers or from MPEG-4 boxes put together by hand.
 */
#include "core/common/UuidText.h"
#include "core/library/AudioFileContent.h"
#include "core/library/EntryRowRules.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/PcmFileWriter.h"
#include "platform/audio/PlaybackComposition.h"
#include "tests/library/HeldIndexWrites.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <csignal>
#include <limits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <numbers>
#include <numeric>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// permission bits and drops the file type. A path that cannot be read gives mode_t(-1), which has
// bits outside the mask and so equals none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// The file-creation mask of a system where new files are readable by everyone.
class SharingUmask {
public:
    // umask() sets the new mask and returns the old one, which the destructor puts back because
    // the mask belongs to the whole process. With 022 a file created with 0666 ends up 0644, so a
    // file found at 0600 was made private by the code under test and not by the mask of the
    // machine running the tests.
    SharingUmask() : m_previous(::umask(022)) {}
    ~SharingUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Common ground of the store tests: the paths are worked out from the temporary data home each
// time they are asked for, and the helpers write or read the library's files without going through
// a store. That makes them usable both before a store is opened and beside a running one.
class LibraryStoreTest : public test::XdgTest {
protected:
    // The home folder on the same file system as the library, so that the Trash used is
    // $XDG_DATA_HOME/Trash and not the top-level Trash of another mount.
    void SetUp() override
    {
        // The environment is shared by the whole process, so the old value is kept here for
        // TearDown to put back.
        m_home = qgetenv("HOME");
        qputenv("HOME", xdg.root().toLocal8Bit());
    }
    void TearDown() override { qputenv("HOME", m_home); }

    QString dir() const { return LibraryStore::defaultDirectory(); }
    QString index() const { return QDir(dir()).filePath(QStringLiteral("library.json")); }
    QString trashFiles() const { return QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files")); }

    // Stands in for an earlier run that saved these entries. The encoded list is used without a
    // check, so the entries must be encodable, which rules out infinite or NaN numbers. Call it
    // before the store is opened, since the store reads the index at its start.
    void writeIndex(const QList<LibraryEntry>& entries)
    {
        ASSERT_TRUE(test::writeAll(index(), *LibraryEntry::listToJson(entries)));
    }

    // Parses the file afresh, so it shows what another run would find and not what the store
    // remembers. A missing or unreadable index also gives an empty list; a test that cares about
    // the difference has to look at the file itself.
    QList<LibraryEntry> indexOnDisk() const
    {
        const auto entries = LibraryEntry::listFromJson(test::readAll(index()));
        return entries.value_or(QList<LibraryEntry>{});
    }

    QByteArray m_home;

    // Makes every later write of the index fail: a folder cannot be replaced by a file.
    void blockIndex()
    {
        // The file has to go first, because mkpath cannot make a folder where a file already is.
        // The folder then stays in the way until a test removes it, so the next write and those
        // after it fail too.
        QFile::remove(index());
        ASSERT_TRUE(QDir().mkpath(index()));
    }

    // Writes filler bytes, not real audio, into the entry's folder, which is named by the id in
    // upper case without braces. The name may contain a slash: "sub/inner.m4a" lands in a folder
    // below the entry's. For such content it is the size that decides whether the file counts as
    // audio.
    void writeAudio(const LibraryEntry& entry, const QString& name, int bytes)
    {
        ASSERT_TRUE(test::writeAll(QDir(dir()).filePath(entry.id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/') + name),
                                   QByteArray(bytes, 'a')));
    }
};

TEST_F(LibraryStoreTest, LivesUnderTheDataHome)
{
    EXPECT_EQ(dir(), QDir(xdg.dataHome()).filePath(QStringLiteral("Kestrelink/Library")));
}

// Opening an empty library must leave nothing but the lock behind; the index appears with the
// first upsert. The rest of the test follows the list and the file side by side through added,
// changed and nested data.
TEST_F(LibraryStoreTest, FirstStartWritesNothingUntilTheFirstChange)
{
    LibraryStore store(dir());
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_TRUE(QFileInfo(dir()).isDir());
    EXPECT_EQ(QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("library.lock")})
        << "only the lock of the running store";

    const LibraryEntry first = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("a"));
    const LibraryEntry second = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("b"));
    ASSERT_TRUE(store.upsert(first));
    ASSERT_TRUE(store.upsert(second));
    LibraryEntry changed = first;
    changed.title = QStringLiteral("changed");
    ASSERT_TRUE(store.upsert(changed));
    // Adding a and then b gives b, a. Saving a again with another title leaves it in second place.
    const QList<LibraryEntry> expected{second, changed};
    EXPECT_EQ(test::wholeEntries(store), expected) << "a new id comes first, a known id keeps its place";
    EXPECT_EQ(indexOnDisk(), expected);
    EXPECT_EQ(test::entryOf(store, first.id), changed);

    // A change deep inside an entry reaches the index too.
    LibraryEntry nested = changed;
    // The two saves that follow differ only in the text of one part inside the plan, so a
    // comparison of the outer members alone would take the second for no change and leave the
    // index behind.
    nested.transcriptionPlan = MeetingTranscriptionPlan{2, QString(), {{0, 45, std::nullopt}}};
    ASSERT_TRUE(store.upsert(nested));
    nested.transcriptionPlan->parts[0].text = QStringLiteral("done");
    ASSERT_TRUE(store.upsert(nested));
    EXPECT_EQ(indexOnDisk(), (QList<LibraryEntry>{second, nested}));
    EXPECT_FALSE(test::entryOf(store, QUuid::createUuid()).has_value());
}

// Each fixture is an index that must be rejected as a whole: broken JSON, a required member
// missing, a status nobody knows, and an escape that JSON does not define. The store then lists
// nothing and refuses to write, since saving its empty list would wipe out the entries still in
// the file.
TEST_F(LibraryStoreTest, UnreadableIndexIsNeverOverwritten)
{
    // The object is valid JSON with a single member taken out, so it is the entry reader that has
    // to object and not the JSON parser.
    QJsonObject withoutChunks = LibraryEntry(test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("x"))).toJson().value();
    withoutChunks.remove(QStringLiteral("completedChunks"));
    const QByteArray fixtures[] = {
        QByteArrayLiteral("{ this is not json"),
        QJsonDocument(QJsonArray{withoutChunks}).toJson(),
        QByteArrayLiteral("[{\"id\":\"") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
            + QByteArrayLiteral("\",\"kind\":\"dictation\",\"title\":\"\",\"date\":0,\"duration\":0,\"transcript\":\"\","
                                "\"notes\":\"\",\"status\":\"archived\",\"audioFiles\":[],\"completedChunks\":0}]"),
        // An escape JSON does not have, which Qt's own reader takes for the letter.
        LibraryEntry::listToJson({test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("x"))})
            .value()
            .replace("\"title\":\"Entry\"", "\"title\":\"En\\qtry\""),
    };
    // The store lives inside the loop body, so its lock is released before the next fixture is
    // written and opened.
    for (const QByteArray& fixture : fixtures) {
        ASSERT_TRUE(test::writeAll(index(), fixture));
        LibraryStore store(dir());
        ASSERT_TRUE(store.storageError().has_value());
        EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not open the library: ")))
            << store.storageError()->toStdString();
        EXPECT_TRUE(store.entries().isEmpty());

        // Tries the three ways of adding an entry in turn. upsert answers false, addTextEntry has
        // no result to give, and createDictationEntry returns the same message that the storage
        // error shows.
        const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("words here"));
        EXPECT_FALSE(store.upsert(entry));
        store.addTextEntry(QStringLiteral("inserted text"), Kind::rewrite);
        const auto created = store.createDictationEntry(QStringLiteral("Mail"));
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().kind, LibraryFailure::Kind::notSaved);
        EXPECT_EQ(created.error().message, *store.storageError());
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_EQ(test::readAll(index()), fixture) << "the damaged index stays as it was";
        EXPECT_FALSE(QFileInfo::exists(store.voiceProgress().file())) << "no credits without a library";
    }
}

// With a file at the library's own path the folder cannot be made. The store has to report that
// and leave the file as it is, so the content is compared again at the end.
TEST_F(LibraryStoreTest, LibraryFolderThatCannotBeCreated)
{
    ASSERT_TRUE(test::writeAll(dir(), QByteArrayLiteral("a file where the folder belongs")));
    LibraryStore store(dir());
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not open the library: ")));
    EXPECT_FALSE(store.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("x"))));
    EXPECT_EQ(test::readAll(dir()), QByteArrayLiteral("a file where the folder belongs"));
}

// One index holds an example of each thing that start-up repairs, next to near misses that must
// stay untouched. The repaired list has to be on disk as soon as the constructor returns, and a
// second start must find nothing left to do.
TEST_F(LibraryStoreTest, RepairsAtLoadArePersisted)
{
    // No recording or transcription can still be running when a store has just opened, so both
    // states turn into a failure. Their audio files get 100 bytes below, enough to count as audio,
    // which is why the expected text is the interrupted one and not the lost one.
    LibraryEntry recording = test::makeEntry(Kind::dictation, Status::recording);
    LibraryEntry transcribing = test::makeEntry(Kind::meeting, Status::transcribing);
    recording.audioFiles = transcribing.audioFiles = {QStringLiteral("audio.wav")};
    LibraryEntry legacyPlan = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("old"));
    // A plan numbered 1 with several parts has to be rebuilt, and its entry becomes failed. The
    // same number with a single part, and two parts under number 2, are the neighbours that must
    // come through unchanged.
    legacyPlan.transcriptionPlan = MeetingTranscriptionPlan{1, QString(), {{0, 45, QStringLiteral("a")}, {45, 45, QStringLiteral("b")}, {90, 5, std::nullopt}}};
    // This entry needs both repairs at once, as it is still recording and also carries the old
    // plan. The two write to the same error field, so the test settles which text remains.
    LibraryEntry legacyRecording = legacyPlan;
    legacyRecording.id = QUuid::createUuid();
    legacyRecording.status = Status::recording;
    LibraryEntry legacySinglePart = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("fine"));
    legacySinglePart.transcriptionPlan = MeetingTranscriptionPlan{1, QString(), {{0, 45, QStringLiteral("a")}}};
    LibraryEntry currentPlan = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("fine"));
    currentPlan.transcriptionPlan = MeetingTranscriptionPlan{2, QString(), {{0, 45, QStringLiteral("a")}, {45, 45, QStringLiteral("b")}}};
    LibraryEntry chat = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("talk"));
    // An answer that was still arriving when the run ended can never be completed. It is marked as
    // stopped and keeps the text received so far, while the completed question stays as it was.
    chat.chatMessages = QList<MeetingChatMessage>{
        {QUuid::createUuid(), MeetingChatMessage::Role::user, QStringLiteral("q"), 1, MeetingChatMessage::State::complete, std::nullopt, std::nullopt},
        {QUuid::createUuid(), MeetingChatMessage::Role::assistant, QStringLiteral("partial answ"), 2,
         MeetingChatMessage::State::responding, std::nullopt, QList<QUuid>{}}};
    // The checks below pick entries by position, from 0 for the recording to 6 for the chat, so
    // this order must match them.
    writeIndex({recording, transcribing, legacyPlan, legacyRecording, legacySinglePart, currentPlan, chat});
    for (const LibraryEntry& interrupted : {recording, transcribing})
        writeAudio(interrupted, QStringLiteral("audio.wav"), 100);

    auto store = std::make_unique<LibraryStore>(dir());
    ASSERT_FALSE(store->storageError().has_value());
    const QList<LibraryEntry> onDisk = indexOnDisk();
    ASSERT_EQ(onDisk, test::wholeEntries(*store));
    ASSERT_EQ(onDisk.size(), 7);
    for (int i : {0, 1}) {
        EXPECT_EQ(onDisk[i].status, Status::failed);
        EXPECT_EQ(onDisk[i].error, LibraryStore::interruptedText);
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(onDisk[i].status, Status::failed);
        EXPECT_EQ(onDisk[i].error, LibraryStore::rebuildText) << "the rebuild message wins";
    }
    EXPECT_EQ(onDisk[4], legacySinglePart);
    EXPECT_EQ(onDisk[5], currentPlan);
    EXPECT_EQ(onDisk[6].chatMessages->at(0), chat.chatMessages->at(0));
    EXPECT_EQ(onDisk[6].chatMessages->at(1).state, MeetingChatMessage::State::stopped);
    EXPECT_EQ(onDisk[6].chatMessages->at(1).text, QStringLiteral("partial answ"));

    // Everything is repaired now: the next start leaves the index as it is.
    store.reset();
    // The first store was ended just before, which frees the lock; otherwise the second one would
    // be read-only and would leave the file alone for the wrong reason.
    const QByteArray repairedIndex = test::readAll(index());
    // The added line break changes no entry, but a rewrite of the index would drop it. Finding it
    // again afterwards proves that the second start did not write at all.
    ASSERT_TRUE(test::writeAll(index(), repairedIndex + QByteArrayLiteral("\n")));
    LibraryStore again(dir());
    ASSERT_FALSE(again.isReadOnly());
    EXPECT_EQ(test::wholeEntries(again), onDisk);
    EXPECT_EQ(test::readAll(index()), repairedIndex + QByteArrayLiteral("\n"));
}

// The unknown member and the indentation are both things a save could alter, so equal bytes
// afterwards mean the index was only read. Crediting the two words of the transcript must not
// cause a save of the index either.
TEST_F(LibraryStoreTest, LoadWithoutRepairLeavesTheIndexAsWritten)
{
    QJsonObject object = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("hello world")).toJson().value();
    object.insert(QStringLiteral("fieldOfANewerBuild"), QStringLiteral("keep me"));
    const QByteArray data = QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Indented);
    ASSERT_TRUE(test::writeAll(index(), data));

    LibraryStore store(dir());
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_EQ(store.entries().size(), 1);
    EXPECT_EQ(test::readAll(index()), data);
    // Credited by a worker thread: the progress store takes the result when it is ready.
    EXPECT_TRUE(test::waitUntil([&] { return store.voiceProgress().progress().totalWords() == 2; }))
        << "loaded entries are credited";
}

// After one failed save the store stops writing for good, so that a list which no longer matches
// the disk cannot replace what is there. The test first provokes the failure, then takes its cause
// away and shows that the refusal remains.
TEST_F(LibraryStoreTest, FailedSaveMakesTheStoreRefuseForTheRestOfTheRun)
{
    LibraryStore store(dir());
    const LibraryEntry kept = test::makeEntry(Kind::meeting, Status::saved);
    ASSERT_TRUE(store.upsert(kept));
    // Asked for while the store still accepts changes; folder() makes the entry's folder when it
    // is missing, which a refusing store would not do.
    const QString keptFolder = store.folder(kept.id).value();
    blockIndex();

    // Connected after the successful save, so the count covers the failure alone. It is still one
    // at the end: later refusals do not announce the same error again.
    QSignalSpy errorSpy(&store, &LibraryStore::storageErrorChanged);
    const LibraryEntry refused = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("some words"));
    EXPECT_FALSE(store.upsert(refused));
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not save the library: ")));
    EXPECT_EQ(errorSpy.count(), 1);
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{kept}) << "the list is put back";
    EXPECT_TRUE(store.voiceProgress().progress().credits.isEmpty()) << "nothing credited for an unsaved entry";

    // The index could be written from here on. Whatever is refused below is therefore refused
    // because the store remembers the failure and not because a new attempt failed.
    ASSERT_TRUE(QDir(index()).removeRecursively());
    EXPECT_FALSE(store.upsert(refused)) << "the refusal is sticky";
    // trash() reports no error when it does nothing, so its result cannot tell whether the item
    // went; the folder and the list are what show it.
    EXPECT_TRUE(store.trash(kept.id).has_value());
    EXPECT_TRUE(QFileInfo(keptFolder).isDir()) << "trash does nothing while refusing";
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{kept});
    const auto created = store.createDictationEntry(std::nullopt);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, LibraryFailure::Kind::notSaved);
    EXPECT_EQ(created.error().message, *store.storageError());
    EXPECT_FALSE(QFileInfo::exists(index())) << "nothing was written after the failure";
    EXPECT_EQ(errorSpy.count(), 1);
}

// Creating a dictation lists it, saves it and makes its folder before any audio exists, so a crash
// during the recording leaves something to find. Discarding it takes those steps back.
TEST_F(LibraryStoreTest, CreateAndDiscardADictation)
{
    LibraryStore store(dir());
    const auto created = store.createDictationEntry(QStringLiteral("Mail"));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->kind, Kind::dictation);
    EXPECT_EQ(created->status, Status::recording);
    EXPECT_EQ(created->title, QStringLiteral("Saved dictation"));
    EXPECT_EQ(created->audioFiles, QStringList{QStringLiteral("dictation.m4a")});
    EXPECT_EQ(created->sourceApp, QStringLiteral("Mail"));
    EXPECT_NEAR(created->date, ReferenceDate::now(), 60.0);
    const QString folder = store.folderPath(created->id);
    EXPECT_EQ(QFileInfo(folder).fileName(), created->id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{*created});

    // The list changes within the call, while the index and then the folder follow later. Nothing
    // was recorded, so the folder is deleted outright and the Trash is not even created.
    store.discardUnfinishedDictation(created->id);
    EXPECT_TRUE(store.entries().isEmpty()) << "unlisted at once";
    EXPECT_TRUE(test::waitUntil([&] { return indexOnDisk().isEmpty() && !QFileInfo::exists(folder); }, 30s))
        << "a folder without audio is deleted once the index no longer lists it";
    EXPECT_FALSE(QFileInfo::exists(trashFiles()));
}

// The other branch of a discard: 4096 bytes count as audio, and audio a person made is not deleted
// for good. The folder goes to the Trash under its own name with an entry.json that still
// describes the dictation as it was created.
TEST_F(LibraryStoreTest, DiscardingADictationWithAudioMovesItToTheTrash)
{
    LibraryStore store(dir());
    const LibraryEntry created = store.createDictationEntry(std::nullopt).value();
    writeAudio(created, QStringLiteral("dictation.m4a"), 4096);
    store.discardUnfinishedDictation(created.id);
    EXPECT_TRUE(store.entries().isEmpty());
    const QString id = created.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(store.folderPath(created.id)); }, 30s));
    EXPECT_EQ(QFileInfo(QDir(trashFiles()).filePath(id + QStringLiteral("/dictation.m4a"))).size(), 4096);
    const QJsonDocument saved = QJsonDocument::fromJson(test::readAll(QDir(trashFiles()).filePath(id + QStringLiteral("/entry.json"))));
    EXPECT_EQ(LibraryEntry::fromJson(saved.object()), created);
}

// A discard applies to a dictation that is still recording and has no transcript. Each entry here
// misses one of those conditions, and the last id is unknown; none of the calls may change
// anything.
TEST_F(LibraryStoreTest, DiscardKeepsEverythingElse)
{
    LibraryStore store(dir());
    LibraryEntry spoken = store.createDictationEntry(std::nullopt).value();
    // A single space is enough to count as a transcript here, so the entry is kept.
    spoken.transcript = QStringLiteral(" ");
    ASSERT_TRUE(store.upsert(spoken));
    LibraryEntry meeting = test::makeEntry(Kind::meeting, Status::recording);
    LibraryEntry ready = test::makeEntry(Kind::dictation, Status::ready);
    ASSERT_TRUE(store.upsert(meeting));
    ASSERT_TRUE(store.upsert(ready));
    for (const QUuid& id : {spoken.id, meeting.id, ready.id, QUuid::createUuid()})
        store.discardUnfinishedDictation(id);
    EXPECT_EQ(store.entries().size(), 3);
    EXPECT_TRUE(QFileInfo(store.folderPath(spoken.id)).isDir());

    // This one could be discarded, but its index write is refused. The entry then returns to the
    // list, which makes four, and its folder survives because it is deleted only after the index
    // has stopped naming it.
    LibraryEntry unfinished = store.createDictationEntry(std::nullopt).value();
    blockIndex();
    store.discardUnfinishedDictation(unfinished.id);
    ASSERT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }, 30s));
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not update the library: ")));
    EXPECT_EQ(store.entries().size(), 4);
    EXPECT_TRUE(QFileInfo(store.folderPath(unfinished.id)).isDir()) << "the folder stays when the index did not change";
}

// Records the signals in one list so that their order can be compared. A view that receives the
// signal for a single entry can rely on the general list signal coming right after it.
TEST_F(LibraryStoreTest, EachChangeNamesItsEntryBeforeTheListChanges)
{
    LibraryStore store(dir());
    QStringList events;
    // Builds a slot for each kind of signal that writes its word and the entry's id into the log.
    // The word is copied into the slot, while the log is captured by reference, so it must outlive
    // the connections' use.
    const auto record = [&](const char* what) {
        return [&events, what](const QUuid& id) { events << QStringLiteral("%1 %2").arg(QLatin1String(what), id.toString()); };
    };
    QObject::connect(&store, &LibraryStore::entryAdded, record("added"));
    QObject::connect(&store, &LibraryStore::entryUpdated, record("updated"));
    QObject::connect(&store, &LibraryStore::entryRemoved, record("removed"));
    QObject::connect(&store, &LibraryStore::entriesChanged, [&] { events << QStringLiteral("list"); });

    LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(store.upsert(entry));
    entry.title = QStringLiteral("Renamed");
    ASSERT_TRUE(store.upsert(entry));
    entry.title = QStringLiteral("Typed");
    ASSERT_TRUE(test::stageWhole(store, entry));
    // Creation and discard each announce themselves during the call, although the discard's index
    // write and folder removal come later.
    const LibraryEntry dictation = store.createDictationEntry(std::nullopt).value();
    store.discardUnfinishedDictation(dictation.id);
    ASSERT_TRUE(store.trash(entry.id).has_value());
    const QString e = entry.id.toString(), d = dictation.id.toString();
    EXPECT_EQ(events, (QStringList{"added " + e, "list", "updated " + e, "list", "updated " + e, "list",
                                   "added " + d, "list", "removed " + d, "list", "removed " + e, "list"}));

    events.clear();
    // The refused entry is put into the list and taken out again without a signal, so listeners
    // never hear of an entry that was not saved.
    blockIndex();
    EXPECT_FALSE(store.upsert(test::makeEntry(Kind::dictation, Status::ready)));
    EXPECT_TRUE(events.isEmpty()) << "a refused save changes no entry";
}

// Covers the text that never becomes an entry and the way a title is cut from the text that does.
TEST_F(LibraryStoreTest, TextEntries)
{
    LibraryStore store(dir());
    store.addTextEntry(QStringLiteral(" \n\t \n"), Kind::rewrite);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(index()));

    // Lines are added until there are at least 200 characters, then the text is cut to exactly
    // 200. It is therefore longer than a title and has line breaks within the first 65 characters,
    // which the title must show as spaces.
    QString text;
    for (int line = 0; text.size() < 200; ++line)
        text += QStringLiteral("Line %1 of the text\n").arg(line);
    text = text.left(200);
    store.addTextEntry(text, Kind::dictation);
    ASSERT_EQ(store.entries().size(), 1);
    const LibraryEntry entry = test::wholeEntries(store).first();
    EXPECT_EQ(entry.title.size(), 65);
    EXPECT_EQ(entry.title, text.left(65).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    EXPECT_EQ(entry.transcript, text);
    EXPECT_EQ(entry.kind, Kind::dictation);
    EXPECT_EQ(entry.status, Status::ready);
    EXPECT_TRUE(entry.audioFiles.isEmpty());
    EXPECT_FALSE(entry.sourceApp.has_value());
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(entry.id))) << "text entries get no folder";

    // 70 user-perceived characters, each two UTF-16 units: the title keeps 65 whole ones.
    const QString flags = QString(QStringLiteral("🎉")).repeated(70);
    store.addTextEntry(flags, Kind::rewrite);
    // Cutting at 65 UTF-16 units would end in the middle of the 33rd emoji; counting whole
    // characters gives 130 units.
    EXPECT_EQ(store.entries().first().title, QString(QStringLiteral("🎉")).repeated(65));
}

// An audio name is accepted only if it is a plain file name inside the entry's folder. For bytes
// that are no known audio format the size decides: 44 bytes, as long as a plain WAV header, hold
// nothing, and 45 bytes count as content.
TEST_F(LibraryStoreTest, AudioContentAndUnsafeNames)
{
    LibraryStore store(dir());
    LibraryEntry entry = test::makeEntry(Kind::meeting, Status::saved);
    entry.audioFiles = {QStringLiteral("header.wav"), QStringLiteral("microphone.m4a"), QStringLiteral("../outside.m4a"),
                        QStringLiteral("."), QStringLiteral(".."), QStringLiteral("sub/inner.m4a")};
    writeAudio(entry, QStringLiteral("header.wav"), 44);
    writeAudio(entry, QStringLiteral("microphone.m4a"), 45);
    // The file outside the folder and the one in the subfolder both exist and are large enough. A
    // negative answer for them below therefore comes from the name and not from a missing or empty
    // file.
    ASSERT_TRUE(test::writeAll(QDir(dir()).filePath(QStringLiteral("outside.m4a")), QByteArray(1000, 'x')));
    writeAudio(entry, QStringLiteral("sub/inner.m4a"), 1000);

    EXPECT_FALSE(store.audioFileHasContent(QStringLiteral("header.wav"), entry));
    EXPECT_TRUE(store.audioFileHasContent(QStringLiteral("microphone.m4a"), entry));
    EXPECT_FALSE(store.audioFileHasContent(QStringLiteral("missing.caf"), entry));
    for (const char* name : {"../outside.m4a", ".", "..", "sub/inner.m4a", ""}) {
        EXPECT_FALSE(store.audioFileHasContent(QString::fromUtf8(name), entry)) << name;
        EXPECT_FALSE(store.audioFilePath(QString::fromUtf8(name), entry).has_value()) << name;
    }
    // One usable file with content is enough; the header, the refused names and the missing files
    // around it do not matter. Once only the header and refused names are left, the entry has no
    // audio.
    EXPECT_TRUE(store.hasAudio(entry));
    entry.audioFiles = {QStringLiteral("header.wav"), QStringLiteral("../outside.m4a"), QStringLiteral("..")};
    EXPECT_FALSE(store.hasAudio(entry));
    entry.audioFiles.clear();
    EXPECT_FALSE(store.hasAudio(entry));
}

// Trashing moves the whole folder, audio included, and adds a copy of the entry so that the item
// can be understood without the index. The second entry shows that the rest of the list stays.
TEST_F(LibraryStoreTest, TrashMovesTheFolderWithItsEntryToTheFreedesktopTrash)
{
    LibraryStore store(dir());
    LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("[00:00]\nhello"));
    entry.audioFiles = {QStringLiteral("microphone.m4a")};
    const LibraryEntry other = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("x"));
    ASSERT_TRUE(store.upsert(entry));
    ASSERT_TRUE(store.upsert(other));
    writeAudio(entry, QStringLiteral("microphone.m4a"), 2048);

    const auto trashed = store.trash(entry.id);
    ASSERT_TRUE(trashed.has_value()) << trashed.error().message.toStdString();
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{other});
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{other});
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(entry.id)));

    // The folder keeps its name in the Trash as long as no other item there has it, so it can be
    // found by the entry's id.
    const QDir inTrash(QDir(trashFiles()).filePath(entry.id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(QFileInfo(inTrash.filePath(QStringLiteral("microphone.m4a"))).size(), 2048);
    const QJsonDocument saved = QJsonDocument::fromJson(test::readAll(inTrash.filePath(QStringLiteral("entry.json"))));
    ASSERT_TRUE(saved.isObject());
    EXPECT_EQ(LibraryEntry::fromJson(saved.object()), entry);
    // A freedesktop Trash keeps each item under files and a record of where it came from under
    // info, with the same name and the ending .trashinfo. File managers use that record to restore
    // the item.
    const QString info = QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/info/") + inTrash.dirName() + QStringLiteral(".trashinfo"));
    EXPECT_TRUE(QFileInfo::exists(info)) << "the Trash can put the folder back";

    EXPECT_TRUE(store.trash(QUuid::createUuid()).has_value()) << "an unknown id is no error";
}

// The move comes before the change of the index, so when it fails nothing has been lost: the entry
// is still listed and saved, and no storage error is raised. The entry.json remains in the folder,
// since it is written before the move is tried.
TEST_F(LibraryStoreTest, TrashThatCannotRecycleKeepsTheEntry)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("text"));
    ASSERT_TRUE(store.upsert(entry));
    // A file where the Trash folder belongs: nothing can be moved into it.
    ASSERT_TRUE(test::writeAll(QDir(xdg.dataHome()).filePath(QStringLiteral("Trash")), QByteArrayLiteral("in the way")));

    const auto trashed = store.trash(entry.id);
    ASSERT_FALSE(trashed.has_value());
    EXPECT_EQ(trashed.error().kind, LibraryFailure::Kind::fileSystem);
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{entry});
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{entry});
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_TRUE(QFileInfo::exists(QDir(store.folderPath(entry.id)).filePath(QStringLiteral("entry.json"))));
}

// The opposite order of failure: the folder has already gone when the index write is refused.
// Putting the entry back would list an item without its folder, so it leaves the list and the
// message says what did happen.
TEST_F(LibraryStoreTest, TrashWhoseIndexUpdateFails)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("text"));
    ASSERT_TRUE(store.upsert(entry));
    blockIndex();
    const auto trashed = store.trash(entry.id);
    ASSERT_FALSE(trashed.has_value());
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(
        QStringLiteral("The item was moved to Trash, but the library index could not update: ")));
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(trashFiles()).filePath(entry.id.toString(QUuid::WithoutBraces).toUpper())).isDir());
}

// A restore either takes over the staged folder and lists the entry, or it refuses and leaves the
// staged folder in place. The cases run in order and share that folder.
TEST_F(LibraryStoreTest, RestoreTakesTheStagedFolderOrLeavesEverythingAsItWas)
{
    LibraryStore store(dir());
    const QString staged = QDir(dir()).filePath(QStringLiteral("kestrelink-restore-staging"));
    // Called again before the second restore, because a successful one moves the folder away. The
    // two refusals after that leave it in place, so the last case can still use it.
    auto stage = [&] { ASSERT_TRUE(test::writeAll(QDir(staged).filePath(QStringLiteral("microphone.m4a")), QByteArray(100, 'm'))); };

    LibraryEntry restored = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("t"));
    restored.audioFiles = {QStringLiteral("microphone.m4a")};
    // A backup can hold an answer that was still arriving. It gets the same repair as at start-up
    // and is listed as stopped.
    restored.chatMessages = QList<MeetingChatMessage>{{QUuid::createUuid(), MeetingChatMessage::Role::assistant,
                                                       QStringLiteral("half"), 3, MeetingChatMessage::State::responding,
                                                       std::nullopt, std::nullopt}};
    stage();
    ASSERT_TRUE(store.restore(restored, staged).has_value());
    EXPECT_FALSE(QFileInfo::exists(staged));
    const auto listed = test::entryOf(store, restored.id);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->chatMessages->first().state, MeetingChatMessage::State::stopped);
    // restore() returns before the index is written, so the file is waited for. The list already
    // shows the entry.
    EXPECT_TRUE(test::waitUntil([&] { return indexOnDisk().contains(*listed); }, 30s));
    EXPECT_TRUE(store.hasAudio(*listed));

    stage();
    const auto again = store.restore(restored, staged);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, LibraryFailure::Kind::restoreRefused);
    EXPECT_EQ(again.error().message, QStringLiteral("The local library cannot accept this backup yet."));

    // No entry has this id, yet its folder is already there. Moving the staged folder onto it
    // could mix two recordings, so the restore is refused before anything moves.
    LibraryEntry taken = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(QDir().mkpath(store.folderPath(taken.id)));
    const auto unsafe = store.restore(taken, staged);
    ASSERT_FALSE(unsafe.has_value());
    EXPECT_EQ(unsafe.error().kind, LibraryFailure::Kind::unsafeFile);
    EXPECT_EQ(unsafe.error().message, QStringLiteral("This backup contains an invalid audio filename."));
    EXPECT_TRUE(QFileInfo::exists(QDir(staged).filePath(QStringLiteral("microphone.m4a")))) << "nothing moved";
    EXPECT_FALSE(test::entryOf(store, taken.id).has_value());

    // The index write is refused as it lands: the entry leaves the list and its folder goes,
    // since the backup still holds it.
    LibraryEntry unsaved = test::makeEntry(Kind::meeting, Status::ready);
    blockIndex();
    // The call itself succeeds because the folder has been moved by then; the failure of the write
    // behind it is reported later through the storage error.
    ASSERT_TRUE(store.restore(unsaved, staged).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }, 30s));
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not save the library: ")));
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(store.folderPath(unsaved.id)); }, 30s));
    EXPECT_FALSE(test::entryOf(store, unsaved.id).has_value());
    // The failed write has left the store refusing changes, so a restore of a new id is now turned
    // away as well.
    const auto refused = store.restore(test::makeEntry(Kind::meeting, Status::ready), staged);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, LibraryFailure::Kind::restoreRefused);
}

// JSON has no infinity, and Qt would write null in its place, which could not be read back as a
// duration. The entry must therefore be refused before any byte of the index changes.
TEST_F(LibraryStoreTest, InfiniteDurationFailsTheSave)
{
    LibraryStore store(dir());
    const LibraryEntry good = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("x"));
    ASSERT_TRUE(store.upsert(good));
    const QByteArray before = test::readAll(index());
    LibraryEntry broken = test::makeEntry(Kind::meeting, Status::saved);
    broken.duration = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(store.upsert(broken));
    EXPECT_TRUE(store.storageError().has_value());
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{good});
    EXPECT_EQ(test::readAll(index()), before) << "no null reaches the index";
}

// An edit that does not wait for its save is encoded by the writer: an entry that cannot be
// written still fails the save, says why and leaves the index as it was.
TEST_F(LibraryStoreTest, AnEntryThatCannotBeEncodedFailsACommitThatDoesNotWait)
{
    LibraryStore store(dir());
    const LibraryEntry good = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("x"));
    ASSERT_TRUE(store.upsert(good));
    // The bytes are kept so that the comparison at the end covers the whole file and not just the
    // entries parsed from it.
    const QByteArray before = test::readAll(index());
    LibraryEntry broken = test::makeEntry(Kind::meeting, Status::saved);
    broken.date = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(test::stageWhole(store, broken));
    // Stays empty until the callback runs, which keeps a commit that has not landed apart from one
    // that landed as refused.
    std::optional<bool> landed;
    store.commitEdits([&](bool written) { landed = written; });
    ASSERT_TRUE(test::waitUntil([&] { return landed.has_value(); }, 30s));
    EXPECT_FALSE(*landed);
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->contains(QStringLiteral("not a finite number"))) << store.storageError()->toStdString();
    // The edit is still held in memory after the refusal, so the store keeps saying that there is
    // something the disk does not have.
    EXPECT_TRUE(store.hasUnwrittenChanges());
    EXPECT_EQ(test::readAll(index()), before) << "no null reaches the index";
}

// Words are credited when an entry with a finished transcript is saved, not when its recording
// begins. The credit is kept apart from the entry, so trashing the entry leaves the total of three
// in place.
TEST_F(LibraryStoreTest, SavedEntriesEarnVoiceProgress)
{
    auto store = std::make_unique<LibraryStore>(dir());
    LibraryEntry dictation = store->createDictationEntry(std::nullopt).value();
    EXPECT_TRUE(store->voiceProgress().progress().credits.isEmpty());
    dictation.status = Status::ready;
    dictation.transcript = QStringLiteral("Three little words");
    ASSERT_TRUE(store->upsert(dictation));
    ASSERT_TRUE(test::waitUntil([&] { return store->voiceProgress().progress().totalWords() == 3; }))
        << "the saved words are credited";
    ASSERT_TRUE(store->trash(dictation.id).has_value());
    // A total that must not change cannot be waited for. The short spin gives a late update the
    // time to arrive and be noticed before the check.
    test::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(store->voiceProgress().progress().totalWords(), 3) << "credits never shrink";

    // Ends the first store so that the second gets the lock. The total it then shows comes from
    // the progress file alone, since the entry that earned it is in the Trash.
    store.reset();
    LibraryStore reopened(dir());
    EXPECT_EQ(reopened.voiceProgress().progress().totalWords(), 3);
}

// Looks at the mode of each kind of file and folder the library makes, both in a library that was
// open to others and in one made from nothing.
TEST_F(LibraryStoreTest, FilesAndFoldersArePrivateToTheUser)
{
    const SharingUmask sharing;
    // A library left readable by others, as an older build made it.
    const LibraryEntry old = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("two words"));
    writeIndex({old});
    // Set by hand so that the starting modes are certain; the check for 0700 after opening would
    // otherwise prove nothing about the tightening.
    ASSERT_EQ(::chmod(QFile::encodeName(dir()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(index()).constData(), 0644), 0);

    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value());
    EXPECT_EQ(modeOf(dir()), 0700) << "an existing library folder is tightened at start";
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(store.voiceProgress().file()); }))
        << "the loaded entry is credited";
    EXPECT_EQ(modeOf(store.voiceProgress().file()), 0600);
    EXPECT_EQ(modeOf(QDir(dir()).filePath(QStringLiteral("library.lock"))), 0600);

    const LibraryEntry created = store.createDictationEntry(std::nullopt).value();
    // A save puts a new file in the place of the old one, so the mode comes from how that file is
    // created and not from the 0644 set above.
    EXPECT_EQ(modeOf(index()), 0600) << "the index replaced by a save";
    EXPECT_EQ(modeOf(store.folderPath(created.id)), 0700);

    // Moving a folder keeps its mode, so it arrives in the Trash as private as it was in the
    // library.
    ASSERT_TRUE(store.trash(old.id).has_value());
    const QString trashed = QDir(trashFiles()).filePath(old.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(modeOf(trashed), 0700);
    EXPECT_EQ(modeOf(QDir(trashed).filePath(QStringLiteral("entry.json"))), 0600);

    // A library made from nothing: every folder on the way is private too.
    const QString fresh = QDir(xdg.root()).filePath(QStringLiteral("elsewhere/Kestrelink/Library"));
    // Three folders are missing on this path, and the loop below checks each of them, not just the
    // last one.
    LibraryStore freshStore(fresh);
    ASSERT_FALSE(freshStore.storageError().has_value());
    for (const QString& folder : {fresh, QFileInfo(fresh).absolutePath(), QDir(xdg.root()).filePath(QStringLiteral("elsewhere"))})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
}

namespace {

// What the recorder's writer leaves on disk: `seconds` of a tone, closed properly or, like a
// crash, not at all. The file is first made readable by everyone, as an older one could be.
void writeTake(const QString& path, double seconds, bool finished)
{
    // The path already has a file with mode 0644, so a test that later finds 0600 knows that the
    // writer tightened an existing file and did not merely create a new one privately. Writing it
    // also makes the folders above it.
    ASSERT_TRUE(test::writeAll(path, QByteArrayLiteral("an older file")));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // Without finish() the writer is simply destroyed at the end of the function. What is on disk
    // is then what had been written by that time, as after a crash.
    platform::AacFileWriter writer;
    const auto opened = writer.open(path, {});
    ASSERT_TRUE(opened) << opened.error().toStdString();
    // The number of samples is cut down to a whole number: 1.5 seconds give 66150. Zero seconds
    // give an empty tone, in which case write() is not called and the file gets no sound at all.
    std::vector<float> tone(size_t(44100 * seconds));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100.0));
    if (!tone.empty()) {
        ASSERT_TRUE(writer.write(tone.data(), tone.size()));
    }
    if (finished) {
        ASSERT_TRUE(writer.finish());
    }
}

// An MPEG-4 box starts with its own length in big-endian order, header included, followed by a
// type of four characters. A payload of 200 bytes therefore gets the length 208. The type must
// have exactly four characters, as it fills bytes 4 to 7.
QByteArray box(const char* type, const QByteArray& payload)
{
    QByteArray header(8, '\0');
    qToBigEndian<quint32>(quint32(8 + payload.size()), header.data());
    header.replace(4, 4, type);
    return header + payload;
}

// A box whose size is given in 64 bits (size field 1) or left to the end of the file (0).
QByteArray boxSized(const char* type, const QByteArray& payload, bool large)
{
    // With a 64-bit length the header grows to 16 bytes: the short field holds 1 and the real
    // length follows the type, 216 for a payload of 200. A short field of 0 needs no further
    // length, so such a box has to be the last in its file.
    QByteArray header(large ? 16 : 8, '\0');
    qToBigEndian<quint32>(large ? 1 : 0, header.data());
    header.replace(4, 4, type);
    if (large)
        qToBigEndian<quint64>(quint64(16 + payload.size()), header.data() + 8);
    return header + payload;
}

// MPEG-4 stores numbers with the highest byte first, whatever the machine uses, so each number in
// the boxes below passes through here.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

// A full box begins with one version byte and three bytes of flags. Both are written as a single
// number, so flags that fit in three bytes leave the version at 0.
QByteArray fullBox(const char* type, quint32 flags, const QByteArray& payload)
{
    return box(type, bigEndian(flags) + payload);
}

// The brand text contains zero bytes. QByteArrayLiteral takes the length from the literal, so they
// are kept, where a plain C string would end at the first of them.
const QByteArray fileType = box("ftyp", QByteArrayLiteral("M4A \0\0\0\0M4A isom"));

// The index of a recorder's file: one track at 44.1 kHz whose samples last 1024 units unless a
// fragment says otherwise, `duration` units long when written in one piece.
QByteArray movie(quint32 duration = 0)
{
    // After the version and flags come creation time, change time, units per second, length in
    // units, and the language with its padding. At 44100 units per second a duration of 44100
    // means one second; the fragmented files leave it at 0.
    const QByteArray mediaHeader =
        fullBox("mdhd", 0, bigEndian(0) + bigEndian(0) + bigEndian(44100) + bigEndian(duration) + bigEndian(0));
    // The defaults for track 1, in order: track, sample description, duration, size and flags. The
    // size is 0, so a fragment has to give the size of each of its samples itself, while the
    // duration of 1024 can be left out there.
    const QByteArray trackDefaults =
        fullBox("trex", 0, bigEndian(1) + bigEndian(1) + bigEndian(1024) + bigEndian(0) + bigEndian(0));
    return box("moov", box("trak", box("mdia", mediaHeader)) + box("mvex", trackDefaults));
}

// A fragment's index: its samples, each `size` bytes long in the data box after it.
QByteArray fragment(const QList<quint32>& sizes)
{
    // The list of samples starts with their number, so sizes of 100 and 100 are written as 2, 100,
    // 100. No offset to the data is given; the data box is expected directly after this one.
    QByteArray samples = bigEndian(quint32(sizes.size()));
    for (const quint32 size : sizes)
        samples += bigEndian(size);
    // Sample sizes present (0x200); durations from the track's defaults.
    return box("moof", box("traf", fullBox("tfhd", 0, bigEndian(1)) + fullBox("trun", 0x200, samples)));
}

} // namespace

// Runs the real recorder for takes of several lengths and asks what a reader finds in each file.
// The second half feeds such files to a store, where the answer decides whether a discarded
// dictation is deleted or kept.
TEST_F(LibraryStoreTest, RecorderFilesHoldAudioFromTheirFirstFragment)
{
    // Every fragment is a quarter of a second and the encoder holds back about a twentieth of
    // one: a crash keeps all but the fragment being filled.
    constexpr double kFragment = 0.25;
    // Sets the lower bound for a take that was cut off: of 0.6 seconds more than 0.29 must be
    // found, which the two full quarters satisfy. For 0.2 seconds the bound falls below zero, so
    // finding nothing is accepted.
    constexpr double kHeldBack = 0.06;
    const struct {
        const char* name;
        double seconds;
        bool finished;
        bool holdsAudio;
    } cases[] = {
        {"header only, as a crash before the first sound leaves it", 0, false, false},
        {"stopped before any sound arrived", 0, true, false},
        {"crash before the first quarter second was written", 0.2, false, false},
        {"crash within the first second", 0.6, false, true},
        {"crash in the second second", 1.5, false, true},
        {"crash in the third second", 2.6, false, true},
        {"short take stopped", 0.5, true, true},
    };
    const QString folder = QDir(xdg.root()).filePath(QStringLiteral("takes"));
    for (const auto& testCase : cases) {
        const QString path = QDir(folder).filePath(QString::fromUtf8(testCase.name) + QStringLiteral(".m4a"));
        writeTake(path, testCase.seconds, testCase.finished);
        // More than 44 bytes is what makes a file of unknown content count as audio. Even a
        // recording without any sound is larger than that, so these files have to be judged by
        // their boxes.
        EXPECT_GT(QFileInfo(path).size(), 44) << testCase.name << ": the size alone says nothing";
        EXPECT_EQ(AudioFileContent::holdsAudio(path), testCase.holdsAudio) << testCase.name;
        // A file whose length cannot be read becomes -1, which fails both the closeness check and
        // the lower bound. It is thus kept apart from a readable file of zero seconds.
        const double recorded = AudioFileContent::recordedSeconds(path).value_or(-1);
        if (testCase.finished) {
            EXPECT_NEAR(recorded, testCase.seconds, 0.05) << testCase.name;
        } else {
            EXPECT_LE(recorded, testCase.seconds) << testCase.name;
            EXPECT_GT(recorded, testCase.seconds - kFragment - kHeldBack) << testCase.name << ": more than a fragment lost";
        }
        EXPECT_EQ(modeOf(path), 0600) << testCase.name;
    }

    // A dictation that recorded nothing is no saved audio: its discard deletes the folder.
    LibraryStore store(dir());
    const LibraryEntry silent = store.createDictationEntry(std::nullopt).value();
    // The file exists and is longer than a bare header, but it holds no sound. The discard must
    // treat the folder like an empty one and delete it.
    writeTake(QDir(store.folderPath(silent.id)).filePath(QStringLiteral("dictation.m4a")), 0, false);
    EXPECT_FALSE(store.hasAudio(silent));
    store.discardUnfinishedDictation(silent.id);
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(store.folderPath(silent.id)); }, 30s));
    EXPECT_FALSE(QFileInfo::exists(trashFiles())) << "nothing empty goes to the Trash";

    // The same unfinished kind of file with one and a half seconds of tone counts as audio,
    // although its writer never closed it.
    const LibraryEntry spoken = store.createDictationEntry(std::nullopt).value();
    writeTake(QDir(store.folderPath(spoken.id)).filePath(QStringLiteral("dictation.m4a")), 1.5, false);
    EXPECT_TRUE(store.hasAudio(spoken));
}

// System audio as a meeting records it (CAF, 32-bit floats), finished or cut short.
static void writeSystemAudio(const QString& path, double seconds, bool finished)
{
    // The two channels are interleaved, so the buffer holds twice as many floats as there are
    // frames, and write() is given the number of frames. Two seconds are 96000 frames in 192000
    // floats. Zero seconds leave only the header that open() wrote.
    platform::PcmFileWriter writer;
    platform::PcmFileWriter::Settings settings;
    settings.container = platform::PcmFileWriter::Container::caf;
    settings.encoding = platform::PcmFileWriter::Encoding::float32;
    settings.sampleRate = 48000;
    settings.channels = 2;
    const auto opened = writer.open(path, settings);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    const std::vector<float> noise(size_t(48000 * seconds) * 2, 0.1f);
    if (!noise.empty()) {
        ASSERT_TRUE(writer.write(noise.data(), noise.size() / 2));
    }
    if (finished) {
        ASSERT_TRUE(writer.finish());
    }
}

// A recording killed mid-take comes back failed. Its length is read from the audio that
// survived; one killed before any audio reached the disk says it was lost, and the library
// offers no retry for it (it has no audio).
TEST_F(LibraryStoreTest, InterruptedRecordingsGetTheLengthOfTheirAudioOrSayTheyWereLost)
{
    // One killed run: what the index said, what the recorder had left in the folder, and what the
    // entry must say after the next start. The leave function runs before any store exists.
    struct Case {
        const char* name;
        Kind kind;
        Status status;
        double duration;
        std::function<void(const QString& folder)> leave;
        QString error;
        double expectedDuration;
    };
    // Returns a function to be called later with the folder of the entry. The length and the
    // finished flag are captured by value, because they are parameters that are gone by the time
    // it runs.
    const auto take = [](double seconds, bool finished) {
        return [=](const QString& folder) { writeTake(QDir(folder).filePath(QStringLiteral("dictation.m4a")), seconds, finished); };
    };
    // The take of 1.5 seconds comes back as 1.25: the encoder still holds back the last part, so
    // the sixth quarter never filled up. A meeting gets the length of its longer track, and a
    // length already known, 7 seconds in the last case, is not replaced by the half second on
    // disk.
    const std::vector<Case> cases{
        // Each keeps its whole quarter-second fragments.
        {"dictation killed after a second and a half", Kind::dictation, Status::recording, 0, take(1.5, false),
         LibraryStore::interruptedText, 1.25},
        {"dictation killed before its first audio", Kind::dictation, Status::recording, 0, take(0, false),
         LibraryStore::lostText, 0},
        {"dictation whose file never came", Kind::dictation, Status::recording, 0, [](const QString&) {},
         LibraryStore::lostText, 0},
        {"meeting whose system audio outlived its microphone file", Kind::meeting, Status::recording, 0,
         [](const QString& folder) {
             writeTake(QDir(folder).filePath(QStringLiteral("microphone.m4a")), 0, false);
             writeSystemAudio(QDir(folder).filePath(QStringLiteral("system.caf")), 2.0, false);
         },
         LibraryStore::interruptedText, 2.0},
        {"meeting killed with a few milliseconds of system audio and none of the microphone", Kind::meeting,
         Status::recording, 0,
         [](const QString& folder) {
             writeTake(QDir(folder).filePath(QStringLiteral("microphone.m4a")), 0, false);
             writeSystemAudio(QDir(folder).filePath(QStringLiteral("system.caf")), 0.005, false);
         },
         LibraryStore::interruptedText, 0.005},
        {"meeting killed before its first system audio arrived", Kind::meeting, Status::recording, 0,
         [](const QString& folder) { writeTake(QDir(folder).filePath(QStringLiteral("microphone.m4a")), 1.5, false); },
         LibraryStore::interruptedText, 1.25},
        {"meeting killed when both files held their headers alone", Kind::meeting, Status::recording, 0,
         [](const QString& folder) {
             writeTake(QDir(folder).filePath(QStringLiteral("microphone.m4a")), 0, false);
             writeSystemAudio(QDir(folder).filePath(QStringLiteral("system.caf")), 0, false);
         },
         LibraryStore::lostText, 0},
        {"transcription killed after the length was known", Kind::dictation, Status::transcribing, 7,
         take(0.5, true), LibraryStore::interruptedText, 7},
    };
    // Kept in the order of the cases, because the entries read back are matched to them by
    // position.
    QList<LibraryEntry> entries;
    for (const Case& c : cases) {
        LibraryEntry entry = test::makeEntry(c.kind, c.status);
        entry.duration = c.duration;
        // A meeting lists both files from the start, even where the case makes only one of them.
        // The repair has to take the name of a file that was never made off the list, which is
        // checked below.
        entry.audioFiles = c.kind == Kind::dictation
            ? QStringList{QStringLiteral("dictation.m4a")}
            : QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")};
        const QString folder = QDir(dir()).filePath(uuidText(entry.id));
        // The folder is made here for all cases, including the one whose recorder never got as far
        // as creating its file.
        ASSERT_TRUE(QDir().mkpath(folder));
        c.leave(folder);
        entries.append(entry);
    }
    writeIndex(entries);

    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value());
    const QList<LibraryEntry> onDisk = indexOnDisk();
    ASSERT_EQ(onDisk.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(onDisk[qsizetype(i)].status, Status::failed);
        EXPECT_EQ(onDisk[qsizetype(i)].error, cases[i].error);
        // The expected 0.005 seconds would also match 0 within the usual tolerance of a tenth, so
        // very short lengths are held to a millisecond.
        EXPECT_NEAR(onDisk[qsizetype(i)].duration, cases[i].expectedDuration, cases[i].expectedDuration < 0.1 ? 0.001 : 0.1);
        for (const QString& name : onDisk[qsizetype(i)].audioFiles)
            EXPECT_TRUE(QFileInfo::exists(store.audioFilePath(name, onDisk[qsizetype(i)]).value_or(QString())))
                << name.toStdString() << " is listed but was never made";
        const bool saved = store.hasAudio(onDisk[qsizetype(i)]);
        // Ties the text to the audio in both directions: the interrupted text promises something
        // to retry, and the lost text must not appear while there is still sound.
        EXPECT_EQ(saved, cases[i].error == LibraryStore::interruptedText) << "a retry is offered only for audio that exists";
        // The player reads the same files: it plays exactly what the entry calls saved.
        QStringList files;
        // Only files that exist are handed to the player. An empty list is a valid case too and
        // has to give a composition of zero seconds.
        for (const QString& name : onDisk[qsizetype(i)].audioFiles) {
            if (const auto path = store.audioFilePath(name, onDisk[qsizetype(i)]); path && QFileInfo(*path).isFile())
                files.append(*path);
        }
        const auto composition = platform::makePlaybackComposition(files);
        ASSERT_TRUE(composition) << composition.error().toStdString();
        EXPECT_EQ(composition->seconds() > 0, saved) << "the player plays " << composition->seconds() << " s";
    }
}

// What a killed run leaves is swept at the next start: temporary copies of the index, the
// part files of every transcription (none runs yet), and the speech file of a transcript that
// is complete. A failed transcription keeps its speech file for the retry; folders that no
// entry names are not the library's to touch.
TEST_F(LibraryStoreTest, AStartSweepsWhatInterruptedRunsLeft)
{
    // The two entries get the same files and differ in their state. The second is still
    // transcribing, which the start turns into a failure, and it is that failure which lets its
    // complete speech file survive.
    LibraryEntry done = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("all words"));
    LibraryEntry interrupted = test::makeEntry(Kind::meeting, Status::transcribing, QStringLiteral("some"));
    for (LibraryEntry* entry : {&done, &interrupted})
        entry->audioFiles = {QStringLiteral("microphone.m4a")};
    writeIndex({done, interrupted});
    // Only speech-v1.wav is worth keeping for a retry. The partial copy and the numbered parts
    // belong to a transcription that ended with its run, so they go from both folders.
    const QStringList speechFiles{QStringLiteral("speech-v1.wav"), QStringLiteral("speech-v1.partial.wav"),
                                  QStringLiteral("speech-part-0.wav"), QStringLiteral("speech-part-12.wav"),
                                  QStringLiteral("part-3.m4a")};
    // The folder of an id that the index does not name. It holds a file whose name would be swept
    // from a listed entry, so what protects it is that no entry names it.
    const QString unlisted = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    for (const LibraryEntry& entry : {done, interrupted}) {
        writeAudio(entry, QStringLiteral("microphone.m4a"), 100);
        for (const QString& name : speechFiles)
            writeAudio(entry, name, 100);
    }
    const QString strangerPart = QDir(dir()).filePath(unlisted + QStringLiteral("/speech-part-1.wav"));
    ASSERT_TRUE(test::writeAll(strangerPart, QByteArray(100, 'a')));
    // Has the form of a copy that was being written when a run was killed. The file with the
    // ending .bak starts with the same name but lacks that form, so it must stay.
    const QString temporaryIndex = QDir(dir()).filePath(QStringLiteral("library.json.Ab12Cd.saving"));
    const QString notOurs = QDir(dir()).filePath(QStringLiteral("library.json.bak"));
    ASSERT_TRUE(test::writeAll(temporaryIndex, test::readAll(index())));
    ASSERT_TRUE(test::writeAll(notOurs, QByteArrayLiteral("the user's copy")));

    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value());
    // The copies of the index are gone when the constructor returns, whereas the speech files are
    // cleared a little later and need the wait below.
    EXPECT_FALSE(QFileInfo::exists(temporaryIndex));
    EXPECT_TRUE(QFileInfo::exists(notOurs));
    const auto filesOf = [&](const LibraryEntry& entry) {
        return QDir(store.folderPath(entry.id)).entryList(QDir::Files, QDir::Name);
    };
    EXPECT_TRUE(test::waitUntil([&] {
        return filesOf(done) == QStringList{QStringLiteral("microphone.m4a")}
            && filesOf(interrupted) == QStringList({QStringLiteral("microphone.m4a"), QStringLiteral("speech-v1.wav")});
    })) << filesOf(done).join(' ').toStdString() << " / " << filesOf(interrupted).join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(strangerPart));
}

// The library's lock is the kernel's, held by a live process; a lock file that a crash or a
// power loss left behind names no holder, and the library opens writable and stays private.
TEST_F(LibraryStoreTest, ALeftoverLockFileHoldsNothing)
{
    // Each round leaves another kind of content in the file. The store at the end of the round is
    // destroyed before the next one writes there, so no live holder ever stands in the way.
    const QString lock = QDir(dir()).filePath(QStringLiteral("library.lock"));
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"left empty", QByteArray()},
        {"naming a process that is gone", QByteArrayLiteral("999999999\nkestrelink\nhost\n")},
        {"unreadable", QByteArrayLiteral("\x01\x02 not a lock")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeAll(lock, c.content));
        ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
        // An age of an hour is added to the odd content and the open mode, so neither what the
        // file says nor how old it is may decide whether the library counts as held.
        const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(anHourAgo, QFileDevice::FileModificationTime);
        file.close();

        LibraryStore store(dir());
        EXPECT_FALSE(store.isReadOnly());
        EXPECT_FALSE(store.storageError().has_value());
        EXPECT_TRUE(store.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("x"))));
        EXPECT_EQ(modeOf(lock), 0600);
        // The new holder writes its own process id as the first line, which also shows that the
        // leftover content was replaced.
        EXPECT_TRUE(test::readAll(lock).startsWith(QByteArray(QByteArray::number(QCoreApplication::applicationPid()) + '\n')));
    }
}

// Sound counts from the first sample whose bytes are all on disk, as the player reads it.
TEST_F(LibraryStoreTest, Mpeg4AudioIsFoundByItsFirstWholeSample)
{
    // The parts from which the cases below are put together. A file counts as holding sound only
    // if the index names a sample and all bytes of that sample are there.
    const QByteArray header = fileType + movie();
    const QByteArray twoSamples = fragment({100, 100});
    const QByteArray samples(200, 's');
    // Cutting after 8 bytes leaves the box header alone: it announces 208 bytes, of which none of
    // the data follows.
    QByteArray cutShort = box("mdat", samples);
    cutShort.truncate(8);
    // Here 60 bytes of data are left, while the first sample needs 100, so not even one sample can
    // be played.
    QByteArray firstSampleCut = box("mdat", samples);
    firstSampleCut.truncate(8 + 60);
    // Two samples of 1024 units at 44100 units per second last 2048 / 44100, about 0.046 seconds.
    // An expected length of 0 means the file was understood but has no sound, and -1 that no
    // length could be read at all: the last file names a box of 4 bytes, shorter than its own
    // header.
    const struct {
        const char* name;
        QByteArray content;
        bool holdsAudio;
        double seconds;
    } cases[] = {
        {"file in one piece, samples before the index", fileType + box("mdat", samples) + movie(44100), true, 1.0},
        {"fragment whose data box is empty", header + twoSamples + box("mdat", {}), false, 0},
        {"fragment header without its data", header + twoSamples, false, 0},
        {"fragment data announced but cut off", header + twoSamples + cutShort, false, 0},
        {"fragment whose first sample is cut short", header + twoSamples + firstSampleCut, false, 0},
        {"fragment with data", header + twoSamples + box("mdat", samples), true, 2048.0 / 44100},
        {"fragment data with a 64-bit size", header + twoSamples + boxSized("mdat", samples, true), true, 2048.0 / 44100},
        {"fragment data running to the end of the file", header + twoSamples + boxSized("mdat", samples, false), true,
         2048.0 / 44100},
        {"fragment whose index cannot be read", header + box("moof", QByteArray(60, 'f')) + box("mdat", samples), false, 0},
        {"box with an impossible size", fileType + QByteArray::fromHex("00000004") + QByteArray(200, 'x'), false, -1},
    };
    for (const auto& testCase : cases) {
        const QString path = QDir(xdg.root()).filePath(QString::fromUtf8(testCase.name) + QStringLiteral(".m4a"));
        ASSERT_TRUE(test::writeAll(path, testCase.content));
        EXPECT_EQ(AudioFileContent::holdsAudio(path), testCase.holdsAudio) << testCase.name;
        EXPECT_NEAR(AudioFileContent::recordedSeconds(path).value_or(-1), testCase.seconds, 1e-6) << testCase.name;
    }
}

// "Has audio" is asked at every refresh of the entry detail and kept between them: the answer
// follows the entry's files as a recording grows, a file is replaced or the list changes.
TEST_F(LibraryStoreTest, HasAudioFollowsTheFilesAsTheyChange)
{
    // One store and one entry go through all steps, so an answer remembered from an earlier step
    // would show up as a wrong one later.
    LibraryStore store(dir());
    LibraryEntry entry = test::makeEntry(Kind::meeting, Status::saved);
    entry.audioFiles = {QStringLiteral("microphone.m4a")};
    // The path is given although the file does not exist yet; the name alone decides whether there
    // is one.
    const QString microphone = *store.audioFilePath(QStringLiteral("microphone.m4a"), entry);
    const QByteArray head = fileType + movie() + fragment({300});
    const QByteArray samples(300, 's');
    // Counts the replacements so that each gets a later modification time than the one before. Two
    // writes within the same tick of the file system's clock could otherwise look like one file.
    int touched = 0;
    // Same size, another content: only the modification time tells.
    const auto replace = [&](const QByteArray& content) {
        ASSERT_TRUE(test::writeAll(microphone, content));
        QFile file(microphone);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(++touched), QFileDevice::FileModificationTime));
    };
    // The steps build on each other and must keep their order. A box named free and one named mdat
    // are equally long for the same payload, so the swaps in the middle change neither the size
    // nor the path. The filler in system.caf counts as sound by its size alone.
    const struct {
        const char* name;
        std::function<void()> change;
        bool hasAudio;
    } steps[] = {
        {"the recorder's header alone", [&] { ASSERT_TRUE(test::writeAll(microphone, head)); }, false},
        {"the first fragment arrives", [&] { ASSERT_TRUE(test::writeAll(microphone, head + box("mdat", samples))); }, true},
        {"replaced by a file of the same size without sound", [&] { replace(head + box("free", samples)); }, false},
        {"its sound back at the same size", [&] { replace(head + box("mdat", samples)); }, true},
        {"the list loses the file", [&] { entry.audioFiles = {QStringLiteral("system.caf")}; }, false},
        {"the list's other file gets sound", [&] { writeAudio(entry, QStringLiteral("system.caf"), 1000); }, true},
        {"that file goes", [&] { ASSERT_TRUE(QFile::remove(*store.audioFilePath(QStringLiteral("system.caf"), entry))); }, false},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(store.hasAudio(entry), step.hasAudio) << step.name;
        // The second question may be answered from what was kept after the first one, and both
        // must agree.
        EXPECT_EQ(store.hasAudio(entry), step.hasAudio) << step.name << ", asked again";
    }
}

namespace {

// Every file and folder under `root` with its content and mode.
std::map<QString, std::pair<QByteArray, mode_t>> snapshot(const QString& root)
{
    // The map is ordered by path, so two snapshots can be compared directly and differ when an
    // item was added, removed, rewritten or given another mode. Hidden items are included. Folders
    // have empty content, and times are not recorded, so rewriting the same bytes goes unnoticed.
    std::map<QString, std::pair<QByteArray, mode_t>> items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        items[path] = {it.fileInfo().isFile() ? test::readAll(path) : QByteArray(), modeOf(path)};
    }
    return items;
}

} // namespace

// Opens two stores on one folder within the same process. The second must list what the first
// wrote but change nothing, and each way of changing the library is tried on it before the files
// are compared.
TEST_F(LibraryStoreTest, SecondStoreOnTheFolderIsReadOnlyAndWritesNothing)
{
    // Kept outside the library folder, so the staged file takes no part in the snapshots. It is
    // checked by itself at the end, since a restore would move it.
    const QString staged = QDir(xdg.root()).filePath(QStringLiteral("staged"));
    ASSERT_TRUE(test::writeAll(QDir(staged).filePath(QStringLiteral("microphone.m4a")), QByteArray(100, 'm')));
    {
        LibraryStore first(dir());
        // This entry is still being recorded by the first store. If the second one repaired it as
        // if it were starting alone, a running recording would be marked as failed.
        const LibraryEntry recording = first.createDictationEntry(QStringLiteral("Mail")).value();
        const LibraryEntry kept = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("words"));
        ASSERT_TRUE(first.upsert(kept));
        // Taken when the first store has made its changes and before the second exists, so any
        // difference later comes from the second.
        const auto before = snapshot(dir());
        const QByteArray progressBefore = test::readAll(first.voiceProgress().file());

        LibraryStore second(dir());
        EXPECT_TRUE(second.isReadOnly());
        EXPECT_EQ(second.storageError(), QStringLiteral("The library is open in another Kestrelink window."));
        EXPECT_EQ(test::wholeEntries(second), test::wholeEntries(first)) << "listed as written: the running recording is not repaired";

        EXPECT_FALSE(second.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("x"))));
        second.addTextEntry(QStringLiteral("inserted"), Kind::rewrite);
        EXPECT_FALSE(second.createDictationEntry(std::nullopt).has_value());
        EXPECT_FALSE(second.save().has_value());
        // For an unknown id folder() would have to create something, which the read-only store may
        // not do. The next check asks for a folder that exists, and that needs no write.
        EXPECT_FALSE(second.folder(QUuid::createUuid()).has_value()) << "no new folder";
        EXPECT_EQ(second.folder(recording.id).value_or(QString()), first.folderPath(recording.id))
            << "an existing folder can still be read";
        second.discardUnfinishedDictation(recording.id);
        EXPECT_TRUE(second.trash(kept.id).has_value());
        EXPECT_FALSE(second.restore(test::makeEntry(Kind::meeting, Status::ready), staged).has_value());
        EXPECT_EQ(test::wholeEntries(second), test::wholeEntries(first));

        EXPECT_EQ(snapshot(dir()), before) << "the read-only store wrote nothing";
        EXPECT_EQ(test::readAll(first.voiceProgress().file()), progressBefore);
        EXPECT_FALSE(QFileInfo::exists(trashFiles()));
        EXPECT_TRUE(QFileInfo::exists(QDir(staged).filePath(QStringLiteral("microphone.m4a"))));

        // The refusals concern the second store alone; the first still holds the lock and its
        // saves reach the index.
        LibraryEntry changed = kept;
        changed.title = QStringLiteral("still written");
        EXPECT_TRUE(first.upsert(changed)) << "the store that holds the library goes on";
        EXPECT_EQ(indexOnDisk().first(), changed);
    }
    // Both stores are gone at the end of the block, so the lock is free and the next one may
    // write.
    LibraryStore next(dir());
    EXPECT_FALSE(next.isReadOnly()) << "the lock goes with its store";
    EXPECT_FALSE(next.storageError().has_value());
}

// Repeats the question with a helper process, since stores within one process cannot show what the
// kernel does when a holder dies. The roles are then swapped: this process holds the library and
// the helper finds it taken.
TEST_F(LibraryStoreTest, OnlyOneProcessWritesTheLibrary)
{
    // Starts the helper on the library folder and returns the first line it prints, which says
    // whether it got the lock. Waiting for that line makes sure that the helper has already tried.
    // The checks are EXPECT, because ASSERT cannot be used in a function that returns a value.
    auto startHolder = [this](QProcess& holder) {
        holder.start(QStringLiteral(LIBRARY_HOLDER), {dir()});
        EXPECT_TRUE(holder.waitForStarted(30000));
        EXPECT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
        return holder.readLine().trimmed();
    };

    QProcess other;
    ASSERT_EQ(startHolder(other), "holding");
    {
        LibraryStore mine(dir());
        EXPECT_TRUE(mine.isReadOnly()) << "another process holds the library";
        EXPECT_EQ(mine.storageError(), QStringLiteral("The library is open in another Kestrelink window."));
    }

    // A process that dies leaves its lock file behind; the next store sees that nobody holds it.
    ::kill(pid_t(other.processId()), SIGKILL);
    // SIGKILL gives the helper no chance to clean up. Waiting for its end matters: until the
    // process is gone the kernel still counts it as the holder.
    ASSERT_TRUE(other.waitForFinished(30000));
    ASSERT_TRUE(QFileInfo::exists(QDir(dir()).filePath(QStringLiteral("library.lock"))));
    LibraryStore mine(dir());
    EXPECT_FALSE(mine.isReadOnly());
    EXPECT_TRUE(mine.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("x"))));

    QProcess late;
    EXPECT_EQ(startHolder(late), "read-only") << "this process holds it now";
    // The helper stays until its standard input is closed, so this is what lets it end in an
    // orderly way.
    late.closeWriteChannel();
    EXPECT_TRUE(late.waitForFinished(30000));
}

// Members that this build does not know must pass through a save unchanged, or opening the library
// once would strip what a newer build stored. The test follows them through a save of another
// entry, a change of their own entry and a move to the Trash.
TEST_F(LibraryStoreTest, UnknownMembersSurviveEverySave)
{
    const LibraryEntry newer = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("from a newer build"));
    // One plain value and one nested object, so that it is not enough to carry simple text along.
    const QJsonObject unknown{{QStringLiteral("fieldOfANewerBuild"), QStringLiteral("keep me")},
                              {QStringLiteral("nestedOfANewerBuild"), QJsonObject{{QStringLiteral("a"), QJsonArray{1, 2}}}}};
    QJsonObject newerObject = newer.toJson().value();
    for (auto member = unknown.begin(); member != unknown.end(); ++member)
        newerObject.insert(member.key(), member.value());
    const LibraryEntry plain = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("plain"));
    ASSERT_TRUE(test::writeAll(index(), QJsonDocument(QJsonArray{newerObject, plain.toJson().value()}).toJson()));

    // Reads the raw JSON from disk and picks the entry by comparing ids as QUuid, so the case of
    // the letters does not matter. An id that is missing counts as a failure, because the empty
    // object returned with it could pass for an entry without unknown members.
    auto storedUnknownKeys = [this](const QUuid& id) {
        for (const QJsonValue& value : QJsonDocument::fromJson(test::readAll(index())).array()) {
            if (QUuid::fromString(value.toObject().value(QStringLiteral("id")).toString()) == id)
                return LibraryEntry::unknownKeys(value.toObject());
        }
        ADD_FAILURE() << "not in the index";
        return QJsonObject();
    };

    LibraryStore store(dir());
    const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("new"));
    ASSERT_TRUE(store.upsert(added)) << "the first save of the run";
    EXPECT_EQ(storedUnknownKeys(newer.id), unknown);
    EXPECT_EQ(storedUnknownKeys(plain.id), QJsonObject());
    EXPECT_EQ(storedUnknownKeys(added.id), QJsonObject()) << "an entry of this run has none";

    // The copy comes from the store and carries only a new title. The members have to stay
    // attached to the entry while the rest of it is encoded again.
    LibraryEntry renamed = test::entryOf(store, newer.id).value();
    renamed.title = QStringLiteral("renamed");
    ASSERT_TRUE(store.upsert(renamed));
    EXPECT_EQ(test::entryOf(store, newer.id), renamed);
    EXPECT_EQ(storedUnknownKeys(newer.id), unknown) << "a changed copy handed back keeps them";

    // The entry file in the Trash must be as complete as the index was, since it is all that
    // describes the entry after the move.
    ASSERT_TRUE(store.trash(newer.id).has_value());
    const QString entryFile = QDir(trashFiles()).filePath(newer.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/entry.json"));
    const QJsonObject trashed = QJsonDocument::fromJson(test::readAll(entryFile)).object();
    EXPECT_EQ(LibraryEntry::unknownKeys(trashed), unknown) << "the entry file in the Trash keeps them";
    EXPECT_EQ(LibraryEntry::fromJson(trashed), renamed);
}

// Entries that did not change can be copied from the old file without being encoded again. The
// three forms here show what is copied byte for byte and what is brought into the library's own
// form all the same.
TEST_F(LibraryStoreTest, UnchangedEntriesAreWrittenBackAsTheFileHeldThem)
{
    // Written by another program: an escape this build does not use.
    const LibraryEntry escaped = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("café au lait"));
    // Both spellings mean the same letter to a JSON reader, so only the bytes can tell whether the
    // entry was copied or encoded again.
    const QByteArray escapedText = QJsonDocument(escaped.toJson().value()).toJson(QJsonDocument::Compact)
                                       .replace("caf\xC3\xA9", "caf\\u00e9");
    // Makes sure that the replacement took place; without the escape in the input the later checks
    // would say nothing.
    ASSERT_TRUE(escapedText.contains("caf\\u00e9"));
    // In forms this build does not write: a member set to null and a lower-case id, indented.
    const LibraryEntry nulled = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("meeting"));
    // Both forms are read without trouble, and the entry is the same as without them. Still, the
    // null member is left out and the id is put in upper case when the index is next written.
    QJsonObject nulledObject = nulled.toJson().value();
    nulledObject.insert(QStringLiteral("error"), QJsonValue::Null);
    nulledObject.insert(QStringLiteral("id"), nulled.id.toString(QUuid::WithoutBraces));
    const LibraryEntry indented = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("rewrite"));
    ASSERT_TRUE(test::writeAll(index(), "[" + escapedText + ",\n" + QJsonDocument(nulledObject).toJson(QJsonDocument::Compact)
                                            + ",\n" + QJsonDocument(indented.toJson().value()).toJson(QJsonDocument::Indented) + "]\n"));

    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value());
    // Adding an entry makes the store write the whole index while the three older ones stay as
    // they are.
    const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("added"));
    ASSERT_TRUE(store.upsert(added));
    const QByteArray written = test::readAll(index());
    EXPECT_EQ(indexOnDisk(), test::wholeEntries(store));
    EXPECT_TRUE(written.contains(escapedText)) << "an unchanged entry keeps its bytes";
    EXPECT_FALSE(written.contains("null")) << "a null member is not written back";
    EXPECT_TRUE(written.contains(uuidText(nulled.id).toUtf8())) << "ids are written in upper case";
    EXPECT_FALSE(written.contains('\n')) << "the index is compact";

    // The title has nothing to do with the escape, but the entry is encoded as a whole, so its
    // transcript loses the escape too.
    LibraryEntry renamed = escaped;
    renamed.title = QStringLiteral("renamed");
    ASSERT_TRUE(store.upsert(renamed));
    EXPECT_FALSE(test::readAll(index()).contains("caf\\u00e9")) << "a changed entry is written afresh";
    EXPECT_EQ(indexOnDisk(), test::wholeEntries(store));
}

// Large enough to show whether any entry is lost, doubled or moved when one in the middle is
// replaced and the others are carried over.
TEST_F(LibraryStoreTest, AnIndexOfThousandsOfEntriesIsWrittenWhole)
{
    QList<LibraryEntry> entries;
    // Every seventh text is empty and the others repeat the number up to six times, so the entries
    // have different lengths and none can be found by a fixed step through the file.
    for (int i = 0; i < 2500; ++i)
        entries.append(test::makeEntry(i % 2 ? Kind::rewrite : Kind::dictation, Status::ready, QString::number(i).repeated(i % 7)));
    writeIndex(entries);
    auto store = std::make_unique<LibraryStore>(dir());
    ASSERT_EQ(test::wholeEntries(*store), entries);
    LibraryEntry changed = entries[1234];
    changed.title = QStringLiteral("changed");
    ASSERT_TRUE(store->upsert(changed));
    entries[1234] = changed;
    // Ends the writing store first; the comparison is then made by a new one that knows nothing
    // but the file.
    store.reset();
    EXPECT_EQ(test::wholeEntries(LibraryStore(dir())), entries);
}

} // namespace
} // namespace kestrelink

namespace kestrelink {
namespace {

using test::HeldIndexWrites;

// Adds nothing to the fixture; the name groups the tests of writes that a caller does not wait for
// and of what start-up makes of unlisted folders.
class LibraryStoreWritesTest : public LibraryStoreTest {};

// While one write runs, further commits gather and go out together, so twenty quick commits need
// far fewer writes. Each of them must still be told about its own result, in the order in which
// they were made.
TEST_F(LibraryStoreWritesTest, QuickCommitsShareTheWritesAndTheFileEndsWithTheLastState)
{
    // Declared before the store, so it is destroyed after it: the store's writer may still call
    // the hook while the store shuts down.
    HeldIndexWrites held;
    LibraryStore store(dir(), held.hook());
    LibraryEntry entry = test::makeEntry(Kind::meeting, Status::transcribing);
    // A commit that landed adds its own number and a refused one adds -1 - i, which is negative
    // even for the first commit. A failure can thus not be taken for a success.
    std::vector<int> landed;
    constexpr int kCommits = 20;
    for (int i = 0; i < kCommits; ++i) {
        entry.transcript = QStringLiteral("part %1").arg(i);
        ASSERT_TRUE(test::stageWhole(store, entry));
        store.commitEdits([&landed, i](bool written) { landed.push_back(written ? i : -1 - i); });
        // Waits until the first write is really under way. The other nineteen then find it running
        // and have to queue behind it, which makes the number of writes predictable.
        if (i == 0)
            ASSERT_TRUE(test::waitUntil([&] { return held.started() == 1; }, 30s)) << "the first write runs";
    }
    EXPECT_TRUE(landed.empty()) << "nothing landed while the write is held";
    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return landed.size() == size_t(kCommits); }, 60s));
    std::vector<int> expected(kCommits);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(landed, expected) << "every commit hears, in order, that its change is on disk";
    // Without sharing there would be twenty writes here.
    EXPECT_LE(held.started(), 3) << "at most two writes after the first";
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{entry});
}

// A slow disk must not hold up a person: inserting, discarding and trashing are all done while the
// first index write is stuck. Only afterwards is it released, and the file has to catch up with
// the list.
TEST_F(LibraryStoreWritesTest, APersonsFlowsGoOnWhileTheIndexWriteIsHeld)
{
    HeldIndexWrites held;
    LibraryStore store(dir(), held.hook());
    const LibraryEntry old = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("kept a while"));
    store.addEntry(old);
    ASSERT_TRUE(test::waitUntil([&] { return held.started() == 1; }, 30s));

    store.addTextEntry(QStringLiteral("inserted words"), Kind::rewrite);
    ASSERT_EQ(store.entries().size(), 2) << "listed at once";
    const LibraryEntry inserted = test::wholeEntries(store).first();
    // Prepared without a save of its own and then staged, so the dictation is in the list when it
    // is discarded. The folder may go only once the index does not name it, hence the wait for it
    // after the release.
    const LibraryEntry dictation = store.prepareDictationEntry(std::nullopt).value();
    ASSERT_TRUE(test::stageWhole(store, dictation));
    store.discardUnfinishedDictation(dictation.id);
    bool trashed = false;
    // This form returns at once and reports through the callback. The result concerns the move of
    // the folder and not the index write.
    store.trash(old.id, [&](const std::expected<void, LibraryFailure>& result) {
        EXPECT_TRUE(result.has_value());
        trashed = true;
    });
    // The folder's move does not wait for the index either.
    ASSERT_TRUE(test::waitUntil([&] { return trashed; }, 30s));
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{inserted});
    // No index existed before the store was opened, so its absence shows that no write has got
    // through yet.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(index()).absoluteFilePath())) << "the first write is still held";

    held.release();
    // The entries that were added and removed in the meantime need not appear in any version of
    // the file; what counts is that the last one matches the list.
    EXPECT_TRUE(test::waitUntil([&] { return indexOnDisk() == QList<LibraryEntry>{inserted}; }, 60s));
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(store.folderPath(dictation.id)); }, 30s));
    EXPECT_TRUE(QFileInfo(QDir(trashFiles()).filePath(uuidText(old.id))).isDir());
    EXPECT_FALSE(store.storageError().has_value());
}

// The same obstacle as for the form of trash() that waits, with the error now arriving in the
// callback. The entry has to be in the list and in the index when that happens.
TEST_F(LibraryStoreWritesTest, TrashReportsAFolderThatCannotGoAndKeepsTheEntry)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("text"));
    ASSERT_TRUE(store.upsert(entry));
    ASSERT_TRUE(test::writeAll(QDir(xdg.dataHome()).filePath(QStringLiteral("Trash")), QByteArrayLiteral("in the way")));
    // Two layers: the outer one is empty until the callback has run, and the inner one then holds
    // success or the error.
    std::optional<std::expected<void, LibraryFailure>> outcome;
    store.trash(entry.id, [&](const std::expected<void, LibraryFailure>& result) { outcome = result; });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 30s));
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind, LibraryFailure::Kind::fileSystem);
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{entry});
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{entry});
    EXPECT_TRUE(QFileInfo::exists(QDir(store.folderPath(entry.id)).filePath(QStringLiteral("entry.json"))));
}

// With this form the callback and the index write report separately: the callback says that the
// folder went, and the storage error says that the index did not follow.
TEST_F(LibraryStoreWritesTest, TrashWhoseIndexWriteIsRefusedSaysSoInTheStorageError)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("text"));
    ASSERT_TRUE(store.upsert(entry));
    blockIndex();
    bool done = false;
    store.trash(entry.id, [&](const std::expected<void, LibraryFailure>& result) {
        EXPECT_TRUE(result.has_value()) << "the folder went";
        done = true;
    });
    // The two reports come independently, so the wait asks for both before anything is checked.
    ASSERT_TRUE(test::waitUntil([&] { return done && store.storageError().has_value(); }, 30s));
    EXPECT_TRUE(store.storageError()->startsWith(
        QStringLiteral("The item was moved to Trash, but the library index could not update: ")));
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(trashFiles()).filePath(uuidText(entry.id))).isDir());
}

// A recording killed before its entry was written leaves a folder that no entry lists: a
// dictation's, or a meeting's whose Start had not yet reached the index.
TEST_F(LibraryStoreWritesTest, UnlistedRecordingFoldersAreListedAsInterruptedOrRemoved)
{
    // An entry that was already in the index. It must stay unchanged and end up behind the
    // recordings that the start adds.
    const LibraryEntry listed = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("listed"));
    writeIndex({listed});
    const QDir library(dir());
    // The three things a start may do with a folder that no entry names: list it as a failed
    // recording, remove it because it holds no sound, or leave it because it does not look like
    // something the recorder made.
    enum class Outcome { listed, removed, leftAlone };
    // The members after the outcome matter for folders that get listed; other cases keep the
    // defaults.
    struct Case {
        const char* name;
        std::function<void(const QDir& folder)> leave;
        Outcome outcome;
        Kind kind = Kind::dictation;
        QStringList files;
        QString title;
        // A folder named otherwise than by the store's own spelling of an id.
        std::optional<QString> folderName;
    };
    const auto file = [](const QDir& folder, const char* name) { return folder.filePath(QString::fromUtf8(name)); };
    const QString microphone = QStringLiteral("microphone.m4a");
    const QString system = QStringLiteral("system.caf");
    const QString dictation = QStringLiteral("dictation.m4a");
    // What decides is the exact set of files, then whether one of them holds sound. One foreign
    // file, a link in place of a file, or system audio without its microphone file is enough to
    // leave a folder alone, and so is a name that is not an id in the store's own upper-case form.
    const std::vector<Case> cases{
        {"dictation with a second and a half of audio",
         [&](const QDir& f) { writeTake(file(f, "dictation.m4a"), 1.5, false); }, Outcome::listed, Kind::dictation,
         {dictation}, QStringLiteral("Saved dictation")},
        {"dictation whose file holds its header alone", [&](const QDir& f) { writeTake(file(f, "dictation.m4a"), 0, false); },
         Outcome::removed},
        {"folder made before anything was recorded", [](const QDir& f) { ASSERT_TRUE(QDir().mkpath(f.path())); },
         Outcome::removed},
        {"meeting with both tracks",
         [&](const QDir& f) {
             writeTake(file(f, "microphone.m4a"), 1.5, false);
             writeSystemAudio(file(f, "system.caf"), 2.0, false);
         },
         Outcome::listed, Kind::meeting, {microphone, system}, QStringLiteral("Untitled recording")},
        {"meeting with a microphone track only", [&](const QDir& f) { writeTake(file(f, "microphone.m4a"), 1.5, false); },
         Outcome::listed, Kind::meeting, {microphone}, QStringLiteral("Untitled recording")},
        {"meeting whose system audio is all that holds sound",
         [&](const QDir& f) {
             writeTake(file(f, "microphone.m4a"), 0, false);
             writeSystemAudio(file(f, "system.caf"), 0.5, false);
         },
         Outcome::listed, Kind::meeting, {microphone, system}, QStringLiteral("Untitled recording")},
        {"meeting whose files hold their headers alone",
         [&](const QDir& f) {
             writeTake(file(f, "microphone.m4a"), 0, false);
             writeSystemAudio(file(f, "system.caf"), 0, false);
         },
         Outcome::removed},
        // Not only what a recording makes: someone else's, left alone.
        {"dictation beside a file of the user's",
         [&](const QDir& f) {
             writeTake(file(f, "dictation.m4a"), 1.0, false);
             ASSERT_TRUE(test::writeAll(file(f, "notes.txt"), "mine"));
         },
         Outcome::leftAlone},
        {"meeting beside a file of the user's",
         [&](const QDir& f) {
             writeTake(file(f, "microphone.m4a"), 1.0, false);
             ASSERT_TRUE(test::writeAll(file(f, "notes.txt"), "mine"));
         },
         Outcome::leftAlone},
        {"meeting whose microphone file is a link",
         [&](const QDir& f) {
             const QString elsewhere = QDir(xdg.root()).filePath(QStringLiteral("elsewhere.m4a"));
             writeTake(elsewhere, 1.0, false);
             ASSERT_TRUE(QDir().mkpath(f.path()));
             ASSERT_TRUE(QFile::link(elsewhere, file(f, "microphone.m4a")));
         },
         Outcome::leftAlone},
        {"system audio without a microphone file",
         [&](const QDir& f) {
             ASSERT_TRUE(QDir().mkpath(f.path()));
             writeSystemAudio(file(f, "system.caf"), 1.0, false);
         },
         Outcome::leftAlone},
        {"dictation in a folder named by a lower-case id",
         [&](const QDir& f) { writeTake(file(f, "dictation.m4a"), 1.0, false); }, Outcome::leftAlone, Kind::dictation, {},
         {}, QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"folder of the user's", [](const QDir& f) { ASSERT_TRUE(QDir().mkpath(f.path())); }, Outcome::leftAlone,
         Kind::dictation, {}, {}, QStringLiteral("My recordings")},
    };
    std::vector<QUuid> ids;
    std::vector<QDir> folders;
    std::vector<std::map<QString, std::pair<QByteArray, mode_t>>> before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ids.push_back(QUuid::createUuid());
        // A folder with a name of its own does not use the id made for its case, so looking that
        // id up finds nothing in any event. If such a folder were adopted under another id, the
        // total number of entries would give it away.
        folders.emplace_back(library.filePath(c.folderName.value_or(uuidText(ids.back()))));
        // A failed ASSERT inside the function only leaves that function. The wrapper ends the test
        // here as well, before a half-made folder is examined.
        ASSERT_NO_FATAL_FAILURE(c.leave(folders.back()));
        // Taken after the files are in place and before the store opens, so it shows whether the
        // start touched them.
        before.push_back(snapshot(folders.back().path()));
    }

    {
        LibraryStore store(dir());
        ASSERT_FALSE(store.storageError().has_value());
        // Begins with the entry already in the index and goes up by one for each folder that
        // should be listed.
        qsizetype expected = 1;
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const std::optional<LibraryEntry> adopted = test::entryOf(store, ids[i]);
            EXPECT_EQ(adopted.has_value(), c.outcome == Outcome::listed);
            switch (c.outcome) {
            case Outcome::listed: {
                ++expected;
                ASSERT_TRUE(adopted);
                EXPECT_EQ(adopted->kind, c.kind);
                EXPECT_EQ(adopted->status, Status::failed);
                EXPECT_EQ(adopted->error, LibraryStore::interruptedText);
                EXPECT_EQ(adopted->audioFiles, c.files) << "only the files it holds";
                EXPECT_EQ(adopted->title, c.title);
                // As long as the longest track on disk (a take cut short keeps its whole fragments).
                double longest = 0;
                // Uses the same reader as the store, so the length can be compared exactly below.
                // A listed file that cannot be read gives -1 and never becomes the longest.
                for (const QString& name : c.files)
                    longest = std::max(longest, AudioFileContent::recordedSeconds(folders[i].filePath(name)).value_or(-1));
                // Guards the comparison that follows: if no length could be read, both sides might
                // be zero and still agree. The shortest listed case holds half a second.
                EXPECT_GT(longest, 0.4);
                EXPECT_DOUBLE_EQ(adopted->duration, longest);
                EXPECT_NEAR(adopted->date, ReferenceDate::now(), 600.0);
                EXPECT_TRUE(store.hasAudio(*adopted)) << "its audio can be transcribed again";
                // Goes one step further than the entry itself and asks for the menu a person would
                // see, which must offer the retry and not have it greyed out.
                const EntryRowMenu menu = entryRowMenu(*adopted, store.hasAudio(*adopted), MeetingActivity{.available = true});
                EXPECT_EQ(menu.transcribeTitle, QStringLiteral("Retry transcription"));
                EXPECT_TRUE(menu.transcribeEnabled);
                EXPECT_EQ(snapshot(folders[i].path()), before[i]) << "its files stay as they were";
                break;
            }
            case Outcome::removed:
                EXPECT_FALSE(QFileInfo::exists(folders[i].path()));
                break;
            case Outcome::leftAlone:
                EXPECT_TRUE(QFileInfo(folders[i].path()).isDir());
                EXPECT_EQ(snapshot(folders[i].path()), before[i]);
                break;
            }
        }
        EXPECT_EQ(store.entries().size(), expected);
        // New entries come first, so the older one is found at the end of the list.
        EXPECT_EQ(test::wholeEntries(store).last(), listed);
        EXPECT_EQ(indexOnDisk(), test::wholeEntries(store));
    }

    // Listed now: the next start changes nothing.
    const QByteArray written = test::readAll(index());
    LibraryStore again(dir());
    // The one entry from before and the four folders that were listed. The unchanged bytes checked
    // next show that this start had nothing to adopt or repair.
    EXPECT_EQ(again.entries().size(), 5);
    EXPECT_EQ(test::readAll(index()), written);
}

// A library without an index normally writes none at its start. Here a recording is waiting in its
// folder, so it has to be listed and saved straight away.
TEST_F(LibraryStoreWritesTest, AFirstStartListsAnInterruptedDictation)
{
    const QUuid spoken = QUuid::createUuid();
    writeTake(QDir(QDir(dir()).filePath(uuidText(spoken))).filePath(QStringLiteral("dictation.m4a")), 1.0, false);
    LibraryStore store(dir());
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries().first().id, spoken);
    EXPECT_EQ(indexOnDisk(), test::wholeEntries(store));
}

// Only a summary of each entry stays in memory: the whole entry is read from the index file
// the store last read or wrote, which every write replaces by a rename.
TEST_F(LibraryStoreWritesTest, EntriesAreReadWholeFromWhicheverIndexHoldsThem)
{
    // Each entry gets its own words, notes and question, and the words are repeated fifty times.
    // Reading from the wrong place in the file would then give either broken text or another
    // entry's content.
    QList<LibraryEntry> entries;
    for (int i = 0; i < 6; ++i) {
        LibraryEntry entry = test::makeEntry(i % 2 ? Kind::meeting : Kind::dictation, Status::ready,
                                             QStringLiteral("[00:00]\nwords of entry %1").arg(i).repeated(50));
        entry.notes = QStringLiteral("notes %1").arg(i);
        entry.chatMessages = QList<MeetingChatMessage>{{QUuid::createUuid(), MeetingChatMessage::Role::user,
                                                        QStringLiteral("question %1").arg(i), 1.5,
                                                        MeetingChatMessage::State::complete, std::nullopt, std::nullopt}};
        entries.append(entry);
    }
    writeIndex(entries);
    HeldIndexWrites held;
    LibraryStore store(dir(), held.hook());
    // The list holds only summaries, which say whether there are words and notes without
    // containing them.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        EXPECT_FALSE(store.entries()[i].transcriptTitle.has_value()) << "titled entries need no words of their own";
        EXPECT_TRUE(store.entries()[i].hasTranscriptWords);
        EXPECT_TRUE(store.entries()[i].hasNotes);
    }

    // One change written while another waits behind it, then a third once both landed.
    entries[1].title = QStringLiteral("first change");
    ASSERT_TRUE(test::stageWhole(store, entries[1]));
    store.commitEdits();
    // The first change is now being written, so the second one below has to wait behind it. At
    // that point the changes exist in memory and the other entries only in the old file.
    ASSERT_TRUE(test::waitUntil([&] { return held.started() == 1; }, 30s));
    entries[4].notes = QStringLiteral("second change");
    ASSERT_TRUE(test::stageWhole(store, entries[4]));
    store.commitEdits();
    EXPECT_EQ(test::wholeEntries(store), entries) << "changed entries are read while their writes wait";
    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return indexOnDisk() == entries; }, 60s));
    // The wait above looked at the disk alone. This lets the store hear that its write has landed,
    // after which it has to read from the new file and its new positions.
    QCoreApplication::processEvents();
    EXPECT_EQ(test::wholeEntries(store), entries) << "read from the index that the last write left";
    // Now an entry at the front becomes a different length, which moves everything behind it in
    // the file.
    entries[0].transcript = QStringLiteral("third change");
    ASSERT_TRUE(store.upsert(entries[0]));
    EXPECT_EQ(test::wholeEntries(store), entries);
    EXPECT_EQ(indexOnDisk(), entries);
    // The first store is still open, so this one is read-only; it can list and read entries all
    // the same.
    EXPECT_EQ(test::wholeEntries(LibraryStore(dir())), entries) << "another run reads the same";
}

// The store knows its entries only as summaries and needs the file for the rest. If the file fails
// it, a later save could not carry the other entries over, so all writing has to stop.
TEST_F(LibraryStoreTest, AnEntryThatCannotBeReadStopsEveryWrite)
{
    const LibraryEntry first = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("first"));
    const LibraryEntry second = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("second"));
    writeIndex({first, second});
    LibraryStore store(dir());
    ASSERT_EQ(store.entries().size(), 2);
    // Another program cuts the file the store reads from short, in place.
    QFile cut(index());
    // Opened for reading and writing, so the existing file is shortened and not replaced by a new
    // one. A replacement by rename could leave a reader with the old, complete file.
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(10));
    cut.close();

    // The read fails at once and gives no entry, while the storage error follows later and is
    // waited for.
    EXPECT_FALSE(test::entryOf(store, second.id).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }, 30s));
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Saving waits for library.json in your library folder")));
    EXPECT_FALSE(store.storageError()->contains(QStringLiteral("offset"))) << "the details are the log's";
    EXPECT_FALSE(store.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("new"))));
    // The ten bytes left over are worth keeping: the upsert just before was refused without
    // touching them.
    EXPECT_EQ(test::readAll(index()).size(), 10) << "nothing is written over what could not be read";
}

} // namespace
} // namespace kestrelink

