// Another program changes "library.json" while the store runs (an in-place rewrite, a file half
// written, a deletion, an id copied by hand), and the store's next step meets it: the store
// reads the current file, answers from it, stays writable, and the file ends holding the
// entries of the model, with this run's changes on top.
#include "core/common/UuidText.h"
#include "core/library/DebouncedCommitter.h"
#include "core/library/EntryListModel.h"
#include "core/library/EntryTitleDraft.h"
#include "core/library/LibraryIndexFile.h"
#include "core/library/LibraryEntryWatch.h"
#include "core/library/LibraryIndexWatcher.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/AacFileWriter.h"
#include "tests/library/HeldIndexWrites.h"
#include "tests/library/IndexReads.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <vector>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A finished recording of a tone, as the recorder leaves it.
void writeTone(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    platform::AacFileWriter writer;
    const auto opened = writer.open(path, {});
    ASSERT_TRUE(opened) << opened.error().toStdString();
    std::vector<float> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100.0));
    ASSERT_TRUE(writer.write(tone.data(), tone.size()));
    ASSERT_TRUE(writer.finish());
}

QList<QUuid> idsOf(const QList<LibraryEntrySummary>& entries)
{
    QList<QUuid> ids;
    for (const LibraryEntrySummary& entry : entries)
        ids.append(entry.id);
    return ids;
}

QList<QUuid> idsOf(const QList<LibraryEntry>& entries)
{
    QList<QUuid> ids;
    for (const LibraryEntry& entry : entries)
        ids.append(entry.id);
    return ids;
}

class OutsideChangeTest : public test::XdgTest {
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        qputenv("HOME", xdg.root().toLocal8Bit());
    }
    void TearDown() override
    {
        LibraryIndexFileWriter::setRangeCopy({});
        LibraryIndexFileWriter::setBeforeReplace({});
        qputenv("HOME", m_home);
    }

    QString dir() const { return LibraryStore::defaultDirectory(); }
    QString index() const { return QDir(dir()).filePath(QStringLiteral("library.json")); }
    QString trashed(const QUuid& id) const
    {
        return QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files/") + uuidText(id));
    }

    QList<LibraryEntry> indexOnDisk() const { return test::entriesInIndex(index()); }
    QJsonObject storedObject(const QUuid& id) const { return test::storedObjectIn(index(), id); }

    static QList<LibraryEntry> numbered() { return test::numberedEntries(); }

    // The file as another program leaves it: `edit` changes its entries as JSON, and the file
    // is rewritten in place (the same inode), pretty-printed, so that every entry moves.
    void rewriteInPlace(const std::function<void(QJsonArray&)>& edit, qsizetype keepBytes = -1)
    {
        QByteArray text = editedIndex(edit);
        if (keepBytes >= 0)
            text.truncate(keepBytes);
        const ino_t before = inodeOf(index());
        QFile file(index());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        ASSERT_EQ(inodeOf(index()), before) << "the same file";
    }
    // The same, as a program that writes a new file and renames it over the index.
    void replaceByRename(const std::function<void(QJsonArray&)>& edit)
    {
        const QString fresh = index() + QStringLiteral(".synced");
        ASSERT_TRUE(test::writeAll(fresh, editedIndex(edit)));
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(index()).constData()), 0);
    }
    QByteArray editedIndex(const std::function<void(QJsonArray&)>& edit) const
    {
        QJsonArray array = QJsonDocument::fromJson(test::readAll(index())).array();
        edit(array);
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }

    // The person's usual change: a title typed into entry 7, entry 20 taken out.
    void personsEdit(QList<LibraryEntry>& model)
    {
        const QUuid retitled = model[7].id;
        const QUuid removed = model[20].id;
        rewriteInPlace([&](QJsonArray& array) { editJson(array, retitled, removed); });
        model[7].title = QStringLiteral("changed by the person");
        model.removeAt(20);
    }
    static void editJson(QJsonArray& array, const QUuid& retitled, const QUuid& removed,
                         const QString& title = QStringLiteral("changed by the person"))
    {
        for (qsizetype i = array.size() - 1; i >= 0; --i) {
            QJsonObject object = array[i].toObject();
            const QUuid id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
            if (id == removed) {
                array.removeAt(i);
            } else if (id == retitled) {
                object.insert(QStringLiteral("title"), title);
                array[i] = object;
            }
        }
    }

    // Commits the staged edits and waits until the write's answer is in; whether it landed.
    static bool commit(LibraryStore& store)
    {
        bool landed = false;
        bool written = false;
        store.commitEdits([&](bool ok) {
            landed = true;
            written = ok;
        });
        EXPECT_TRUE(test::waitUntil([&] { return landed; }, 60s));
        return written;
    }

    // Runs a row's step; whether it stopped on a fatal failure, so that the rows after it still run.
    static bool stoppedEarly(const std::function<void()>& step)
    {
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        const int partsBefore = result.total_part_count();
        step();
        for (int part = partsBefore; part < result.total_part_count(); ++part) {
            if (result.GetTestPartResult(part).fatally_failed())
                return true;
        }
        return false;
    }

    // A commit whose answer is looked at later: one made while the file cannot be read waits
    // for it to read again.
    struct Commit {
        bool landed = false;
        bool written = false;
    };
    static std::shared_ptr<Commit> startCommit(LibraryStore& store)
    {
        auto commit = std::make_shared<Commit>();
        store.commitEdits([commit](bool written) {
            commit->landed = true;
            commit->written = written;
        });
        return commit;
    }

    QByteArray m_home;
};

