// Another program changes "library.json" while the store runs (an in-place rewrite, a file half
// written, a deletion, an id copied by hand), and the store's next step meets it: the store
// reads the current file, answers from it, stays writable, and the file ends holding the
// entries of the model, with this run's changes on top.
#include "core/common/UuidText.h"
#include "core/library/EntryListModel.h"
#include "core/library/LibraryIndexFile.h"
#include "core/library/LibraryIndexWatcher.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/AacFileWriter.h"
#include "tests/library/HeldIndexWrites.h"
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

    // Thirty entries, every third a meeting; each transcript holds a word no other entry holds.
    static QList<LibraryEntry> numbered()
    {
        QList<LibraryEntry> entries;
        for (int i = 0; i < 30; ++i) {
            LibraryEntry entry = test::makeEntry(i % 3 ? Kind::dictation : Kind::meeting, Status::ready,
                                                 QStringLiteral("words of entry token%1x ").arg(i).repeated(1 + i % 7));
            entry.title = QStringLiteral("entry %1").arg(i);
            entries.append(entry);
        }
        return entries;
    }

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
             EXPECT_EQ(rig.store->entry(rig.model[12].id), rig.model[12]);
             EXPECT_EQ(rig.store->entry(rig.model[12].id), rig.model[12]);
             EXPECT_EQ(rig.store->entry(rig.model[7].id), rig.model[7]) << "the person's title";
         }},
        {"reads of two entries in one turn",
         [&](Rig& rig) {
             personsEdit(rig.model);
             EXPECT_EQ(rig.store->entry(rig.model[12].id), rig.model[12]);
             EXPECT_EQ(rig.store->entry(rig.model[25].id), rig.model[25]);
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
             ASSERT_TRUE(rig.store->stageEdit(*prepared));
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
             ASSERT_TRUE(rig.store->stageEdit(rig.model[5]));
             EXPECT_TRUE(commit(*rig.store));
         }},
        {"a waiting save right after a commit that landed",
         [&](Rig& rig) {
             const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("added"));
             LibraryEntry retitled = rig.model[12];
             retitled.title = QStringLiteral("typed by the program");
             ASSERT_TRUE(rig.store->stageEdit(added));
             ASSERT_TRUE(rig.store->stageEdit(retitled));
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
             ASSERT_TRUE(rig.store->stageEdit(added));
             personsEdit(rig.model);
             rig.model.prepend(added);
             // A read of a moved entry has the file read again at the end of the turn.
             EXPECT_EQ(rig.store->entry(rig.model[12].id), rig.model[12]);
             QCoreApplication::processEvents();
             ASSERT_EQ(rig.store->entries().first().id, added.id);
             EXPECT_EQ(rig.store->entries().first().title, added.title);
             EXPECT_EQ(rig.store->entries().first().audioFiles, added.audioFiles);
             EXPECT_EQ(rig.store->entry(added.id), added);
         }},
        {"a half-written file finished later",
         [&](Rig& rig) {
             LibraryEntry first = rig.model[3];
             first.notes = QStringLiteral("typed while the file was half written");
             ASSERT_TRUE(rig.store->stageEdit(first));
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
             EXPECT_TRUE(rig.store->stageEdit(typed)) << "what is typed meanwhile is kept";
             EXPECT_EQ(rig.store->entry(first.id), typed);
             // The slow writer finishes: the whole file, in place.
             ASSERT_TRUE(test::writeAll(index(), before));
             personsEdit(rig.model);
             rig.model[3] = typed;
             LibraryEntry second = rig.model[4];
             second.notes = QStringLiteral("typed once it was whole");
             ASSERT_TRUE(rig.store->stageEdit(second)) << "looked at again at the next change";
             rig.model[4] = second;
             EXPECT_FALSE(rig.store->storageError().has_value());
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
             ASSERT_TRUE(rig.store->stageEdit(rig.model[3]));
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
             ASSERT_TRUE(rig.store->stageEdit(first));
             const auto waiting = startCommit(*rig.store);
             ASSERT_TRUE(test::waitUntil([&] { return rig.store->storageError().has_value(); }, 60s));
             EXPECT_TRUE(deleted);
             EXPECT_FALSE(waiting->landed) << "the commit waits for the file";
             EXPECT_FALSE(QFileInfo::exists(index())) << "a file taken away is not put back by the program";
             // The person puts it back.
             ASSERT_TRUE(test::writeAll(index(), backup));
             LibraryEntry second = rig.model[4];
             second.notes = QStringLiteral("typed once it was back");
             ASSERT_TRUE(rig.store->stageEdit(second));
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
                 QMetaObject::invokeMethod(rig.store.get(), [&rig, id = model[12].id] { rig.store->entry(id); },
                                           Qt::QueuedConnection);
                 std::unique_lock lock(mutex);
                 readAgain.wait_for(lock, 30s, [&] { return reread; });
             });
             rig.model[7].title = QStringLiteral("changed by the person");
             rig.model.removeAt(20);
             rig.model[3].notes = QStringLiteral("written while the file was read again");
             ASSERT_TRUE(rig.store->stageEdit(rig.model[3]));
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
             ASSERT_TRUE(rig.store->stageEdit(rig.model[3]));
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

