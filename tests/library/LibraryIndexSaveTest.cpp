// The ways a save of the index takes: what it copies from the file it read, what it keeps of
// entries it does not fully understand, what it does when the file changed under it, and what
// the next start makes of what it left.
#include "core/common/UuidText.h"
#include "core/library/LibraryIndexFile.h"
#include "core/library/LibraryStore.h"
#include "tests/library/HeldIndexWrites.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using test::HeldIndexWrites;

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

class LibraryIndexSaveTest : public test::XdgTest {
protected:
    // The Trash used is $XDG_DATA_HOME/Trash, on the library's file system.
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        qputenv("HOME", xdg.root().toLocal8Bit());
    }
    void TearDown() override
    {
        LibraryIndexFileWriter::setRangeCopy({});
        qputenv("HOME", m_home);
    }

    QString dir() const { return LibraryStore::defaultDirectory(); }
    QString index() const { return QDir(dir()).filePath(QStringLiteral("library.json")); }

    QList<LibraryEntry> indexOnDisk() const { return test::entriesInIndex(index()); }
    QJsonObject storedObject(const QUuid& id) const { return test::storedObjectIn(index(), id); }

    // Rewrites the index in place, as a shell redirection or an editor that saves in place
    // does: the same file, other bytes.
    void rewriteInPlace(const QByteArray& text)
    {
        const ino_t before = inodeOf(index());
        QFile file(index());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        ASSERT_EQ(inodeOf(index()), before) << "the same file";
    }

    static QList<LibraryEntry> numbered(int count)
    {
        QList<LibraryEntry> entries;
        for (int i = 0; i < count; ++i) {
            LibraryEntry entry = test::makeEntry(i % 3 ? Kind::dictation : Kind::meeting, Status::ready,
                                                 QStringLiteral("words of entry %1 ").arg(i).repeated(1 + i % 9));
            entry.title = QStringLiteral("entry %1").arg(i);
            entries.append(entry);
        }
        return entries;
    }

    QByteArray m_home;
};

// Members that a newer build wrote are written back at every save of their entry, however the
// entry was read and wherever its text lies at the time.
TEST_F(LibraryIndexSaveTest, UnknownMembersSurviveEveryChangeOfTheirEntry)
{
    const QJsonObject unknown{{QStringLiteral("fieldOfANewerBuild"), QStringLiteral("keep me")},
                              {QStringLiteral("nestedOfANewerBuild"), QJsonObject{{QStringLiteral("a"), QJsonArray{1, 2}}}}};
    struct Case {
        const char* name;
        // The entry as the file holds it.
        std::function<QJsonObject(QJsonObject)> form;
    };
    const QList<Case> cases{
        {"read as written", [](QJsonObject object) { return object; }},
        // A member set to null is a form this build reads whole and writes afresh.
        {"read decoded", [](QJsonObject object) {
             object.insert(QStringLiteral("error"), QJsonValue::Null);
             return object;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("from a newer build"));
        QJsonObject object = entry.toJson().value();
        for (auto member = unknown.begin(); member != unknown.end(); ++member)
            object.insert(member.key(), member.value());
        const LibraryEntry other = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("other"));
        ASSERT_TRUE(test::writeAll(index(), QJsonDocument(QJsonArray{c.form(object), other.toJson().value()}).toJson()));
        const auto keptOnDisk = [&](const char* step) {
            EXPECT_EQ(LibraryEntry::unknownKeys(storedObject(entry.id)), unknown) << step;
        };

        HeldIndexWrites held;
        held.release();
        {
            LibraryStore store(dir(), held.hook());
            ASSERT_FALSE(store.storageError().has_value());
            for (int change = 1; change <= 3; ++change) {
                entry.title = QStringLiteral("title %1").arg(change);
                ASSERT_TRUE(store.upsert(entry));
                keptOnDisk("after a save that landed");
                EXPECT_FALSE(store.holdsText(entry.id));
            }
            // Changed again while a write is held, and once more before it lands.
            held.hold();
            entry.notes = QStringLiteral("typed");
            ASSERT_TRUE(test::stageWhole(store, entry));
            store.commitEdits();
            ASSERT_TRUE(test::waitUntil([&] { return held.started() == 4; }, 30s));
            entry.notes = QStringLiteral("typed more");
            ASSERT_TRUE(test::stageWhole(store, entry));
            bool landed = false;
            store.commitEdits([&](bool written) { landed = written; });
            held.release();
            ASSERT_TRUE(test::waitUntil([&] { return landed; }, 30s));
            keptOnDisk("after writes that overtook each other");
            // Opened, then changed as the detail hands it back.
            LibraryEntry opened = test::entryOf(store, entry.id).value();
            opened.title = QStringLiteral("renamed in the detail");
            ASSERT_TRUE(store.upsert(opened));
            keptOnDisk("after a change of the opened entry");
            entry = opened;
            // Another entry's change copies this one as the file holds it.
            LibraryEntry otherChanged = other;
            otherChanged.title = QStringLiteral("other changed");
            ASSERT_TRUE(store.upsert(otherChanged));
            keptOnDisk("after another entry's change");
        }
        // The next run.
        LibraryStore reopened(dir());
        entry.title = QStringLiteral("changed in the next run");
        ASSERT_TRUE(reopened.upsert(entry));
        keptOnDisk("after a change in the next run");
        EXPECT_EQ(test::entryOf(reopened, entry.id), entry);
    }
}

