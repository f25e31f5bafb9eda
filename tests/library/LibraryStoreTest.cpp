#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

class LibraryStoreTest : public test::XdgTest {
protected:
    // The home folder on the same file system as the library, so that the Trash used is
    // $XDG_DATA_HOME/Trash and not the top-level Trash of another mount.
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        qputenv("HOME", xdg.root().toLocal8Bit());
    }
    void TearDown() override { qputenv("HOME", m_home); }

    QString dir() const { return LibraryStore::defaultDirectory(); }
    QString index() const { return QDir(dir()).filePath(QStringLiteral("library.json")); }
    QString trashFiles() const { return QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files")); }

    void writeIndex(const QList<LibraryEntry>& entries)
    {
        ASSERT_TRUE(test::writeAll(index(), *LibraryEntry::listToJson(entries)));
    }

    QList<LibraryEntry> indexOnDisk() const
    {
        const auto entries = LibraryEntry::listFromJson(test::readAll(index()));
        return entries.value_or(QList<LibraryEntry>{});
    }

    QByteArray m_home;

    // Makes every later write of the index fail: a folder cannot be replaced by a file.
    void blockIndex()
    {
        QFile::remove(index());
        ASSERT_TRUE(QDir().mkpath(index()));
    }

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

TEST_F(LibraryStoreTest, FirstStartWritesNothingUntilTheFirstChange)
{
    LibraryStore store(dir());
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_TRUE(QFileInfo(dir()).isDir());
    EXPECT_EQ(QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});

    const LibraryEntry first = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("a"));
    const LibraryEntry second = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("b"));
    ASSERT_TRUE(store.upsert(first));
    ASSERT_TRUE(store.upsert(second));
    LibraryEntry changed = first;
    changed.title = QStringLiteral("changed");
    ASSERT_TRUE(store.upsert(changed));
    const QList<LibraryEntry> expected{second, changed};
    EXPECT_EQ(store.entries(), expected) << "a new id comes first, a known id keeps its place";
    EXPECT_EQ(indexOnDisk(), expected);
    EXPECT_EQ(store.entry(first.id), changed);

    // A change deep inside an entry reaches the index too.
    LibraryEntry nested = changed;
    nested.transcriptionPlan = MeetingTranscriptionPlan{2, QString(), {{0, 45, std::nullopt}}};
    ASSERT_TRUE(store.upsert(nested));
    nested.transcriptionPlan->parts[0].text = QStringLiteral("done");
    ASSERT_TRUE(store.upsert(nested));
    EXPECT_EQ(indexOnDisk(), (QList<LibraryEntry>{second, nested}));
    EXPECT_FALSE(store.entry(QUuid::createUuid()).has_value());
}

TEST_F(LibraryStoreTest, UnreadableIndexIsNeverOverwritten)
{
    QJsonObject withoutChunks = LibraryEntry(test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("x"))).toJson().value();
    withoutChunks.remove(QStringLiteral("completedChunks"));
    const QByteArray fixtures[] = {
        QByteArrayLiteral("{ this is not json"),
        QJsonDocument(QJsonArray{withoutChunks}).toJson(),
        QByteArrayLiteral("[{\"id\":\"") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
            + QByteArrayLiteral("\",\"kind\":\"dictation\",\"title\":\"\",\"date\":0,\"duration\":0,\"transcript\":\"\","
                                "\"notes\":\"\",\"status\":\"archived\",\"audioFiles\":[],\"completedChunks\":0}]"),
    };
    for (const QByteArray& fixture : fixtures) {
        ASSERT_TRUE(test::writeAll(index(), fixture));
        LibraryStore store(dir());
        ASSERT_TRUE(store.storageError().has_value());
        EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not open the library: ")))
            << store.storageError()->toStdString();
        EXPECT_TRUE(store.entries().isEmpty());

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

TEST_F(LibraryStoreTest, LibraryFolderThatCannotBeCreated)
{
    ASSERT_TRUE(test::writeAll(dir(), QByteArrayLiteral("a file where the folder belongs")));
    LibraryStore store(dir());
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not open the library: ")));
    EXPECT_FALSE(store.upsert(test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("x"))));
    EXPECT_EQ(test::readAll(dir()), QByteArrayLiteral("a file where the folder belongs"));
}