// Two reads in one turn, a search, Move to Trash, a discard, a change of an entry with members
// this build does not know, a waiting save after a commit that landed, a new entry not written
// yet, a half-written file, a change inside the writer's copy, a deletion and a re-read right
// before the rename, an id listed twice: each row ends with the model's entries everywhere.
TEST_F(OutsideChangeTest, TheStoreReadsTheCurrentFileAnswersFromItAndKeepsWriting)
{
    struct Rig {
        std::unique_ptr<LibraryStore> store;
        QList<LibraryEntry> model;
    };
    struct Row {
        const char* name;
        std::function<void(Rig&)> step;
    };
    const QString unknownMember = QStringLiteral("laterFeature");

    const QList<Row> rows{
        {"two reads of one entry in one turn",
         [&](Rig& rig) {
             personsEdit(rig.model);
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[12].id), rig.model[12]);
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[12].id), rig.model[12]);
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[7].id), rig.model[7]) << "the person's title";
         }},
        {"reads of two entries in one turn",
         [&](Rig& rig) {
             personsEdit(rig.model);
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[12].id), rig.model[12]);
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[25].id), rig.model[25]);
         }},
        {"a search",
         [&](Rig& rig) {
             personsEdit(rig.model);
             EntryListModel list(*rig.store);
             const QUuid wanted = rig.model[15].id;
             ASSERT_EQ(rig.model[15].kind, Kind::meeting) << "listed in the first section";
             list.setSearch(QStringLiteral("token15x"));
             EXPECT_TRUE(test::waitUntil(
                 [&] { return list.listed().size() == 1 && list.listed().first()->entry.id == wanted; }, 60s))
                 << "found in the file as it is now";
         }},
        {"Move to Trash",
         [&](Rig& rig) {
             personsEdit(rig.model);
             const LibraryEntry gone = rig.model.takeAt(12);
             ASSERT_TRUE(rig.store->folder(gone.id).has_value());
             bool done = false;
             rig.store->trash(gone.id, [&](const std::expected<void, LibraryFailure>& result) {
                 EXPECT_TRUE(result.has_value()) << result.error().message.toStdString();
                 done = true;
             });
             ASSERT_TRUE(test::waitUntil([&] { return done; }, 60s));
             const auto inTrash = LibraryEntry::fromJson(
                 QJsonDocument::fromJson(test::readAll(QDir(trashed(gone.id)).filePath(QStringLiteral("entry.json")))).object());
             EXPECT_EQ(inTrash, gone) << "the Trash holds the whole entry";
         }},
        {"discarding an unfinished dictation",
         [&](Rig& rig) {
             auto prepared = rig.store->prepareDictationEntry(QStringLiteral("Mail"));
             ASSERT_TRUE(prepared.has_value());
             writeTone(QDir(rig.store->folderPath(prepared->id)).filePath(QStringLiteral("dictation.m4a")));
             ASSERT_TRUE(test::stageWhole(*rig.store, *prepared));
             ASSERT_TRUE(commit(*rig.store));
             personsEdit(rig.model);
             rig.store->discardUnfinishedDictation(prepared->id);
             ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(trashed(prepared->id)); }, 60s));
             const auto inTrash = LibraryEntry::fromJson(
                 QJsonDocument::fromJson(test::readAll(QDir(trashed(prepared->id)).filePath(QStringLiteral("entry.json"))))
                     .object());
             EXPECT_EQ(inTrash, *prepared) << "the Trash holds the whole entry";
         }},
        {"a change of an entry with members this build does not know",
         [&](Rig& rig) {
             personsEdit(rig.model);
             rig.model[5].notes = QStringLiteral("typed by the program");
             ASSERT_TRUE(test::stageWhole(*rig.store, rig.model[5]));
             EXPECT_TRUE(commit(*rig.store));
         }},
        {"a waiting save right after a commit that landed",
         [&](Rig& rig) {
             const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("added"));
             LibraryEntry retitled = rig.model[12];
             retitled.title = QStringLiteral("typed by the program");
             // At hand, as an entry being typed into is: the edit needs no read first.
             ASSERT_EQ(test::entryOf(*rig.store, retitled.id), rig.model[12]);
             ASSERT_TRUE(test::stageWhole(*rig.store, added));
             ASSERT_TRUE(test::stageWhole(*rig.store, retitled));
             rig.store->commitEdits();
             // Landed on disk; its answer waits in the event loop.
             const QDeadlineTimer deadline(60s);
             while (!indexOnDisk().contains(added) && !deadline.hasExpired())
                 QThread::msleep(5);
             ASSERT_TRUE(indexOnDisk().contains(added));
             // A backup from before both goes back, in place, with the person's own title.
             rewriteInPlace([&](QJsonArray& array) {
                 array.removeAt(0);
                 QJsonObject object = array[12].toObject();
                 ASSERT_EQ(QUuid::fromString(object.value(QStringLiteral("id")).toString()), retitled.id);
                 object.insert(QStringLiteral("title"), QStringLiteral("the person's title"));
                 array[12] = object;
             });
             rig.model[12].title = QStringLiteral("the person's title");
             const LibraryEntry saved = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("saved"));
             EXPECT_TRUE(rig.store->upsert(saved));
             rig.model.prepend(saved);
         }},
        {"a new entry not written yet",
         [&](Rig& rig) {
             LibraryEntry added = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("not written yet"));
             added.title = QStringLiteral("the new one");
             added.audioFiles = {QStringLiteral("dictation.m4a")};
             ASSERT_TRUE(test::stageWhole(*rig.store, added));
             personsEdit(rig.model);
             rig.model.prepend(added);
             // A read of a moved entry has the file read again at the end of the turn.
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[12].id), rig.model[12]);
             QCoreApplication::processEvents();
             ASSERT_EQ(rig.store->entries().first().id, added.id);
             EXPECT_EQ(rig.store->entries().first().title, added.title);
             EXPECT_EQ(rig.store->entries().first().audioFiles, added.audioFiles);
             EXPECT_EQ(test::entryOf(*rig.store, added.id), added);
         }},
        {"a half-written file finished later",
         [&](Rig& rig) {
             LibraryEntry first = rig.model[3];
             first.notes = QStringLiteral("typed while the file was half written");
             ASSERT_TRUE(test::stageWhole(*rig.store, first));
             const QByteArray before = test::readAll(index());
             rewriteInPlace([](QJsonArray&) {}, before.size() / 2);
             const QByteArray half = test::readAll(index());
             const auto waiting = startCommit(*rig.store);
             ASSERT_TRUE(test::waitUntil([&] { return rig.store->storageError().has_value(); }, 60s));
             EXPECT_TRUE(rig.store->storageError()->contains(QStringLiteral("library.json in your library folder")));
             EXPECT_FALSE(waiting->landed) << "the commit waits for the file, nothing is written over it";
             EXPECT_TRUE(rig.store->hasUnwrittenChanges());
             EXPECT_EQ(test::readAll(index()), half);
             LibraryEntry typed = first;
             typed.title = QStringLiteral("typed while the file was half written");
             EXPECT_TRUE(test::stageWhole(*rig.store, typed)) << "what is typed meanwhile is kept";
             EXPECT_EQ(test::entryOf(*rig.store, first.id), typed);
             // The slow writer finishes: the whole file, in place.
             ASSERT_TRUE(test::writeAll(index(), before));
             personsEdit(rig.model);
             rig.model[3] = typed;
             LibraryEntry second = rig.model[4];
             second.notes = QStringLiteral("typed once it was whole");
             ASSERT_TRUE(test::stageWhole(*rig.store, second));
             rig.model[4] = second;
             EXPECT_TRUE(test::waitUntil([&] { return !rig.store->storageError().has_value(); }, 60s))
                 << "the finished file is noticed and read";
             ASSERT_TRUE(test::waitUntil([&] { return waiting->landed; }, 60s));
             EXPECT_TRUE(waiting->written) << "written once the file read";
             EXPECT_TRUE(commit(*rig.store));
         }},
        {"a change inside the writer's copy",
         [&](Rig& rig) {
             std::atomic<bool> changed = false;
             QList<LibraryEntry> model = rig.model;
             const QUuid retitled = model[7].id;
             const QUuid removed = model[20].id;
             LibraryIndexFileWriter::setRangeCopy([&](int source, loff_t* offset, int target, size_t length) -> ssize_t {
                 if (!changed.exchange(true))
                     rewriteInPlace([&](QJsonArray& array) { editJson(array, retitled, removed); });
                 return ::copy_file_range(source, offset, target, nullptr, length, 0);
             });
             rig.model[7].title = QStringLiteral("changed by the person");
             rig.model.removeAt(20);
             rig.model[3].notes = QStringLiteral("written while the file changed");
             ASSERT_TRUE(test::stageWhole(*rig.store, rig.model[3]));
             EXPECT_TRUE(commit(*rig.store)) << "a change to read, not a write that failed";
             EXPECT_TRUE(changed);
             EXPECT_EQ(indexOnDisk(), rig.model);
         }},
        {"a deletion right before the rename",
         [&](Rig& rig) {
             QByteArray backup;
             std::atomic<bool> deleted = false;
             LibraryIndexFileWriter::setBeforeReplace([&] {
                 if (deleted.exchange(true))
                     return;
                 backup = test::readAll(index());
                 QFile::remove(index());
             });
             LibraryEntry first = rig.model[3];
             first.notes = QStringLiteral("typed as the file went");
             ASSERT_TRUE(test::stageWhole(*rig.store, first));
             const auto waiting = startCommit(*rig.store);
             ASSERT_TRUE(test::waitUntil([&] { return rig.store->storageError().has_value(); }, 60s));
             EXPECT_TRUE(deleted);
             EXPECT_FALSE(waiting->landed) << "the commit waits for the file";
             EXPECT_FALSE(QFileInfo::exists(index())) << "a file taken away is not put back by the program";
             // The person puts it back.
             ASSERT_TRUE(test::writeAll(index(), backup));
             LibraryEntry second = rig.model[4];
             second.notes = QStringLiteral("typed once it was back");
             ASSERT_TRUE(test::stageWhole(*rig.store, second));
             rig.model[3] = first;
             rig.model[4] = second;
             EXPECT_TRUE(commit(*rig.store));
         }},
        {"a change read again right before the rename",
         [&](Rig& rig) {
             std::mutex mutex;
             std::condition_variable readAgain;
             bool reread = false;
             std::atomic<bool> changed = false;
             QList<LibraryEntry> model = rig.model;
             const QMetaObject::Connection connection =
                 QObject::connect(rig.store.get(), &LibraryStore::entriesChanged, [&] {
                     std::lock_guard lock(mutex);
                     reread = true;
                     readAgain.notify_all();
                 });
             LibraryIndexFileWriter::setBeforeReplace([&] {
                 if (changed.exchange(true))
                     return;
                 rewriteInPlace([&](QJsonArray& array) { editJson(array, model[7].id, model[20].id); });
                 // The store reads it again meanwhile: an entry read from where it was.
                 QMetaObject::invokeMethod(rig.store.get(), [&rig, id = model[12].id] { test::entryOf(*rig.store, id); },
                                           Qt::QueuedConnection);
                 std::unique_lock lock(mutex);
                 readAgain.wait_for(lock, 30s, [&] { return reread; });
             });
             rig.model[7].title = QStringLiteral("changed by the person");
             rig.model.removeAt(20);
             rig.model[3].notes = QStringLiteral("written while the file was read again");
             ASSERT_TRUE(test::stageWhole(*rig.store, rig.model[3]));
             {
                 std::lock_guard lock(mutex);
                 reread = false;
             }
             EXPECT_TRUE(commit(*rig.store));
             EXPECT_TRUE(changed);
             EXPECT_EQ(indexOnDisk(), rig.model) << "the write laid out before the file was read again never lands";
             QObject::disconnect(connection);
         }},
        {"an id listed twice",
         [&](Rig& rig) {
             QJsonObject copy;
             rewriteInPlace([&](QJsonArray& array) {
                 copy = array[12].toObject();
                 copy.insert(QStringLiteral("title"), QStringLiteral("a copy made by hand"));
                 array.append(copy);
             });
             rig.model[3].notes = QStringLiteral("written after the copy");
             ASSERT_TRUE(test::stageWhole(*rig.store, rig.model[3]));
             EXPECT_TRUE(commit(*rig.store));
             const QJsonArray kept =
                 QJsonDocument::fromJson(test::readAll(QDir(dir()).filePath(QStringLiteral("library.duplicates.json")))).array();
             EXPECT_EQ(kept, QJsonArray{copy}) << "the other entry is kept beside the index";
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LibraryIndexFileWriter::setRangeCopy({});
        LibraryIndexFileWriter::setBeforeReplace({});
        QDir(dir()).removeRecursively();
        QDir(xdg.dataHome() + QStringLiteral("/Trash")).removeRecursively();
        Rig rig;
        rig.model = numbered();
        // Entry 5 holds a member a newer build wrote.
        QJsonArray array;
        for (const LibraryEntry& entry : std::as_const(rig.model))
            array.append(entry.toJson().value());
        QJsonObject withUnknown = array[5].toObject();
        withUnknown.insert(unknownMember, QJsonObject{{QStringLiteral("kept"), true}});
        array[5] = withUnknown;
        ASSERT_TRUE(test::writeAll(index(), QJsonDocument(array).toJson(QJsonDocument::Compact)));
        rig.store = std::make_unique<LibraryStore>(dir());
        // The file the store reads from is its own from here on.
        rig.model[0].title = QStringLiteral("saved by the program");
        ASSERT_TRUE(rig.store->upsert(rig.model[0]));

        if (stoppedEarly([&] { row.step(rig); }))
            continue;
        LibraryIndexFileWriter::setRangeCopy({});
        LibraryIndexFileWriter::setBeforeReplace({});
        QCoreApplication::processEvents();

        // Reads the current file, answers right, stays writable, and the file holds the model.
        EXPECT_FALSE(rig.store->storageError().has_value()) << rig.store->storageErrorText().toStdString();
        EXPECT_EQ(idsOf(rig.store->entries()), idsOf(rig.model));
        EXPECT_EQ(test::wholeEntries(*rig.store), rig.model);
        EXPECT_TRUE(commit(*rig.store));
        EXPECT_FALSE(rig.store->hasUnwrittenChanges());
        EXPECT_EQ(indexOnDisk(), rig.model);
        const LibraryEntry later = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("a later change"));
        EXPECT_TRUE(rig.store->upsert(later));
        rig.model.prepend(later);
        EXPECT_EQ(indexOnDisk(), rig.model);
        EXPECT_EQ(storedObject(QUuid::fromString(withUnknown.value(QStringLiteral("id")).toString())).value(unknownMember),
                  withUnknown.value(unknownMember))
            << "the newer build's member is kept";
        rig.store.reset();
        LibraryStore next(dir());
        EXPECT_FALSE(next.storageError().has_value());
        EXPECT_EQ(test::wholeEntries(next), rig.model) << "the next start reads the same";
    }
}