// Each way a save writes the list: the unchanged entries copied from the file, a copy the
// kernel makes in several calls, the list changed while a write is on its way, and the texts
// held in memory let go once a write holds them.
TEST_F(LibraryIndexSaveTest, SavesWriteTheListTheyStandFor)
{
    // A copy of at most a few bytes per call, counted.
    std::atomic<qint64> copied = 0;
    std::atomic<int> calls = 0;
    LibraryIndexFileWriter::setRangeCopy([&](int source, loff_t* offset, int target, size_t length) {
        const ssize_t done = ::copy_file_range(source, offset, target, nullptr, std::min<size_t>(length, 7), 0);
        if (done > 0) {
            copied += done;
            ++calls;
        }
        return done;
    });

    enum class Change { none, grow, shrink, reorder };
    struct Case {
        const char* name;
        Change whileWriting;
    };
    const QList<Case> cases{{"unchanged while written", Change::none},
                            {"grown while written", Change::grow},
                            {"shrunk while written", Change::shrink},
                            {"reordered while written", Change::reorder}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QList<LibraryEntry> entries = numbered(12);
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(entries).value()));
        HeldIndexWrites held;
        held.release();
        LibraryStore store(dir(), held.hook());
        // The first save writes the file in the form later ones copy from.
        entries[0].title = QStringLiteral("first change");
        ASSERT_TRUE(store.upsert(entries[0]));
        ASSERT_EQ(indexOnDisk(), entries);

        copied = 0;
        calls = 0;
        entries[5].title = QStringLiteral("second change");
        ASSERT_TRUE(store.upsert(entries[5]));
        EXPECT_EQ(indexOnDisk(), entries) << "a copy made in many short calls is complete";
        qint64 unchanged = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (i != 5)
                unchanged += QJsonDocument(entries[i].toJson().value()).toJson(QJsonDocument::Compact).size();
        }
        EXPECT_GE(copied.load(), unchanged) << "the unchanged entries are copied from file to file";
        EXPECT_GT(calls.load(), 2);

        // One write held while the list changes under it.
        held.hold();
        entries[2].notes = QStringLiteral("noted while held");
        ASSERT_TRUE(test::stageWhole(store, entries[2]));
        bool firstLanded = false;
        store.commitEdits([&](bool written) { firstLanded = written; });
        ASSERT_TRUE(test::waitUntil([&] { return held.started() >= 3; }, 30s));
        // What the held write holds.
        const QList<LibraryEntry> asWritten = entries;
        int trashed = 0;
        const auto trash = [&](qsizetype at) {
            store.trash(entries[at].id, [&](const std::expected<void, LibraryFailure>& result) {
                EXPECT_TRUE(result.has_value());
                ++trashed;
            });
            entries.removeAt(at);
        };
        switch (c.whileWriting) {
        case Change::none:
            break;
        case Change::grow:
            for (int i = 0; i < 3; ++i) {
                const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("added %1").arg(i));
                ASSERT_TRUE(test::stageWhole(store, added));
                entries.prepend(added);
            }
            break;
        case Change::shrink:
            trash(9);
            trash(1);
            ASSERT_TRUE(test::waitUntil([&] { return trashed == 2; }, 30s));
            break;
        case Change::reorder: {
            const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("added"));
            ASSERT_TRUE(test::stageWhole(store, added));
            entries.prepend(added);
            trash(8);
            ASSERT_TRUE(test::waitUntil([&] { return trashed == 1; }, 30s));
            break;
        }
        }
        held.release();
        ASSERT_TRUE(test::waitUntil([&] { return firstLanded; }, 30s));
        EXPECT_EQ(test::wholeEntries(store), entries);
        // Those the held write holds as they still are are read from its file from now on.
        for (const LibraryEntry& entry : asWritten) {
            if (entries.contains(entry))
                EXPECT_FALSE(store.holdsText(entry.id)) << "held after a write holds it: " << entry.title.toStdString();
        }
        store.commitEdits();
        store.finishWrites();
        EXPECT_EQ(indexOnDisk(), entries);
        for (const LibraryEntry& entry : std::as_const(entries))
            EXPECT_FALSE(store.holdsText(entry.id)) << entry.title.toStdString();
        EXPECT_FALSE(store.storageError().has_value());
        EXPECT_EQ(test::wholeEntries(LibraryStore(dir())), entries) << "the next run reads the same";
    }
}