TEST_F(LibraryStoreTest, RepairsAtLoadArePersisted)
{
    const LibraryEntry recording = test::makeEntry(Kind::dictation, Status::recording);
    const LibraryEntry transcribing = test::makeEntry(Kind::meeting, Status::transcribing);
    LibraryEntry legacyPlan = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("old"));
    legacyPlan.transcriptionPlan = MeetingTranscriptionPlan{1, QString(), {{0, 45, QStringLiteral("a")}, {45, 45, QStringLiteral("b")}, {90, 5, std::nullopt}}};
    LibraryEntry legacyRecording = legacyPlan;
    legacyRecording.id = QUuid::createUuid();
    legacyRecording.status = Status::recording;
    LibraryEntry legacySinglePart = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("fine"));
    legacySinglePart.transcriptionPlan = MeetingTranscriptionPlan{1, QString(), {{0, 45, QStringLiteral("a")}}};
    LibraryEntry currentPlan = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("fine"));
    currentPlan.transcriptionPlan = MeetingTranscriptionPlan{2, QString(), {{0, 45, QStringLiteral("a")}, {45, 45, QStringLiteral("b")}}};
    LibraryEntry chat = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("talk"));
    chat.chatMessages = QList<MeetingChatMessage>{
        {QUuid::createUuid(), MeetingChatMessage::Role::user, QStringLiteral("q"), 1, MeetingChatMessage::State::complete, std::nullopt, std::nullopt},
        {QUuid::createUuid(), MeetingChatMessage::Role::assistant, QStringLiteral("partial answ"), 2,
         MeetingChatMessage::State::responding, std::nullopt, QList<QUuid>{}}};
    writeIndex({recording, transcribing, legacyPlan, legacyRecording, legacySinglePart, currentPlan, chat});

    LibraryStore store(dir());
    ASSERT_FALSE(store.storageError().has_value());
    const QList<LibraryEntry> onDisk = indexOnDisk();
    ASSERT_EQ(onDisk, store.entries());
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
    const QByteArray repairedIndex = test::readAll(index());
    ASSERT_TRUE(test::writeAll(index(), repairedIndex + QByteArrayLiteral("\n")));
    LibraryStore again(dir());
    EXPECT_EQ(again.entries(), onDisk);
    EXPECT_EQ(test::readAll(index()), repairedIndex + QByteArrayLiteral("\n"));
}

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
    EXPECT_EQ(store.voiceProgress().progress().totalWords(), 2) << "loaded entries are credited";
}

TEST_F(LibraryStoreTest, FailedSaveMakesTheStoreRefuseForTheRestOfTheRun)
{
    LibraryStore store(dir());
    const LibraryEntry kept = test::makeEntry(Kind::meeting, Status::saved);
    ASSERT_TRUE(store.upsert(kept));
    const QString keptFolder = store.folder(kept.id).value();
    blockIndex();

    QSignalSpy errorSpy(&store, &LibraryStore::storageErrorChanged);
    const LibraryEntry refused = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("some words"));
    EXPECT_FALSE(store.upsert(refused));
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not save the library: ")));
    EXPECT_EQ(errorSpy.count(), 1);
    EXPECT_EQ(store.entries(), QList<LibraryEntry>{kept}) << "the list is put back";
    EXPECT_TRUE(store.voiceProgress().progress().credits.isEmpty()) << "nothing credited for an unsaved entry";

    ASSERT_TRUE(QDir(index()).removeRecursively());
    EXPECT_FALSE(store.upsert(refused)) << "the refusal is sticky";
    EXPECT_TRUE(store.trash(kept.id).has_value());
    EXPECT_TRUE(QFileInfo(keptFolder).isDir()) << "trash does nothing while refusing";
    EXPECT_EQ(store.entries(), QList<LibraryEntry>{kept});
    const auto created = store.createDictationEntry(std::nullopt);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, LibraryFailure::Kind::notSaved);
    EXPECT_EQ(created.error().message, *store.storageError());
    EXPECT_FALSE(QFileInfo::exists(index())) << "nothing was written after the failure";
    EXPECT_EQ(errorSpy.count(), 1);
}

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

    store.discardUnfinishedDictation(created->id);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(indexOnDisk().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "a folder without audio is deleted";
    EXPECT_FALSE(QFileInfo::exists(trashFiles()));
}

TEST_F(LibraryStoreTest, DiscardingADictationWithAudioMovesItToTheTrash)
{
    LibraryStore store(dir());
    const LibraryEntry created = store.createDictationEntry(std::nullopt).value();
    writeAudio(created, QStringLiteral("dictation.m4a"), 4096);
    store.discardUnfinishedDictation(created.id);
    EXPECT_TRUE(store.entries().isEmpty());
    const QString id = created.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(created.id)));
    EXPECT_EQ(QFileInfo(QDir(trashFiles()).filePath(id + QStringLiteral("/dictation.m4a"))).size(), 4096);
    const QJsonDocument saved = QJsonDocument::fromJson(test::readAll(QDir(trashFiles()).filePath(id + QStringLiteral("/entry.json"))));
    EXPECT_EQ(LibraryEntry::fromJson(saved.object()), created);
}