// Both sides change the library in a random order: the program saves, stages and commits,
// trashes, reads and searches; another program rewrites the file in place or puts a new one
// in its place, at times leaving it half written for a step. After every step the list shown
// is the model's, and at the end the file, the store and the next start hold the model.
TEST_F(OutsideChangeTest, ARandomRunOfChangesFromBothSidesEndsWithTheModelEverywhere)
{
    const QString unknownMember = QStringLiteral("laterFeature");
    for (const quint32 seed : {11u, 12u, 13u, 14u, 15u}) {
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
        int change = 0;

        // Any entry but the one with the newer build's member, which stays to be checked.
        const auto pick = [&]() -> qsizetype {
            qsizetype i = 0;
            do
                i = random.bounded(model.size());
            while (model[i].id == unknownId);
            return i;
        };
        // Another program's change: a title typed, at times an entry taken out or one added at
        // the end, written in place or as a new file renamed over the index.
        // `between`: a slow writer, which writes the file in place in two pieces and lets the
        // program act between them. `retitled`: the entry whose title it types, else any.
        const auto outsideChange = [&](qsizetype keepBytes, QUuid retitled = QUuid(),
                                       const std::function<void()>& between = {}) {
            if (retitled.isNull())
                retitled = model[pick()].id;
            const QString title = QStringLiteral("typed outside %1").arg(++change);
            QUuid removed = random.bounded(3) == 0 ? model[pick()].id : QUuid();
            // Picked twice: the title is typed and the entry stays.
            if (removed == retitled)
                removed = QUuid();
            std::optional<LibraryEntry> added;
            if (random.bounded(3) == 0)
                added = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("added outside %1").arg(change));
            const auto edit = [&](QJsonArray& json) {
                editJson(json, retitled, removed, title);
                if (added)
                    json.append(added->toJson().value());
            };
            if (between) {
                const QByteArray text = editedIndex(edit);
                QFile file(index());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(file.write(text.left(text.size() / 2)), text.size() / 2);
                ASSERT_TRUE(file.flush());
                between();
                ASSERT_EQ(file.write(text.mid(text.size() / 2)), text.size() - text.size() / 2);
            } else if (keepBytes >= 0 || random.bounded(2) == 0) {
                rewriteInPlace(edit, keepBytes);
            } else {
                replaceByRename(edit);
            }
            if (keepBytes >= 0)
                return;
            for (LibraryEntry& entry : model) {
                if (entry.id == retitled)
                    entry.title = title;
            }
            model.removeIf([&](const LibraryEntry& entry) { return entry.id == removed; });
            if (added)
                model.append(*added);
        };

        for (int step = 0; step < 90; ++step) {
            const int what = int(random.bounded(11));
            SCOPED_TRACE(testing::Message() << "step " << step << " kind " << what);
            switch (what) {
            case 0: { // a saved change
                const qsizetype i = pick();
                model[i].notes = QStringLiteral("saved by the program %1").arg(++change);
                ASSERT_TRUE(store.upsert(model[i]));
                break;
            }
            case 1: { // a new entry
                const LibraryEntry entry = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("new %1").arg(++change));
                ASSERT_TRUE(store.upsert(entry));
                model.prepend(entry);
                break;
            }
            case 2: { // a change staged, the file changed outside, then the commit
                const qsizetype i = pick();
                LibraryEntry staged = model[i];
                staged.notes = QStringLiteral("staged by the program %1").arg(++change);
                ASSERT_TRUE(store.stageEdit(staged));
                outsideChange(-1);
                const QUuid id = staged.id;
                const auto still = std::find_if(model.begin(), model.end(), [&](const LibraryEntry& e) { return e.id == id; });
                if (still != model.end()) {
                    // The person's title, the program's notes.
                    staged.title = still->title;
                    *still = staged;
                    ASSERT_TRUE(commit(store));
                } else {
                    // Taken out by the person: the program's change goes with it or comes
                    // back at the front, whichever the store keeps; the list says which.
                    ASSERT_TRUE(commit(store));
                    if (store.entry(id))
                        model.prepend(*store.entry(id));
                }
                break;
            }
            case 3: { // Move to Trash
                const LibraryEntry gone = model.takeAt(pick());
                bool done = false;
                store.trash(gone.id, [&](const std::expected<void, LibraryFailure>& result) {
                    EXPECT_TRUE(result.has_value()) << result.error().message.toStdString();
                    done = true;
                });
                ASSERT_TRUE(test::waitUntil([&] { return done; }, 60s));
                break;
            }
            case 4:
            case 5: // another program's change
                outsideChange(-1);
                break;
            case 6: { // two reads in one turn of listed entries, after another program's change
                const QUuid first = model[pick()].id;
                const QUuid second = model[pick()].id;
                outsideChange(-1);
                for (const QUuid& id : {first, second}) {
                    const auto now = std::find_if(model.begin(), model.end(), [&](const LibraryEntry& e) { return e.id == id; });
                    EXPECT_EQ(store.entry(id), now == model.end() ? std::nullopt : std::optional(*now));
                }
                break;
            }
            case 7: { // a search for a word only one entry's transcript holds
                outsideChange(-1);
                // A meeting: the list opens on their section.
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
            case 9: { // an entry kept at hand, changed by the other program (in place or renamed)
                const qsizetype i = pick();
                ASSERT_EQ(store.entry(model[i].id), model[i]);
                const QUuid id = model[i].id;
                outsideChange(-1, id);
                const auto now = std::find_if(model.begin(), model.end(), [&](const LibraryEntry& e) { return e.id == id; });
                ASSERT_NE(now, model.end());
                EXPECT_EQ(store.entry(id), *now) << "not the copy at hand";
                break;
            }
            case 10: { // a slow writer: the program types into an entry at hand while the file is half written
                const qsizetype i = pick();
                ASSERT_EQ(store.entry(model[i].id), model[i]);
                const QUuid id = model[i].id;
                const QString notes = QStringLiteral("typed while half written %1").arg(++change);
                outsideChange(-1, random.bounded(2) ? id : QUuid(), [&] {
                    std::optional<LibraryEntry> typed = store.entry(id);
                    ASSERT_TRUE(typed.has_value()) << "the entry at hand answers";
                    typed->notes = notes;
                    ASSERT_TRUE(store.stageEdit(*typed)) << "kept while the file cannot be read";
                    store.commitEdits();
                    QCoreApplication::processEvents();
                });
                // The other program's title and the program's notes.
                for (LibraryEntry& entry : model) {
                    if (entry.id == id)
                        entry.notes = notes;
                }
                break;
            }
            case 8: { // a half-written file: the program refuses to save over it until it is whole
                const QByteArray whole = test::readAll(index());
                outsideChange(whole.size() / 2);
                const qsizetype i = pick();
                LibraryEntry refused = model[i];
                refused.notes = QStringLiteral("refused %1").arg(++change);
                EXPECT_FALSE(store.upsert(refused)) << "never written over a file it cannot read";
                ASSERT_TRUE(test::writeAll(index(), whole));
                break;
            }
            }
            // The next step meets the file as it is: a save takes it in and stays possible, and
            // the list and its entries are then the model's.
            QCoreApplication::processEvents();
            ASSERT_TRUE(store.upsert(model.first())) << store.storageErrorText().toStdString();
            ASSERT_FALSE(store.storageError().has_value()) << store.storageErrorText().toStdString();
            ASSERT_EQ(idsOf(store.entries()), idsOf(model));
            const LibraryEntry& somewhere = model[random.bounded(model.size())];
            ASSERT_EQ(store.entry(somewhere.id), somewhere);
        }

        EXPECT_EQ(test::wholeEntries(store), model);
        EXPECT_TRUE(commit(store));
        EXPECT_EQ(indexOnDisk(), model);
        EXPECT_EQ(storedObject(unknownId).value(unknownMember), withUnknown.value(unknownMember))
            << "the newer build's member is kept";
        LibraryStore next(dir());
        EXPECT_EQ(test::wholeEntries(next), model) << "the next start reads the same";
    }
}