// Both sides change the library in a random order. The program changes members as its flows do
// (a title typed, notes typed, a transcript with its plan, a status, a chat message), moves
// entries to the Trash, reads and searches, at once after another program's change or a moment
// later; the other program retitles, removes and adds entries, in place or renamed over, at
// times as a slow writer that leaves the file half written while the program acts. Whatever
// the program changed once the other program's change was on disk goes on top of it, member
// by member; after every step the store, its entries, a search and the file settle on the
// model, and the next start reads the same.
TEST_F(OutsideChangeTest, ARandomRunOfChangesFromBothSidesEndsWithTheModelEverywhere)
{
    const QString unknownMember = QStringLiteral("laterFeature");
    for (const quint32 seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE(seed);
        QDir(dir()).removeRecursively();
        QDir(xdg.dataHome() + QStringLiteral("/Trash")).removeRecursively();
        QRandomGenerator random(seed);
        QList<LibraryEntry> model = numbered();
        QJsonArray array;
        for (const LibraryEntry& entry : std::as_const(model))
            array.append(entry.toJson().value());
        QJsonObject withUnknown = array[5].toObject();
        withUnknown.insert(unknownMember, QJsonObject{{QStringLiteral("kept"), true}});
        array[5] = withUnknown;
        const QUuid unknownId = model[5].id;
        ASSERT_TRUE(test::writeAll(index(), QJsonDocument(array).toJson(QJsonDocument::Compact)));
        LibraryStore store(dir());
        EntryTitleDraft draft(store);
        DebouncedCommitter notesTyped(store);
        int change = 0;

        const auto at = [&](const QUuid& id) -> LibraryEntry* {
            const auto found = std::find_if(model.begin(), model.end(), [&](const LibraryEntry& e) { return e.id == id; });
            return found == model.end() ? nullptr : &*found;
        };
        // Any entry but the one with the newer build's member, which stays to be checked.
        const auto pick = [&]() -> QUuid {
            QUuid id;
            do
                id = model[random.bounded(model.size())].id;
            while (id == unknownId);
            return id;
        };
        // One change of the program's, through the edit its flow makes; the model follows it
        // only where the store still lists the entry.
        const auto programChange = [&] {
            const QUuid id = pick();
            const QString text = QStringLiteral("%1").arg(++change);
            EntryEdit edit;
            std::function<void(LibraryEntry&)> onModel;
            switch (random.bounded(5)) {
            case 0: // a title typed
                ASSERT_EQ(draft.edit(id, QStringLiteral("typed title ") + text), EntryTitleDraft::Outcome::kept);
                draft.end();
                if (LibraryEntry* entry = at(id))
                    entry->title = QStringLiteral("typed title ") + text;
                return;
            case 1: // notes typed
                ASSERT_TRUE(notesTyped.edit(id, EntryEdit::notes(QStringLiteral("typed notes ") + text)));
                notesTyped.flush();
                if (LibraryEntry* entry = at(id))
                    entry->notes = QStringLiteral("typed notes ") + text;
                return;
            case 2: { // a transcription's part
                MeetingTranscriptionPlan plan;
                plan.parts = {MeetingTranscriptionPlan::Part{0, 45, QStringLiteral("transcribed ") + text}};
                onModel = [plan, text](LibraryEntry& entry) {
                    entry.transcriptionPlan = plan;
                    entry.transcript = QStringLiteral("[00:00] transcribed ") + text;
                    entry.completedChunks = 1;
                };
                edit = EntryEdit(QStringLiteral("transcript"), onModel, true);
                break;
            }
            case 3: // a status
                edit = EntryEdit::status(Status::failed, QStringLiteral("failed ") + text);
                onModel = edit.apply;
                break;
            case 4: { // a chat answer
                MeetingChatMessage message;
                message.id = QUuid::createUuid();
                message.role = MeetingChatMessage::Role::assistant;
                message.text = QStringLiteral("answer ") + text;
                message.state = MeetingChatMessage::State::complete;
                edit = EntryEdit::chatMessage(message);
                onModel = edit.apply;
                break;
            }
            }
            ASSERT_TRUE(store.stageEdit(id, edit));
            store.commitEdits();
            if (LibraryEntry* entry = at(id))
                onModel(*entry);
        };
        // The other program's change of the file as it is on disk now: a title typed, at times
        // an entry taken out or one added. `between` runs while a slow writer has written half.
        const auto outsideChange = [&](const std::function<void()>& between = {}) {
            const QUuid retitled = pick();
            const QString title = QStringLiteral("typed outside %1").arg(++change);
            const QUuid removed = random.bounded(4) == 0 ? pick() : QUuid();
            std::optional<LibraryEntry> added;
            if (random.bounded(4) == 0)
                added = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("added outside %1").arg(change));
            const QByteArray text = editedIndex([&](QJsonArray& json) {
                editJson(json, retitled, removed == retitled ? QUuid() : removed, title);
                if (added)
                    json.append(added->toJson().value());
            });
            // Its change, then what the program does from here on, goes on top.
            if (LibraryEntry* entry = at(retitled))
                entry->title = title;
            if (removed != retitled)
                model.removeIf([&](const LibraryEntry& entry) { return entry.id == removed; });
            if (added)
                model.append(*added);
            if (between) {
                QFile file(index());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(file.write(text.left(text.size() / 2)), text.size() / 2);
                ASSERT_TRUE(file.flush());
                test::spinEventLoop(std::chrono::milliseconds(random.bounded(2 * LibraryIndexWatcher::settle)));
                between();
                ASSERT_EQ(file.write(text.mid(text.size() / 2)), text.size() - text.size() / 2);
            } else if (random.bounded(2) == 0) {
                rewriteInPlace([&](QJsonArray& json) { json = QJsonDocument::fromJson(text).array(); });
            } else {
                replaceByRename([&](QJsonArray& json) { json = QJsonDocument::fromJson(text).array(); });
            }
        };
        // What the store shows settles on the model: the list, its entries read whole, the file.
        const auto settled = [&] {
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    if (store.hasUnwrittenChanges() || store.waitsForIndex() || idsOf(store.entries()) != idsOf(model))
                        return false;
                    for (const LibraryEntry& entry : std::as_const(model)) {
                        if (store.summary(entry.id)->title != entry.title)
                            return false;
                    }
                    return true;
                },
                60s))
                << "the store never settled on the model";
            ASSERT_FALSE(store.storageError().has_value()) << store.storageErrorText().toStdString();
            const LibraryEntry& somewhere = model[random.bounded(model.size())];
            ASSERT_EQ(test::entryOf(store, somewhere.id), somewhere);
            ASSERT_EQ(indexOnDisk(), model);
        };

        for (int step = 0; step < 60; ++step) {
            const int what = int(random.bounded(8));
            SCOPED_TRACE(testing::Message() << "step " << step << " kind " << what);
            switch (what) {
            case 0:
            case 1: // the program's changes
                for (int i = 0; i < 1 + int(random.bounded(3)); ++i)
                    programChange();
                break;
            case 2: // another program's change, the person acting at once, or a moment later
            case 3: {
                outsideChange();
                const int delay = std::array{0, 0, 100, 500}[random.bounded(4)];
                if (delay > 0)
                    test::spinEventLoop(std::chrono::milliseconds(delay));
                programChange();
                break;
            }
            case 4: // a slow writer: the program acts while the file is half written
                outsideChange([&] {
                    programChange();
                    programChange();
                });
                break;
            case 5: { // an entry the person opened, renewed once another program's change is in
                const QUuid id = pick();
                LibraryEntryWatch shown(store, id);
                ASSERT_TRUE(test::waitUntil([&] { return shown.state() != LibraryEntryWatch::State::waiting; }));
                outsideChange();
                settled();
                const LibraryEntry* now = at(id);
                EXPECT_TRUE(test::waitUntil([&] { return now ? shown.entry() == *now : shown.state() == LibraryEntryWatch::State::gone; }))
                    << "the copy at hand was not renewed";
                break;
            }
            case 6: { // Move to Trash
                const QUuid id = pick();
                bool done = false;
                store.trash(id, [&](const std::expected<void, LibraryFailure>& result) {
                    EXPECT_TRUE(result.has_value()) << result.error().message.toStdString();
                    done = true;
                });
                ASSERT_TRUE(test::waitUntil([&] { return done; }, 60s));
                model.removeIf([&](const LibraryEntry& entry) { return entry.id == id; });
                break;
            }
            case 7: { // a search for a word only one meeting's transcript holds
                settled();
                const auto holder = std::find_if(model.begin(), model.end(), [](const LibraryEntry& entry) {
                    return entry.kind == Kind::meeting && entry.transcript.contains(QStringLiteral("token"));
                });
                if (holder == model.end())
                    break;
                const QString word = holder->transcript.section(QLatin1Char(' '), 3, 3);
                EntryListModel list(store);
                list.setSearch(word);
                const QUuid wanted = holder->id;
                EXPECT_TRUE(test::waitUntil(
                    [&] { return list.listed().size() == 1 && list.listed().first()->entry.id == wanted; }, 60s))
                    << word.toStdString();
                break;
            }
            }
            settled();
        }

        EXPECT_EQ(test::wholeEntries(store), model);
        EXPECT_EQ(indexOnDisk(), model);
        EXPECT_EQ(storedObject(unknownId).value(unknownMember), withUnknown.value(unknownMember))
            << "the newer build's member is kept";
        LibraryStore next(dir());
        EXPECT_EQ(test::wholeEntries(next), model) << "the next start reads the same";
    }
}