// Entries added at the front, changed, trashed and saved in bursts, in random order: the list
// shown is the list kept at every step, and what is written and read at the next start is it.
TEST_F(LibraryIndexSaveTest, AListChangedEveryWayInRandomOrderIsTheListShownWrittenAndRead)
{
    for (const quint32 seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        QDir(dir()).removeRecursively();
        QList<LibraryEntry> entries = numbered(30);
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(entries).value()));
        LibraryStore store(dir());
        QRandomGenerator random(seed);
        const auto listedIds = [&store] {
            QList<QUuid> ids;
            for (const LibraryEntrySummary& summary : store.entries())
                ids.append(summary.id);
            return ids;
        };
        const auto modelIds = [&entries] {
            QList<QUuid> ids;
            for (const LibraryEntry& entry : std::as_const(entries))
                ids.append(entry.id);
            return ids;
        };
        for (int step = 0; step < 60; ++step) {
            const int pick = int(random.bounded(5));
            if (pick == 0 || entries.size() < 3) {
                LibraryEntry added = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("added at %1").arg(step));
                added.title = QStringLiteral("added %1").arg(step);
                ASSERT_TRUE(test::stageWhole(store, added));
                entries.prepend(added);
            } else if (pick == 1) {
                LibraryEntry& changed = entries[random.bounded(entries.size())];
                changed.title = QStringLiteral("changed at %1").arg(step);
                ASSERT_TRUE(test::stageWhole(store, changed));
            } else if (pick == 2) {
                const qsizetype at = random.bounded(entries.size());
                std::optional<bool> moved;
                store.trash(entries[at].id, [&moved](const std::expected<void, LibraryFailure>& result) {
                    moved = result.has_value();
                });
                entries.removeAt(at);
                ASSERT_TRUE(test::waitUntil([&] { return moved.has_value(); }, 30s));
                EXPECT_TRUE(*moved);
            } else if (pick == 3) {
                // A burst: a transcription whose parts come in fast.
                LibraryEntry& growing = entries[random.bounded(entries.size())];
                for (int part = 0; part < 5; ++part) {
                    growing.transcript += QStringLiteral(" part %1.%2").arg(step).arg(part);
                    ASSERT_TRUE(test::stageWhole(store, growing));
                    store.commitEdits();
                }
            } else {
                store.commitEdits();
                // Sometimes the answers come in before the next change.
                if (random.bounded(2))
                    QCoreApplication::processEvents();
            }
            ASSERT_EQ(listedIds(), modelIds()) << "after step " << step;
        }
        EXPECT_EQ(test::wholeEntries(store), entries);
        bool landed = false;
        store.commitEdits([&landed](bool written) { landed = written; });
        ASSERT_TRUE(test::waitUntil([&] { return landed; }, 30s));
        EXPECT_FALSE(store.hasUnwrittenChanges());
        EXPECT_EQ(indexOnDisk(), entries);
        for (const LibraryEntry& entry : std::as_const(entries))
            EXPECT_FALSE(store.holdsText(entry.id)) << "held after the write that carried it: " << entry.title.toStdString();
        store.finishWrites();
        EXPECT_FALSE(store.storageError().has_value());
        EXPECT_EQ(test::wholeEntries(LibraryStore(dir())), entries) << "the next run reads the same";
    }
}