TEST_F(LibraryStoreTest, DiscardKeepsEverythingElse)
{
    LibraryStore store(dir());
    LibraryEntry spoken = store.createDictationEntry(std::nullopt).value();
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

    LibraryEntry unfinished = store.createDictationEntry(std::nullopt).value();
    blockIndex();
    store.discardUnfinishedDictation(unfinished.id);
    ASSERT_TRUE(store.storageError().has_value());
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not update the library: ")));
    EXPECT_EQ(store.entries().size(), 4);
    EXPECT_TRUE(QFileInfo(store.folderPath(unfinished.id)).isDir()) << "the folder stays when the index did not change";
}

TEST_F(LibraryStoreTest, EachChangeNamesItsEntryBeforeTheListChanges)
{
    LibraryStore store(dir());
    QStringList events;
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
    const LibraryEntry dictation = store.createDictationEntry(std::nullopt).value();
    store.discardUnfinishedDictation(dictation.id);
    ASSERT_TRUE(store.trash(entry.id).has_value());
    const QString e = entry.id.toString(), d = dictation.id.toString();
    EXPECT_EQ(events, (QStringList{"added " + e, "list", "updated " + e, "list", "added " + d, "list",
                                   "removed " + d, "list", "removed " + e, "list"}));

    events.clear();
    blockIndex();
    EXPECT_FALSE(store.upsert(test::makeEntry(Kind::dictation, Status::ready)));
    EXPECT_TRUE(events.isEmpty()) << "a refused save changes no entry";
}

TEST_F(LibraryStoreTest, TextEntries)
{
    LibraryStore store(dir());
    store.addTextEntry(QStringLiteral(" \n\t \n"), Kind::rewrite);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(index()));

    QString text;
    for (int line = 0; text.size() < 200; ++line)
        text += QStringLiteral("Line %1 of the text\n").arg(line);
    text = text.left(200);
    store.addTextEntry(text, Kind::dictation);
    ASSERT_EQ(store.entries().size(), 1);
    const LibraryEntry entry = store.entries().first();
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
    EXPECT_EQ(store.entries().first().title, QString(QStringLiteral("🎉")).repeated(65));
}

TEST_F(LibraryStoreTest, AudioContentAndUnsafeNames)
{
    LibraryStore store(dir());
    LibraryEntry entry = test::makeEntry(Kind::meeting, Status::saved);
    entry.audioFiles = {QStringLiteral("header.wav"), QStringLiteral("microphone.m4a"), QStringLiteral("../outside.m4a"),
                        QStringLiteral("."), QStringLiteral(".."), QStringLiteral("sub/inner.m4a")};
    writeAudio(entry, QStringLiteral("header.wav"), 44);
    writeAudio(entry, QStringLiteral("microphone.m4a"), 45);
    ASSERT_TRUE(test::writeAll(QDir(dir()).filePath(QStringLiteral("outside.m4a")), QByteArray(1000, 'x')));
    writeAudio(entry, QStringLiteral("sub/inner.m4a"), 1000);

    EXPECT_FALSE(store.audioFileHasContent(QStringLiteral("header.wav"), entry));
    EXPECT_TRUE(store.audioFileHasContent(QStringLiteral("microphone.m4a"), entry));
    EXPECT_FALSE(store.audioFileHasContent(QStringLiteral("missing.caf"), entry));
    for (const char* name : {"../outside.m4a", ".", "..", "sub/inner.m4a", ""}) {
        EXPECT_FALSE(store.audioFileHasContent(QString::fromUtf8(name), entry)) << name;
        EXPECT_FALSE(store.audioFilePath(QString::fromUtf8(name), entry).has_value()) << name;
    }
    EXPECT_TRUE(store.hasAudio(entry));
    entry.audioFiles = {QStringLiteral("header.wav"), QStringLiteral("../outside.m4a"), QStringLiteral("..")};
    EXPECT_FALSE(store.hasAudio(entry));
    entry.audioFiles.clear();
    EXPECT_FALSE(store.hasAudio(entry));
}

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
    EXPECT_EQ(store.entries(), QList<LibraryEntry>{other});
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{other});
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(entry.id)));

    const QDir inTrash(QDir(trashFiles()).filePath(entry.id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(QFileInfo(inTrash.filePath(QStringLiteral("microphone.m4a"))).size(), 2048);
    const QJsonDocument saved = QJsonDocument::fromJson(test::readAll(inTrash.filePath(QStringLiteral("entry.json"))));
    ASSERT_TRUE(saved.isObject());
    EXPECT_EQ(LibraryEntry::fromJson(saved.object()), entry);
    const QString info = QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/info/") + inTrash.dirName() + QStringLiteral(".trashinfo"));
    EXPECT_TRUE(QFileInfo::exists(info)) << "the Trash can put the folder back";

    EXPECT_TRUE(store.trash(QUuid::createUuid()).has_value()) << "an unknown id is no error";
}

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
    EXPECT_EQ(store.entries(), QList<LibraryEntry>{entry});
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{entry});
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_TRUE(QFileInfo::exists(QDir(store.folderPath(entry.id)).filePath(QStringLiteral("entry.json"))));
}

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