// Each way the store used to miss or mishandle another program's change, through its API: the
// change is noticed when it happens and read once on a worker; an opened entry is renewed; a
// half-written file that is finished is not refused; nothing is answered from a version
// renamed over; a change goes on top of the other program's member by member; `upsert` is true
// only when the file holds the entry.
TEST_F(OutsideChangeTest, EachOutsideChangeIsReadOnceOnAWorkerAndNothingIsMissedOrRefused)
{
    struct Rig {
        std::unique_ptr<LibraryStore> store;
        QList<LibraryEntry> model;
        test::IndexReads reads;
    };
    const auto noticed = [](Rig& rig, const QUuid& id, const std::function<bool(const LibraryEntrySummary&)>& holds) {
        return test::waitUntil(
            [&] {
                const auto summary = rig.store->summary(id);
                return summary && holds(*summary);
            },
            60s);
    };
    // Another program writes notes into the entry the detail shows: the view that follows it
    // gets the entry renewed once the change is taken in, with no call of its own, and a title
    // typed next goes on top of the notes.
    const auto openedThenChanged = [&](Rig& rig, bool byRename) {
        LibraryEntryWatch shown(*rig.store, rig.model[6].id);
        ASSERT_TRUE(test::waitUntil([&] { return shown.entry() == rig.model[6]; }));
        const auto edit = [&](QJsonArray& array) {
            QJsonObject object = array[6].toObject();
            object.insert(QStringLiteral("notes"), QStringLiteral("notes written elsewhere"));
            array[6] = object;
        };
        if (byRename)
            replaceByRename(edit);
        else
            rewriteInPlace(edit);
        rig.model[6].notes = QStringLiteral("notes written elsewhere");
        EXPECT_TRUE(test::waitUntil([&] { return shown.entry() == rig.model[6]; }, 60s)) << "not the copy at hand";
        ASSERT_TRUE(rig.store->stageEdit(rig.model[6].id, EntryEdit::title(QStringLiteral("typed next"))));
        rig.model[6].title = QStringLiteral("typed next");
        EXPECT_TRUE(test::waitUntil([&] { return shown.entry() == rig.model[6]; }));
    };
    struct Row {
        const char* name;
        std::function<void(Rig&)> step;
    };
    const QList<Row> rows{
        {"a change is read once on a worker, with no call of the store's",
         [&](Rig& rig) {
             rewriteInPlace([&](QJsonArray& array) { editJson(array, rig.model[7].id, QUuid()); });
             rig.model[7].title = QStringLiteral("changed by the person");
             ASSERT_TRUE(noticed(rig, rig.model[7].id, [](const LibraryEntrySummary& s) { return s.title == QStringLiteral("changed by the person"); }));
             // Settled: later turns read nothing more.
             test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
             EXPECT_EQ(rig.reads.count(), 1);
             EXPECT_FALSE(rig.reads.anyOnMainThread());
         }},
        {"a read that meets the change before the worker waits for that one read",
         [&](Rig& rig) {
             personsEdit(rig.model);
             // Asked at once, before the change is noticed: read from the file as it is now.
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[12].id), rig.model[12]);
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[7].id), rig.model[7]);
             test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
             EXPECT_EQ(rig.reads.count(), 1);
             EXPECT_FALSE(rig.reads.anyOnMainThread());
         }},
        {"an opened entry changed in place, then typed into", [&](Rig& rig) { openedThenChanged(rig, false); }},
        {"an opened entry changed by a rename, then typed into", [&](Rig& rig) { openedThenChanged(rig, true); }},
        {"a change made before another program's goes on top of it member by member",
         [&](Rig& rig) {
             ASSERT_TRUE(rig.store->stageEdit(rig.model[9].id, EntryEdit::title(QStringLiteral("typed by the program"))));
             rewriteInPlace([&](QJsonArray& array) {
                 QJsonObject object = array[9].toObject();
                 object.insert(QStringLiteral("notes"), QStringLiteral("notes written elsewhere"));
                 array[9] = object;
             });
             rig.model[9].title = QStringLiteral("typed by the program");
             rig.model[9].notes = QStringLiteral("notes written elsewhere");
             ASSERT_TRUE(noticed(rig, rig.model[9].id, [](const LibraryEntrySummary& s) { return s.hasNotes; }));
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[9].id), rig.model[9]);
         }},
        {"a half-written file finished before the turn ends",
         [&](Rig& rig) {
             const QByteArray whole = editedIndex([&](QJsonArray& array) { editJson(array, rig.model[7].id, QUuid()); });
             rig.model[7].title = QStringLiteral("changed by the person");
             QFile file(index());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ASSERT_EQ(file.write(whole.left(whole.size() / 2)), whole.size() / 2);
             ASSERT_TRUE(file.flush());
             const test::EntryAnswer half = test::answerFor(*rig.store, rig.model[12].id, 2s);
             EXPECT_FALSE(half.answered) << "nothing answered from a file half written, neither entry nor none";
             EXPECT_TRUE(rig.store->storageError().has_value());
             EXPECT_TRUE(rig.store->waitsForIndex());
             ASSERT_EQ(file.write(whole.mid(whole.size() / 2)), whole.size() - whole.size() / 2);
             file.close();
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[12].id), rig.model[12]) << "the finished file is read";
             EXPECT_TRUE(test::waitUntil([&] { return !rig.store->storageError().has_value(); }));
             auto dictation = rig.store->prepareDictationEntry(std::nullopt);
             ASSERT_TRUE(dictation.has_value()) << "a dictation is not refused";
             rig.store->discardPreparedDictation(dictation->id);
         }},
        {"nothing is answered from the version renamed over once the file cannot be read",
         [&](Rig& rig) {
             ASSERT_EQ(test::entryOf(*rig.store, rig.model[6].id), rig.model[6]);
             // The file is renamed over, and the new one is half rewritten before the store
             // looks: what the renamed-over version held of entry 8 is no longer the library's.
             replaceByRename([&](QJsonArray& array) { editJson(array, rig.model[8].id, QUuid()); });
             rig.model[8].title = QStringLiteral("changed by the person");
             const QByteArray renamed = test::readAll(index());
             rewriteInPlace([](QJsonArray&) {}, renamed.size() / 3);
             EXPECT_FALSE(test::answerFor(*rig.store, rig.model[8].id, 2s).answered);
             // A change of the entry at hand made meanwhile goes on the entry as the file then
             // holds it.
             ASSERT_TRUE(rig.store->stageEdit(rig.model[6].id, EntryEdit::notes(QStringLiteral("typed while the file was half written"))));
             rig.model[6].notes = QStringLiteral("typed while the file was half written");
             ASSERT_TRUE(test::writeAll(index(), renamed));
             EXPECT_EQ(test::entryOf(*rig.store, rig.model[8].id), rig.model[8]);
         }},
        {"an entry another program removes during the save",
         [&](Rig& rig) {
             const QUuid gone = rig.model[14].id;
             std::atomic<bool> removed = false;
             LibraryIndexFileWriter::setBeforeReplace([&] {
                 if (!removed.exchange(true))
                     rewriteInPlace([&](QJsonArray& array) { editJson(array, QUuid(), gone); });
             });
             LibraryEntry changed = rig.model[14];
             changed.notes = QStringLiteral("saved as it went");
             EXPECT_FALSE(rig.store->upsert(changed)) << "the file does not hold it";
             EXPECT_TRUE(removed);
             rig.model.removeAt(14);
             const test::EntryAnswer answer = test::answerFor(*rig.store, gone);
             EXPECT_TRUE(answer.answered && !answer.entry) << "gone: the readable file no longer lists it";
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LibraryIndexFileWriter::setRangeCopy({});
        LibraryIndexFileWriter::setBeforeReplace({});
        QDir(dir()).removeRecursively();
        Rig rig;
        rig.model = numbered();
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(rig.model).value()));
        rig.store = std::make_unique<LibraryStore>(dir());
        rig.model[0].title = QStringLiteral("saved by the program");
        ASSERT_TRUE(rig.store->upsert(rig.model[0]));
        // The store's own write is no change to read.
        test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
        EXPECT_EQ(rig.reads.count(), 0);
        rig.reads.reset();

        if (stoppedEarly([&] { row.step(rig); }))
            continue;
        LibraryIndexFileWriter::setBeforeReplace({});
        EXPECT_TRUE(commit(*rig.store));
        EXPECT_FALSE(rig.store->storageError().has_value()) << rig.store->storageErrorText().toStdString();
        EXPECT_EQ(idsOf(rig.store->entries()), idsOf(rig.model));
        EXPECT_EQ(test::wholeEntries(*rig.store), rig.model);
        EXPECT_EQ(indexOnDisk(), rig.model);
    }
}