// A write whose file does not read back as the entries it stands for never takes the index's
// place: here the kernel's copy hands over bytes from the wrong place.
TEST_F(LibraryIndexSaveTest, AWriteThatDoesNotReadBackLeavesTheIndexAsItWas)
{
    QList<LibraryEntry> entries = numbered(8);
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(entries).value()));
    LibraryStore store(dir());
    entries[0].title = QStringLiteral("written");
    ASSERT_TRUE(store.upsert(entries[0]));
    const QByteArray before = test::readAll(index());

    LibraryIndexFileWriter::setRangeCopy([](int source, loff_t* offset, int target, size_t length) {
        loff_t shifted = *offset + 1;
        const ssize_t done = ::copy_file_range(source, &shifted, target, nullptr, length, 0);
        if (done > 0)
            *offset += done;
        return done;
    });
    entries[4].title = QStringLiteral("not written");
    EXPECT_FALSE(store.upsert(entries[4]));
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->contains(QStringLiteral("does not read back"))) << store.storageError()->toStdString();
    EXPECT_EQ(test::readAll(index()), before);
    EXPECT_EQ(QDir(dir()).entryList({QStringLiteral("library.json.*")}, QDir::Files), QStringList())
        << "no temporary file is left";
}

// The index rewritten in place or replaced while the program runs: what the file holds then is
// the library, this run's changes not written yet go on top of it, and nothing written is
// ever anything but the entries.
TEST_F(LibraryIndexSaveTest, AnIndexChangedUnderTheProgramIsReadAgainAndNeverGarbled)
{
    enum class How { inPlaceLonger, inPlaceShorter, renamedOver, whileAWriteIsHeld };
    struct Case {
        const char* name;
        How how;
    };
    const QList<Case> cases{{"rewritten in place, pretty-printed", How::inPlaceLonger},
                            {"rewritten in place, shorter", How::inPlaceShorter},
                            {"replaced by another file", How::renamedOver},
                            {"rewritten while a write is held", How::whileAWriteIsHeld}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QList<LibraryEntry> entries = numbered(50);
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(entries).value()));
        HeldIndexWrites held;
        held.release();
        auto store = std::make_unique<LibraryStore>(dir(), held.hook());
        entries[3].title = QStringLiteral("saved by the program");
        ASSERT_TRUE(store->upsert(entries[3]));

        // The person's copy: one title changed, one entry taken out.
        QList<LibraryEntry> persons = entries;
        persons[10].title = QStringLiteral("changed by the person");
        const LibraryEntry takenOut = persons.takeAt(40);
        if (c.how == How::inPlaceShorter)
            persons.remove(20, 20);
        QJsonArray array;
        for (const LibraryEntry& entry : std::as_const(persons))
            array.append(entry.toJson().value());
        const QByteArray text = c.how == How::inPlaceShorter ? QJsonDocument(array).toJson(QJsonDocument::Compact)
                                                             : QJsonDocument(array).toJson(QJsonDocument::Indented);

        // This run's changes not written yet: a new entry, a change of an entry the person
        // kept and one of the entry the person took out.
        LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("added by the program"));
        LibraryEntry changed = persons[5];
        changed.notes = QStringLiteral("typed by the program");
        LibraryEntry lost = takenOut;
        lost.notes = QStringLiteral("typed into an entry the person took out");
        if (c.how == How::whileAWriteIsHeld)
            held.hold();
        ASSERT_TRUE(test::stageWhole(*store, added));
        ASSERT_TRUE(test::stageWhole(*store, changed));
        ASSERT_TRUE(test::stageWhole(*store, lost));
        bool landed = false;
        bool written = false;
        if (c.how == How::whileAWriteIsHeld) {
            store->commitEdits([&](bool ok) {
                landed = true;
                written = ok;
            });
            ASSERT_TRUE(test::waitUntil([&] { return held.started() >= 2; }, 30s));
        }
        if (c.how == How::renamedOver) {
            const QString other = index() + QStringLiteral(".new");
            ASSERT_TRUE(test::writeAll(other, text));
            ASSERT_TRUE(QFile::remove(index()));
            ASSERT_TRUE(QFile::rename(other, index()));
        } else {
            rewriteInPlace(text);
        }
        if (c.how == How::whileAWriteIsHeld) {
            held.release();
        } else {
            store->commitEdits([&](bool ok) {
                landed = true;
                written = ok;
            });
        }
        ASSERT_TRUE(test::waitUntil([&] { return landed; }, 30s));
        EXPECT_TRUE(written);
        EXPECT_FALSE(store->storageError().has_value());

        QList<LibraryEntry> expected = persons;
        expected[5] = changed;
        expected.prepend(added);
        EXPECT_EQ(indexOnDisk(), expected) << "the person's file with this run's changes on top";
        EXPECT_EQ(test::wholeEntries(*store), expected);
        store.reset();
        LibraryStore next(dir());
        EXPECT_FALSE(next.storageError().has_value());
        EXPECT_EQ(test::wholeEntries(next), expected);
    }
}