TEST_F(LibraryStoreTest, RestoreTakesTheStagedFolderOrLeavesEverythingAsItWas)
{
    LibraryStore store(dir());
    const QString staged = QDir(dir()).filePath(QStringLiteral("kestrelink-restore-staging"));
    auto stage = [&] { ASSERT_TRUE(test::writeAll(QDir(staged).filePath(QStringLiteral("microphone.m4a")), QByteArray(100, 'm'))); };

    LibraryEntry restored = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("t"));
    restored.audioFiles = {QStringLiteral("microphone.m4a")};
    restored.chatMessages = QList<MeetingChatMessage>{{QUuid::createUuid(), MeetingChatMessage::Role::assistant,
                                                       QStringLiteral("half"), 3, MeetingChatMessage::State::responding,
                                                       std::nullopt, std::nullopt}};
    stage();
    ASSERT_TRUE(store.restore(restored, staged).has_value());
    EXPECT_FALSE(QFileInfo::exists(staged));
    const auto listed = store.entry(restored.id);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->chatMessages->first().state, MeetingChatMessage::State::stopped);
    EXPECT_TRUE(store.hasAudio(*listed));

    stage();
    const auto again = store.restore(restored, staged);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, LibraryFailure::Kind::restoreRefused);
    EXPECT_EQ(again.error().message, QStringLiteral("The local library cannot accept this backup yet."));

    LibraryEntry taken = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(QDir().mkpath(store.folderPath(taken.id)));
    const auto unsafe = store.restore(taken, staged);
    ASSERT_FALSE(unsafe.has_value());
    EXPECT_EQ(unsafe.error().kind, LibraryFailure::Kind::unsafeFile);
    EXPECT_EQ(unsafe.error().message, QStringLiteral("This backup contains an invalid audio filename."));
    EXPECT_TRUE(QFileInfo::exists(QDir(staged).filePath(QStringLiteral("microphone.m4a")))) << "nothing moved";
    EXPECT_FALSE(store.entry(taken.id).has_value());

    LibraryEntry unsaved = test::makeEntry(Kind::meeting, Status::ready);
    blockIndex();
    const auto failed = store.restore(unsaved, staged);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, LibraryFailure::Kind::restoreNotSaved);
    EXPECT_EQ(failed.error().message, *store.storageError());
    EXPECT_TRUE(QFileInfo::exists(QDir(staged).filePath(QStringLiteral("microphone.m4a")))) << "moved back";
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(unsaved.id)));
    EXPECT_FALSE(store.entry(unsaved.id).has_value());
}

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
    EXPECT_EQ(store.entries(), QList<LibraryEntry>{good});
    EXPECT_EQ(test::readAll(index()), before) << "no null reaches the index";
}

TEST_F(LibraryStoreTest, SavedEntriesEarnVoiceProgress)
{
    LibraryStore store(dir());
    LibraryEntry dictation = store.createDictationEntry(std::nullopt).value();
    EXPECT_TRUE(store.voiceProgress().progress().credits.isEmpty());
    dictation.status = Status::ready;
    dictation.transcript = QStringLiteral("Three little words");
    ASSERT_TRUE(store.upsert(dictation));
    EXPECT_EQ(store.voiceProgress().progress().totalWords(), 3);
    ASSERT_TRUE(store.trash(dictation.id).has_value());
    EXPECT_EQ(store.voiceProgress().progress().totalWords(), 3) << "credits never shrink";

    LibraryStore reopened(dir());
    EXPECT_EQ(reopened.voiceProgress().progress().totalWords(), 3);
}

} // namespace
} // namespace kestrelink