// A library.json that is a symbolic link (into a folder a sync tool keeps) is followed where it
// leads: the store's own saves there are no change to read, and another program's change there
// is read once, with no call of the store's, whether the file is rewritten in place, a file is
// renamed over it, a link on the way is pointed elsewhere, or the file is made where there was
// none. The links stay links.
TEST_F(OutsideChangeTest, ALinkedIndexIsFollowedWhereItLeads)
{
    const QString synced = QDir(xdg.root()).filePath(QStringLiteral("Synced"));
    const QString target = QDir(synced).filePath(QStringLiteral("Deeper/library.json"));
    const QString middle = QDir(synced).filePath(QStringLiteral("current.json"));
    const QString other = QDir(synced).filePath(QStringLiteral("Deeper/other.json"));
    struct Rig {
        std::unique_ptr<LibraryStore> store;
        QList<LibraryEntry> model;
        test::IndexReads reads;
    };
    struct Row {
        const char* name;
        // Each link's path and what it holds, the first at library.json.
        QList<std::pair<QString, QString>> links;
        bool targetThere;
        // Another program's change, which the model follows.
        std::function<void(Rig&)> change;
        // The file the links lead to after it.
        QString leadsTo;
    };
    const auto retitle = [&](Rig& rig) {
        const QByteArray edited = editedIndex([&](QJsonArray& array) { editJson(array, rig.model[7].id, QUuid()); });
        rig.model[7].title = QStringLiteral("changed by the person");
        return edited;
    };
    const QList<Row> rows{
        {"the file rewritten in place",
         {{index(), target}},
         true,
         [&](Rig& rig) {
             rewriteInPlace([&](QJsonArray& array) { editJson(array, rig.model[7].id, QUuid()); });
             rig.model[7].title = QStringLiteral("changed by the person");
         },
         target},
        {"a file renamed over it, through a relative link",
         {{index(), QDir(dir()).relativeFilePath(target)}},
         true,
         [&](Rig& rig) {
             const QString fresh = target + QStringLiteral(".synced");
             ASSERT_TRUE(test::writeAll(fresh, retitle(rig)));
             ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()), 0);
         },
         target},
        {"the middle link of a chain pointed at another file",
         {{index(), middle}, {middle, QStringLiteral("Deeper/library.json")}},
         true,
         [&](Rig& rig) {
             ASSERT_TRUE(test::writeAll(other, retitle(rig)));
             const QString repointed = middle + QStringLiteral(".new");
             ASSERT_TRUE(test::makeLink(QStringLiteral("Deeper/other.json"), repointed));
             ASSERT_EQ(::rename(QFile::encodeName(repointed).constData(), QFile::encodeName(middle).constData()), 0);
         },
         other},
        {"the file made where the link led to none",
         {{index(), target}},
         false,
         [&](Rig& rig) {
             rig.model = numbered();
             ASSERT_TRUE(test::writeAll(target, LibraryEntry::listToJson(rig.model).value()));
         },
         target},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(dir()).removeRecursively();
        QDir(synced).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir()) && QDir().mkpath(QFileInfo(target).absolutePath()));
        Rig rig;
        if (row.targetThere) {
            rig.model = numbered();
            ASSERT_TRUE(test::writeAll(target, LibraryEntry::listToJson(rig.model).value()));
        }
        for (const auto& [path, text] : row.links)
            ASSERT_TRUE(test::makeLink(text, path));
        rig.store = std::make_unique<LibraryStore>(dir());
        ASSERT_FALSE(rig.store->storageError().has_value()) << rig.store->storageErrorText().toStdString();
        if (row.targetThere) {
            rig.model[0].title = QStringLiteral("saved by the program");
            ASSERT_TRUE(rig.store->upsert(rig.model[0]));
            ASSERT_EQ(test::entriesInIndex(target), rig.model) << "saved where the link leads";
        }
        // The store's own write is no change to read.
        test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
        EXPECT_EQ(rig.reads.count(), 0);
        rig.reads.reset();

        if (stoppedEarly([&] { row.change(rig); }))
            continue;
        // Looked at in the list only, which reads nothing.
        const auto listed = [&] {
            const QList<LibraryEntrySummary>& entries = rig.store->entries();
            if (idsOf(entries) != idsOf(rig.model))
                return false;
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (entries[i].title != rig.model[i].title)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(test::waitUntil(listed, 60s)) << "read with no call of the store's";
        test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
        EXPECT_EQ(test::wholeEntries(*rig.store), rig.model);
        EXPECT_EQ(rig.reads.count(), 1);
        EXPECT_FALSE(rig.reads.anyOnMainThread());

        // The next save goes where the links lead now, and leaves them as they are.
        const LibraryEntry later = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("a later change"));
        EXPECT_TRUE(rig.store->upsert(later)) << rig.store->storageErrorText().toStdString();
        rig.model.prepend(later);
        EXPECT_FALSE(rig.store->storageError().has_value()) << rig.store->storageErrorText().toStdString();
        EXPECT_EQ(test::entriesInIndex(row.leadsTo), rig.model);
        for (const auto& [path, text] : row.links) {
            const bool repointed = path == middle && row.leadsTo == other;
            EXPECT_EQ(test::linkText(path), repointed ? QStringLiteral("Deeper/other.json") : text) << "the link stays as it was";
        }
    }
}