// An entry opened after the index was rewritten in place is read from what the file holds now.
TEST_F(LibraryIndexSaveTest, AnEntryOpenedAfterTheIndexWasRewrittenIsReadFromTheNewFile)
{
    QList<LibraryEntry> entries = numbered(20);
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(entries).value()));
    LibraryStore store(dir());
    entries[0].title = QStringLiteral("saved");
    ASSERT_TRUE(store.upsert(entries[0]));
    entries[12].title = QStringLiteral("changed by the person");
    QJsonArray array;
    for (const LibraryEntry& entry : std::as_const(entries))
        array.append(entry.toJson().value());
    rewriteInPlace(QJsonDocument(array).toJson(QJsonDocument::Indented));

    EXPECT_TRUE(test::waitUntil([&] { return test::entryOf(store, entries[12].id) == entries[12]; }, 30s));
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_EQ(test::wholeEntries(store), entries);
}

// A file put there that cannot be read is left as it is, and nothing is written over it until
// it reads again.
TEST_F(LibraryIndexSaveTest, AnIndexChangedIntoSomethingUnreadableIsLeftAsItIs)
{
    QList<LibraryEntry> entries = numbered(5);
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(entries).value()));
    LibraryStore store(dir());
    entries[1].title = QStringLiteral("saved");
    ASSERT_TRUE(store.upsert(entries[1]));
    const QByteArray broken = QByteArrayLiteral("[{\"id\": \"half an entry");
    rewriteInPlace(broken);

    const LibraryEntry before = entries[2];
    entries[2].title = QStringLiteral("not saved");
    EXPECT_FALSE(store.upsert(entries[2]));
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Saving waits for library.json in your library folder")))
        << store.storageError()->toStdString();
    EXPECT_EQ(test::readAll(index()), broken);
    EXPECT_FALSE(store.upsert(entries[3])) << "refused while the file stays as it is";
    EXPECT_EQ(test::readAll(index()), broken);

    // Whole again: the refusal ends with the version that could not be read.
    entries[2] = before;
    rewriteInPlace(LibraryEntry::listToJson(entries).value());
    EXPECT_TRUE(store.upsert(entries[3]));
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_EQ(indexOnDisk(), entries);
}

// Only the names the program's own writes of the index make are swept at a start.
TEST_F(LibraryIndexSaveTest, AStartSweepsOnlyTheIndexWritesOwnTemporaryFiles)
{
    ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(numbered(2)).value()));
    struct Case {
        QString name;
        bool swept;
    };
    const QList<Case> cases{{QStringLiteral("library.json.backup"), false},
                            {QStringLiteral("library.json.bak"), false},
                            {QStringLiteral("library.json.old"), false},
                            {QStringLiteral("library.json.Ab12Cd"), false},
                            {QStringLiteral("library.json.saving"), false},
                            {QStringLiteral("library.json.Ab12Cd.saving.old"), false},
                            {QStringLiteral("library.json.Ab12Cd.saving"), true},
                            {QStringLiteral("library.json.zzzzzz.saving"), true}};
    for (const Case& c : cases)
        ASSERT_TRUE(test::writeAll(QDir(dir()).filePath(c.name), QByteArrayLiteral("a person's copy")));
    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value());
    for (const Case& c : cases)
        EXPECT_NE(QFileInfo::exists(QDir(dir()).filePath(c.name)), c.swept) << c.name.toStdString();

    // What a write makes itself is a name of that kind, and gone once the write landed.
    std::optional<QStringList> seen;
    LibraryIndexFileWriter::setRangeCopy([&](int source, loff_t* offset, int target, size_t length) {
        if (!seen)
            seen = QDir(dir()).entryList({QStringLiteral("library.json.*")}, QDir::Files);
        return ::copy_file_range(source, offset, target, nullptr, length, 0);
    });
    LibraryEntry entry = test::wholeEntries(store).first();
    entry.title = QStringLiteral("once");
    ASSERT_TRUE(store.upsert(entry));
    entry.title = QStringLiteral("twice");
    ASSERT_TRUE(store.upsert(entry));
    ASSERT_TRUE(seen.has_value());
    QStringList temporaries = *seen;
    temporaries.removeIf([&](const QString& name) {
        return std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
    });
    ASSERT_EQ(temporaries.size(), 1) << seen->join(' ').toStdString();
    EXPECT_TRUE(LibraryIndexFileWriter::isTemporaryName(temporaries.first()));
    EXPECT_FALSE(QFileInfo::exists(QDir(dir()).filePath(temporaries.first())));
}