// Counts the whole-file reads of the index that outside changes cause, and the threads they
// run on, from the store's own log line for each.
class IndexReads {
public:
    IndexReads()
    {
        s_reads = this;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QStringLiteral("read again on a worker"))) {
                const std::lock_guard lock(s_reads->m_mutex);
                s_reads->m_threads.append(QThread::currentThread());
            }
            s_reads->m_previous(type, context, message);
        });
    }
    ~IndexReads()
    {
        qInstallMessageHandler(m_previous);
        s_reads = nullptr;
    }
    qsizetype count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_threads.size();
    }
    bool anyOnMainThread() const
    {
        const std::lock_guard lock(m_mutex);
        return m_threads.contains(QCoreApplication::instance()->thread());
    }
    void reset()
    {
        const std::lock_guard lock(m_mutex);
        m_threads.clear();
    }

private:
    static inline IndexReads* s_reads = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QList<QThread*> m_threads;
};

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
        IndexReads reads;
    };
    const auto noticed = [](Rig& rig, const QUuid& id, const std::function<bool(const LibraryEntrySummary&)>& holds) {
        return test::waitUntil(
            [&] {
                const auto summary = rig.store->summary(id);
                return summary && holds(*summary);
            },
            60s);
    };
    // Another program writes notes into the entry the detail shows; a title typed next goes on
    // top of them.
    const auto openedThenChanged = [&](Rig& rig, bool byRename) {
        ASSERT_EQ(rig.store->entry(rig.model[6].id), rig.model[6]);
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
        EXPECT_EQ(rig.store->entry(rig.model[6].id), rig.model[6]) << "not the copy at hand";
        LibraryEntry typed = *rig.store->entry(rig.model[6].id);
        typed.title = QStringLiteral("typed next");
        ASSERT_TRUE(rig.store->stageEdit(typed));
        rig.model[6] = typed;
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
             EXPECT_EQ(rig.store->entry(rig.model[12].id), rig.model[12]);
             EXPECT_EQ(rig.store->entry(rig.model[7].id), rig.model[7]);
             test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
             EXPECT_EQ(rig.reads.count(), 1);
             EXPECT_FALSE(rig.reads.anyOnMainThread());
         }},
        {"an opened entry changed in place, then typed into", [&](Rig& rig) { openedThenChanged(rig, false); }},
        {"an opened entry changed by a rename, then typed into", [&](Rig& rig) { openedThenChanged(rig, true); }},
        {"a change made before another program's goes on top of it member by member",
         [&](Rig& rig) {
             LibraryEntry typed = *rig.store->entry(rig.model[9].id);
             typed.title = QStringLiteral("typed by the program");
             ASSERT_TRUE(rig.store->stageEdit(typed));
             rewriteInPlace([&](QJsonArray& array) {
                 QJsonObject object = array[9].toObject();
                 object.insert(QStringLiteral("notes"), QStringLiteral("notes written elsewhere"));
                 array[9] = object;
             });
             rig.model[9].title = typed.title;
             rig.model[9].notes = QStringLiteral("notes written elsewhere");
             ASSERT_TRUE(noticed(rig, rig.model[9].id, [](const LibraryEntrySummary&) { return true; }));
             EXPECT_EQ(rig.store->entry(rig.model[9].id), rig.model[9]);
         }},
        {"a half-written file finished before the turn ends",
         [&](Rig& rig) {
             const QByteArray whole = editedIndex([&](QJsonArray& array) { editJson(array, rig.model[7].id, QUuid()); });
             rig.model[7].title = QStringLiteral("changed by the person");
             QFile file(index());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ASSERT_EQ(file.write(whole.left(whole.size() / 2)), whole.size() / 2);
             ASSERT_TRUE(file.flush());
             EXPECT_FALSE(rig.store->entry(rig.model[12].id).has_value()) << "nothing answered from a file half written";
             EXPECT_TRUE(rig.store->storageError().has_value());
             ASSERT_EQ(file.write(whole.mid(whole.size() / 2)), whole.size() - whole.size() / 2);
             file.close();
             EXPECT_EQ(rig.store->entry(rig.model[12].id), rig.model[12]) << "the finished file is looked at at once";
             QCoreApplication::processEvents();
             EXPECT_FALSE(rig.store->storageError().has_value());
             auto dictation = rig.store->prepareDictationEntry(std::nullopt);
             ASSERT_TRUE(dictation.has_value()) << "a dictation is not refused";
             rig.store->discardPreparedDictation(dictation->id);
         }},
        {"nothing is answered from the version renamed over once the file cannot be read",
         [&](Rig& rig) {
             ASSERT_EQ(rig.store->entry(rig.model[6].id), rig.model[6]);
             // The file is renamed over, and the new one is half rewritten before the store
             // looks: what the renamed-over version held of entry 8 is no longer the library's.
             replaceByRename([&](QJsonArray& array) { editJson(array, rig.model[8].id, QUuid()); });
             rig.model[8].title = QStringLiteral("changed by the person");
             const QByteArray renamed = test::readAll(index());
             rewriteInPlace([](QJsonArray&) {}, renamed.size() / 3);
             EXPECT_FALSE(rig.store->entry(rig.model[8].id).has_value());
             // A change made meanwhile from the entry at hand keeps the other program's title.
             LibraryEntry typed = *rig.store->entry(rig.model[6].id);
             typed.notes = QStringLiteral("typed while the file was half written");
             ASSERT_TRUE(rig.store->stageEdit(typed));
             rig.model[6].notes = typed.notes;
             ASSERT_TRUE(test::writeAll(index(), renamed));
             EXPECT_EQ(rig.store->entry(rig.model[8].id), rig.model[8]);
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
             EXPECT_FALSE(rig.store->entry(gone).has_value());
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
        IndexReads reads;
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
    IndexReads reads;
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
                EXPECT_EQ(mine.entry(model[turn].id), model[turn]);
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
    LibraryEntry changed = store.entry(store.entries()[4].id).value();
    changed.title = QStringLiteral("typed");
    ASSERT_TRUE(store.stageEdit(changed));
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