// The list attached to the store takes a change read again in one step: its rows show the file
// as it is (a title typed, an entry taken out, one added), and a search runs again over the
// texts the file holds now.
TEST_F(OutsideChangeTest, TheListTakesAChangeReadAgainInOneStep)
{
    QList<LibraryEntry> model = numbered();
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(model).value()));
    LibraryStore store(dir());
    EntryListModel list(store);
    list.setSearch(QStringLiteral("token"));
    ASSERT_TRUE(test::waitUntil([&] { return !list.isSearching(); }, 60s));
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy reread(&store, &LibraryStore::indexReread);
    QSignalSpy updated(&store, &LibraryStore::entryUpdated);

    LibraryEntry added = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("words of entry tokenNEWx"));
    added.title = QStringLiteral("added by the person");
    rewriteInPlace([&](QJsonArray& array) {
        editJson(array, model[3].id, model[6].id);
        array.append(added.toJson().value());
    });
    // The list's entries are made again on a worker, and the search runs again.
    ASSERT_TRUE(test::waitUntil([&] { return reread.count() == 1 && !list.isListed(model[6].id) && !list.isSearching(); }, 60s));
    EXPECT_EQ(updated.count(), 0) << "told once, not entry by entry";

    QStringList titles;
    for (const ListedEntryPtr& listed : list.listed())
        titles.append(listed->entry.title);
    EXPECT_TRUE(titles.contains(QStringLiteral("changed by the person")));
    EXPECT_FALSE(list.isListed(model[6].id));
    EXPECT_TRUE(list.isListed(added.id)) << "found by the search run again";
    list.setSearch(QStringLiteral("tokenNEWx"));
    ASSERT_TRUE(test::waitUntil([&] { return !list.isSearching(); }, 60s));
    ASSERT_EQ(list.listed().size(), 1);
    EXPECT_EQ(list.listed().first()->entry.id, added.id);
    EXPECT_LE(reset.count(), 2) << "the rows themselves are changed in place by the read";
}