dev_t deviceOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// A library.json that is a symbolic link (into a folder a sync tool keeps) stays one: a save
// replaces the file at the end of its links, beside that file (on its file system), and the next
// start reads it there. The start sweeps the write's own leftovers there too, and nothing else.
TEST_F(LibraryIndexSaveTest, ALinkedIndexIsSavedIntoTheFileItLeadsTo)
{
    const QString synced = QDir(xdg.root()).filePath(QStringLiteral("Synced"));
    const QString inSynced = QDir(synced).filePath(QStringLiteral("library.json"));
    const QString middle = QDir(synced).filePath(QStringLiteral("current.json"));
    const QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/kestrelink-XXXXXX"));
    struct Case {
        QString name;
        QString target;
        // Each link's path and what it holds, the first at library.json.
        QList<std::pair<QString, QString>> links;
        bool targetThere = true;
    };
    QList<Case> cases{
        {QStringLiteral("a link into another folder"), inSynced, {{index(), inSynced}}},
        {QStringLiteral("a relative link"), inSynced, {{index(), QDir(dir()).relativeFilePath(inSynced)}}},
        {QStringLiteral("a chain of two links"), QDir(synced).filePath(QStringLiteral("Deeper/kept.json")),
         {{index(), middle}, {middle, QStringLiteral("Deeper/kept.json")}}},
        {QStringLiteral("a link to a file not there yet"), inSynced, {{index(), inSynced}}, false},
    };
    // Where this machine has a file system apart from the test's: the write is renamed within it.
    if (otherFileSystem.isValid() && deviceOf(otherFileSystem.path()) != deviceOf(xdg.root())) {
        const QString apart = QDir(otherFileSystem.path()).filePath(QStringLiteral("library.json"));
        cases.append({QStringLiteral("a link onto another file system"), apart, {{index(), apart}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QDir(dir()).removeRecursively();
        QDir(synced).removeRecursively();
        const QString folder = QFileInfo(c.target).absolutePath();
        const QString name = QFileInfo(c.target).fileName();
        ASSERT_TRUE(QDir().mkpath(dir()) && QDir().mkpath(folder));
        QList<LibraryEntry> model = c.targetThere ? numbered(3) : QList<LibraryEntry>();
        if (c.targetThere)
            ASSERT_TRUE(test::writeAll(c.target, LibraryEntry::listToJson(model).value()));
        for (const auto& [path, text] : c.links)
            ASSERT_TRUE(test::makeLink(text, path));
        // What a killed run left beside the file, and a person's copy.
        const QString leftover = QDir(folder).filePath(name + QStringLiteral(".Ab12Cd.saving"));
        const QString copy = QDir(folder).filePath(name + QStringLiteral(".backup"));
        ASSERT_TRUE(test::writeAll(leftover, QByteArrayLiteral("[half")));
        ASSERT_TRUE(test::writeAll(copy, QByteArrayLiteral("a person's copy")));
        {
            LibraryStore store(dir());
            ASSERT_FALSE(store.storageError().has_value()) << store.storageErrorText().toStdString();
            EXPECT_EQ(test::wholeEntries(store), model);
            EXPECT_FALSE(QFileInfo::exists(leftover)) << "the write's own leftover is swept";
            EXPECT_TRUE(QFileInfo::exists(copy)) << "the person's copy is kept";

            const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("saved through the link"));
            ASSERT_TRUE(store.upsert(added)) << store.storageErrorText().toStdString();
            model.prepend(added);
            LibraryEntry changed = model.last();
            changed.title = QStringLiteral("saved again");
            ASSERT_TRUE(store.upsert(changed)) << store.storageErrorText().toStdString();
            model.last() = changed;
            EXPECT_FALSE(store.storageError().has_value());
            for (const auto& [path, text] : c.links)
                EXPECT_EQ(test::linkText(path), text) << "the link stays as it was";
            EXPECT_EQ(test::entriesInIndex(c.target), model);
            EXPECT_EQ(QDir(folder).entryList({name + QStringLiteral(".*")}, QDir::Files), QStringList{name + QStringLiteral(".backup")})
                << "nothing of the writes left beside the file";
            EXPECT_EQ(QDir(dir()).entryList({QStringLiteral("library.json*")}, QDir::Files | QDir::System),
                      QStringList{QStringLiteral("library.json")});
        }
        LibraryStore next(dir());
        EXPECT_EQ(test::wholeEntries(next), model) << "the next start reads the file the link leads to";
    }
}

// A link pointed elsewhere while a save runs leads to another index: the save does not land
// where the link led before, but where it leads now, once that was read.
TEST_F(LibraryIndexSaveTest, ALinkPointedElsewhereDuringASaveIsSavedWhereItLeadsThen)
{
    const QString synced = QDir(xdg.root()).filePath(QStringLiteral("Synced"));
    const QString before = QDir(synced).filePath(QStringLiteral("before.json"));
    const QString after = QDir(synced).filePath(QStringLiteral("after.json"));
    ASSERT_TRUE(QDir().mkpath(synced) && QDir().mkpath(dir()));
    ASSERT_TRUE(test::makeLink(before, index()));
    std::atomic<bool> pointed = false;
    LibraryIndexFileWriter::setBeforeReplace([&] {
        if (pointed.exchange(true))
            return;
        const QString repointed = index() + QStringLiteral(".new");
        test::makeLink(after, repointed);
        ::rename(QFile::encodeName(repointed).constData(), QFile::encodeName(index()).constData());
    });
    const auto unhooked = qScopeGuard([] { LibraryIndexFileWriter::setBeforeReplace({}); });

    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value()) << store.storageErrorText().toStdString();
    const LibraryEntry added = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("saved as the link moved"));
    EXPECT_TRUE(store.upsert(added)) << store.storageErrorText().toStdString();
    EXPECT_TRUE(pointed);
    EXPECT_FALSE(QFileInfo::exists(before)) << "not where the link led before";
    EXPECT_EQ(test::entriesInIndex(after), QList<LibraryEntry>{added});
    EXPECT_EQ(test::linkText(index()), after);
}

// Where the file a linked index leads to cannot be written (its folder gone, or one that takes
// no new file), the save fails naming that file, and the link and the file stay as they were.
TEST_F(LibraryIndexSaveTest, ALinkedIndexWhoseFileCannotBeWrittenStaysAsItWas)
{
    const QString synced = QDir(xdg.root()).filePath(QStringLiteral("Synced"));
    const QString target = QDir(synced).filePath(QStringLiteral("library.json"));
    struct Case {
        const char* name;
        bool folderThere;
    };
    QList<Case> cases{{"the folder it leads into is gone", false}};
    // The superuser writes into a folder without the right all the same.
    if (::geteuid() != 0)
        cases.append({"the folder it leads into takes no new file", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QDir(synced).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir()));
        const QList<LibraryEntry> model = c.folderThere ? numbered(3) : QList<LibraryEntry>();
        if (c.folderThere)
            ASSERT_TRUE(test::writeAll(target, LibraryEntry::listToJson(model).value()));
        ASSERT_TRUE(test::makeLink(target, index()));
        const QByteArray before = test::readAll(target);
        if (c.folderThere)
            ASSERT_EQ(::chmod(QFile::encodeName(synced).constData(), 0500), 0);
        const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(synced).constData(), 0700); });

        LibraryStore store(dir());
        ASSERT_FALSE(store.storageError().has_value()) << store.storageErrorText().toStdString();
        EXPECT_FALSE(store.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("not saved"))));
        ASSERT_TRUE(store.storageError().has_value());
        EXPECT_TRUE(store.storageError()->startsWith(
            QStringLiteral("Could not save the library: The file \"%1\" that \"%2\" links to could not be written (").arg(target, index())))
            << store.storageError()->toStdString();
        EXPECT_EQ(test::wholeEntries(store), model) << "the list is put back";
        EXPECT_EQ(test::linkText(index()), target);
        EXPECT_EQ(QFileInfo::exists(target), c.folderThere);
        EXPECT_EQ(test::readAll(target), before);
        if (c.folderThere)
            EXPECT_EQ(QDir(synced).entryList(QDir::Files), QStringList{QStringLiteral("library.json")});
        EXPECT_EQ(QDir(dir()).entryList({QStringLiteral("library.json*")}, QDir::Files | QDir::System),
                  QStringList{QStringLiteral("library.json")});
    }
}