// A second instance, read-only while another process holds the library, follows that one's
// saves the same way: each is read once, on a worker, and listed.
TEST_F(OutsideChangeTest, AReadOnlyInstanceReadsEachSaveOfTheOtherOnce)
{
    QList<LibraryEntry> model = numbered();
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(model).value()));
    QProcess holder;
    holder.start(QStringLiteral(LIBRARY_HOLDER), {dir()});
    ASSERT_TRUE(holder.waitForStarted(30000));
    ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed(), "holding");
    test::IndexReads reads;
    {
        LibraryStore mine(dir());
        ASSERT_TRUE(mine.isReadOnly());
        for (int save = 1; save <= 3; ++save) {
            SCOPED_TRACE(save);
            // The holder saves as the program does: a new file renamed over the index.
            replaceByRename([&](QJsonArray& array) { editJson(array, model[save].id, QUuid(), QStringLiteral("saved %1").arg(save)); });
            ASSERT_TRUE(test::waitUntil([&] { return mine.summary(model[save].id)->title == QStringLiteral("saved %1").arg(save); }, 60s));
            model[save].title = QStringLiteral("saved %1").arg(save);
            for (int turn = 0; turn < 5; ++turn)
                EXPECT_EQ(test::entryOf(mine, model[turn].id), model[turn]);
            test::spinEventLoop(LibraryIndexWatcher::longest * 1ms);
            EXPECT_EQ(reads.count(), save);
        }
        EXPECT_FALSE(reads.anyOnMainThread());
    }
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(30000));
}

// Unwritten: from a change until the write that carried it landed, and while a write runs.
TEST_F(OutsideChangeTest, ChangesAreUnwrittenUntilTheWriteThatCarriedThemLanded)
{
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(numbered()).value()));
    test::HeldIndexWrites held;
    LibraryStore store(dir(), held.hook());
    EXPECT_FALSE(store.hasUnwrittenChanges()) << "a library read is not a change";
    LibraryEntry changed = test::entryOf(store, store.entries()[4].id).value();
    changed.title = QStringLiteral("typed");
    ASSERT_TRUE(test::stageWhole(store, changed));
    EXPECT_TRUE(store.hasUnwrittenChanges());
    bool landed = false;
    store.commitEdits([&](bool) { landed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return held.started() == 1; }, 30s));
    EXPECT_TRUE(store.hasUnwrittenChanges()) << "while its write is held";
    // A removal is a change too, carried by the write after the held one.
    bool removed = false;
    store.trash(store.entries()[9].id, [&](const auto&) { removed = true; });
    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return landed && removed && !store.hasUnwrittenChanges(); }, 60s));
    EXPECT_EQ(indexOnDisk(), test::wholeEntries(store));
}

} // namespace
} // namespace kestrelink