// An entry moved to the Trash and put back from there as a file manager does: the folder at
// its place again, the Trash's note of it gone.
TEST_F(LibraryIndexSaveTest, AnEntryPutBackFromTheTrashIsListedAgain)
{
    struct Case {
        const char* name;
        Kind kind;
        QStringList audio;
    };
    const QList<Case> cases{
        {"a dictation", Kind::dictation, {QStringLiteral("dictation.m4a")}},
        {"a meeting with both its tracks", Kind::meeting, {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}},
        {"a text without audio", Kind::rewrite, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QDir(xdg.dataHome() + QStringLiteral("/Trash")).removeRecursively();
        LibraryEntry entry = test::makeEntry(c.kind, Status::ready, QStringLiteral("[00:00]\nwhat was said"));
        entry.title = QStringLiteral("Trashed by mistake");
        entry.notes = QStringLiteral("## Notes\nkept");
        entry.audioFiles = c.audio;
        if (c.kind == Kind::meeting) {
            entry.chatMessages = QList<MeetingChatMessage>{{QUuid::createUuid(), MeetingChatMessage::Role::user,
                                                            QStringLiteral("a question"), 1.5,
                                                            MeetingChatMessage::State::complete, std::nullopt, std::nullopt}};
        }
        const LibraryEntry stays = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("stays"));
        {
            LibraryStore store(dir());
            ASSERT_TRUE(store.upsert(stays));
            ASSERT_TRUE(store.upsert(entry));
            for (const QString& name : c.audio)
                ASSERT_TRUE(test::writeAll(QDir(store.folder(entry.id).value()).filePath(name), QByteArray(4096, 'a')));
            ASSERT_TRUE(store.folder(entry.id).has_value());
            ASSERT_TRUE(store.trash(entry.id).has_value());
        }
        ASSERT_TRUE(LibraryStore(dir()).entries().size() == 1) << "trashed";
        const QString name = uuidText(entry.id);
        ASSERT_TRUE(QDir().rename(xdg.dataHome() + QStringLiteral("/Trash/files/") + name, QDir(dir()).filePath(name)));
        ASSERT_TRUE(QFile::remove(xdg.dataHome() + QStringLiteral("/Trash/info/") + name + QStringLiteral(".trashinfo")));

        {
            LibraryStore store(dir());
            ASSERT_FALSE(store.storageError().has_value());
            ASSERT_EQ(store.entries().size(), 2);
            EXPECT_EQ(test::entryOf(store, entry.id), entry) << "title, transcript, notes, chat and audio";
            for (const QString& file : c.audio)
                EXPECT_TRUE(QFileInfo(store.audioFilePath(file, entry).value()).isFile());
            EXPECT_EQ(test::entryOf(store, stays.id), stays);
        }
        EXPECT_EQ(LibraryStore(dir()).entries().size(), 2) << "written into the index";
        EXPECT_TRUE(indexOnDisk().contains(entry));
        EXPECT_FALSE(QFileInfo::exists(QDir(QDir(dir()).filePath(name)).filePath(QStringLiteral("entry.json"))))
            << "listed by the index now, not by its folder";

        // Taken out of the index by hand: no entry file lists it again (a folder with audio is
        // listed as any interrupted recording is, without the entry's texts).
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson({stays}).value()));
        LibraryStore afterRemoval(dir());
        EXPECT_EQ(test::entryOf(afterRemoval, stays.id), stays);
        const auto again = test::entryOf(afterRemoval, entry.id);
        EXPECT_TRUE(!again || (again->transcript.isEmpty() && again->notes.isEmpty())) << "not from its entry file";
    }
}

// A folder put back whose entry file cannot be read stays as it is and unlisted.
TEST_F(LibraryIndexSaveTest, AFolderWithAnUnreadableEntryFileIsLeftAlone)
{
    const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("words"));
    const LibraryEntry another = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("another"));
    struct Case {
        const char* name;
        QByteArray text;
    };
    const QByteArray entryText = QJsonDocument(entry.toJson().value()).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(entryText.contains("\"title\":\"Entry\""));
    const QList<Case> cases{{"no JSON", QByteArrayLiteral("{\"id\": ")},
                            {"no entry", QByteArrayLiteral("[1, 2]")},
                            {"another entry's", QJsonDocument(another.toJson().value()).toJson()},
                            {"an escape JSON does not have", QByteArray(entryText).replace("\"title\":\"Entry\"", "\"title\":\"En\\qtry\"")},
                            {"a tab as it stands", QByteArray(entryText).replace("\"title\":\"Entry\"", "\"title\":\"En\ttry\"")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        const QString folder = QDir(dir()).filePath(uuidText(entry.id));
        ASSERT_TRUE(test::writeAll(QDir(folder).filePath(QStringLiteral("entry.json")), c.text));
        ASSERT_TRUE(test::writeAll(QDir(folder).filePath(QStringLiteral("dictation.m4a")), QByteArray(4096, 'a')));
        LibraryStore store(dir());
        EXPECT_FALSE(store.storageError().has_value());
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_EQ(test::readAll(QDir(folder).filePath(QStringLiteral("entry.json"))), c.text);
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("dictation.m4a"))));
    }
}

} // namespace
} // namespace kestrelink
