/*
 * Checks the way of an entry's audio into a backup and back. Manifest::build reads each audio
 * file, cuts it into chunks, stores them in a staging folder under their SHA-256 digests and
 * returns a manifest that lists them in order. restoreAudio takes that manifest and a chunk folder
 * and rebuilds the files in a new output folder. Callbacks in the options let the tests step in
 * between chunks to change files, count calls or cancel. Further tests cover the uncached file
 * access below this and the naming and sweeping of staging folders.
 */
#include "core/cloud/BackupFiles.h"
#include "core/cloud/CloudLibraryManifest.h"
#include "core/cloud/CloudStagingFolders.h"
#include "tests/cloud/CloudFixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

using Manifest = CloudLibraryManifest;
using Failure = CloudManifestFailure;

// GoogleTest creates a new fixture object for each test, so a test starts with its own library
// folder and sees no staging left by another. Cases looped inside one test do share it and have to
// clean up themselves.
class BackupStaging : public ::testing::Test {
protected:
    // Gives only the path. The folder does not exist until Manifest::build, or a test case,
    // creates it.
    QString stagingFolder() const { return library.sub(QStringLiteral(".staging/Kestrelink-backup-1")); }

    // Builds with default options, so no needsChunk callback is set and each distinct chunk is
    // written to the staging folder.
    std::expected<Manifest, CloudError> stage(const LibraryEntry& entry)
    {
        return Manifest::build(entry, library.path(), stagingFolder());
    }

    LibraryFolder library;
};

// Hidden and system entries are included so that leftover temporary files, links and pipes show up
// too. The result is sorted by name, so expected lists must be sorted as well. A folder that does
// not exist also gives an empty list, which is why some tests check isDir() separately.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Growing the file with resize sets its length without writing the data, so on a file system with
// sparse files a size of many gigabytes takes almost no disk space.
bool makeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

TEST_F(BackupStaging, CutsFilesIntoFullChunksNamedByDigestAndWritesEachOnce)
{
    // The same block appears twice in each file, and both files have the same bytes. That makes
    // six chunk references in the manifest but only two distinct digests.
    const QByteArray block = patternBytes(chunkSize, 1);
    const QByteArray tail = patternBytes(5, 2);
    const QByteArray audio = block + block + tail;
    LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a"), QStringLiteral("copy.m4a")});
    ASSERT_TRUE(library.writeAudio(entry, QStringLiteral("microphone.m4a"), audio));
    ASSERT_TRUE(library.writeAudio(entry, QStringLiteral("copy.m4a"), audio));

    const auto manifest = stage(entry);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->schema, 1);
    EXPECT_EQ(manifest->entry, entry);
    // Repeated chunks stay in the list, in file order, because reassembly follows this list to put
    // the bytes back.
    const QList<Manifest::Chunk> chunks = {{sha256Text(block), chunkSize}, {sha256Text(block), chunkSize},
                                           {sha256Text(tail), 5}};
    const QList<Manifest::AudioFile> expected = {
        {QStringLiteral("microphone.m4a"), audio.size(), sha256Text(audio), chunks},
        {QStringLiteral("copy.m4a"), audio.size(), sha256Text(audio), chunks}};
    EXPECT_EQ(manifest->audio, expected);

    // Digests have no relation to the order of the chunks, so the names are sorted to match what
    // namesIn returns.
    QStringList staged = {sha256Text(block), sha256Text(tail)};
    staged.sort();
    EXPECT_EQ(namesIn(stagingFolder()), staged) << "one file per distinct chunk, no temporary left";
    EXPECT_EQ(fileBytes(QDir(stagingFolder()).filePath(sha256Text(block))), block);
    EXPECT_EQ(fileBytes(QDir(stagingFolder()).filePath(sha256Text(tail))), tail);
}

TEST_F(BackupStaging, EntryWithoutAudioLeavesAnEmptyStagingFolder)
{
    const LibraryEntry entry = finishedEntry();
    const auto manifest = stage(entry);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_TRUE(manifest->audio.isEmpty());
    // Checked apart from the empty listing, which a missing folder would give as well.
    EXPECT_TRUE(QFileInfo(stagingFolder()).isDir());
    EXPECT_TRUE(namesIn(stagingFolder()).isEmpty());
}

TEST_F(BackupStaging, RefusesWhatCannotBeBackedUpSafely)
{
    struct Case {
        const char* name;
        QStringList audioFiles;
        // Sets up the disk for the case. It runs after the library folder was emptied and just
        // before the build.
        std::function<void(const LibraryEntry&)> prepare;
        // For a CloudFileError only the code is compared, so the path and the operation can stay
        // empty here.
        CloudError expected;
        // Tells whether the staging folder exists after the refusal. False means the entry was
        // turned down on its own data, before the folder was made.
        bool createsStaging = true;
        LibraryEntry::Status status = LibraryEntry::Status::ready;
    };
    const QString name = QStringLiteral("microphone.m4a");
    const auto write = [&](const QByteArray& bytes) {
        // The bytes are captured by value because the parameter is gone by the time the returned
        // function runs; the library and the name outlive it and are captured by reference.
        return [&, bytes](const LibraryEntry& e) { ASSERT_TRUE(library.writeAudio(e, name, bytes)); };
    };
    // These files are never created. The expected error is invalidManifest and not ENOENT, so the
    // number of files has to be checked before any of them is opened.
    QStringList seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QStringLiteral("%1.caf").arg(i));
    const std::vector<Case> cases = {
        {"still transcribing", {name}, write("abc"), Failure::unstableRecording, false, LibraryEntry::Status::transcribing},
        {"still recording", {name}, write("abc"), Failure::unstableRecording, false, LibraryEntry::Status::recording},
        {"17 files", seventeen, [](const LibraryEntry&) {}, Failure::invalidManifest, false},
        {"a name twice", {name, name}, write("abc"), Failure::invalidManifest, false},
        {"an empty file", {name}, write(""), Failure::missingAudio},
        {"a missing file", {name}, [&](const LibraryEntry& e) { QDir().mkpath(library.entryFolder(e)); },
         CloudFileError{ENOENT, {}, {}}},
        {"a missing entry folder", {name}, [](const LibraryEntry&) {}, CloudFileError{ENOENT, {}, {}}},
        {"an unsafe name", {QStringLiteral("../outside.m4a")},
         [&](const LibraryEntry& e) { QDir().mkpath(library.entryFolder(e)); }, Failure::unsafeFile},
        {"a symbolic link",
         {name},
         [&](const LibraryEntry& e) {
             // The link leads to a good file in the same entry folder, so the refusal can come
             // only from its being a link, not from where it points.
             ASSERT_TRUE(library.writeAudio(e, QStringLiteral("real.m4a"), "abc"));
             ASSERT_TRUE(QFile::link(library.audioPath(e, QStringLiteral("real.m4a")), library.audioPath(e, name)));
         },
         Failure::unsafeFile},
        {"an entry folder that is a symbolic link",
         {name},
         [&](const LibraryEntry& e) {
             // Here the file itself is an ordinary one with three bytes, and only the folder above
             // it is a link. Checking just the last part of the path would let this through.
             const QString elsewhere = library.sub(QStringLiteral("elsewhere"));
             QDir().mkpath(elsewhere);
             QFile audio(elsewhere + u'/' + name);
             ASSERT_TRUE(audio.open(QIODevice::WriteOnly) && audio.write("abc") == 3);
             ASSERT_TRUE(QFile::link(elsewhere, library.entryFolder(e)));
         },
         Failure::unsafeFile},
        {"a folder in place of the file",
         {name}, [&](const LibraryEntry& e) { QDir().mkpath(library.audioPath(e, name)); }, Failure::unsafeFile},
        {"a named pipe",
         {name},
         [&](const LibraryEntry& e) {
             // A plain blocking open for reading waits until a pipe has a writer, and nobody
             // writes here. The build must recognise the pipe without such a wait, or the test
             // would hang instead of failing.
             QDir().mkpath(library.entryFolder(e));
             ASSERT_EQ(::mkfifo(QFile::encodeName(library.audioPath(e, name)).constData(), 0600), 0);
         },
         Failure::unsafeFile},
        {"a sparse file of 10 GiB + 1",
         {name},
         [&](const LibraryEntry& e) {
             // One byte over the total limit. The size alone must lead to the refusal, as reading
             // this much data would take very long.
             QDir().mkpath(library.entryFolder(e));
             ASSERT_TRUE(makeSparseFile(library.audioPath(e, name), Manifest::maxTotalBytes + 1));
         },
         Failure::invalidManifest},
        {"a chunk that cannot be written",
         {name},
         [&](const LibraryEntry& e) {
             // A folder already sits where the chunk of "abc" should go, so writing it fails with
             // EISDIR. This also creates the staging folder ahead of the build, which has to
             // accept one that exists.
             write("abc")(e);
             QDir().mkpath(QDir(stagingFolder()).filePath(sha256Text("abc")));
         },
         CloudFileError{EISDIR, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The staging folder lies inside the library, so this clears it too. Otherwise the checks
        // on its existence below would see the folder of the previous case.
        QDir(library.path()).removeRecursively();
        QDir().mkpath(library.path());
        LibraryEntry entry = finishedEntry(c.audioFiles);
        // Must be set before prepare and the build get the entry, since the status decides the
        // first two cases.
        entry.status = c.status;
        c.prepare(entry);
        const auto result = stage(entry);
        ASSERT_FALSE(result.has_value());
        if (const auto* file = c.expected.as<CloudFileError>()) {
            ASSERT_TRUE(result.error().is<CloudFileError>()) << result.error();
            EXPECT_EQ(result.error().as<CloudFileError>()->code, file->code) << result.error();
        } else {
            EXPECT_EQ(result.error(), c.expected) << result.error();
        }
        EXPECT_EQ(QFileInfo::exists(stagingFolder()), c.createsStaging);
        // Cases with a file error are left out because the one for EISDIR puts its own folder into
        // staging, so the listing is not empty there.
        if (c.createsStaging && c.expected.as<CloudFileError>() == nullptr) {
            EXPECT_TRUE(namesIn(stagingFolder()).isEmpty()) << "nothing was read or written";
        }
    }
}

TEST_F(BackupStaging, FileThatGrowsOrShrinksWhileReadIsUnstable)
{
    const QString name = QStringLiteral("microphone.m4a");
    // The change lands once the first chunk has been read, while the rest is still to come.
    const QByteArray audio = patternBytes(10 * chunkSize, 4);
    // Both changes happen behind the back of the running build. Growing adds one chunk to the ten;
    // shrinking leaves one full chunk and a single byte, so the second chunk comes up short.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> changes = {
        {"grows", [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(chunkSize, 'x'));
         }},
        {"shrinks", [](const QString& path) { ASSERT_TRUE(QFile::resize(path, chunkSize + 1)); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Removes the chunks staged in the previous round, so both rounds start alike.
        QDir(stagingFolder()).removeRecursively();
        const LibraryEntry entry = finishedEntry({name});
        ASSERT_TRUE(library.writeAudio(entry, name, audio));
        const QString path = library.audioPath(entry, name);
        bool changed = false;
        CloudStagingOptions options;
        // Used as a hook into the running build: it is asked about a digest, so the bytes of that
        // chunk must have been read already. Returning true lets the build go on as usual.
        options.needsChunk = [&](const QString&) -> std::expected<bool, CloudError> {
            // std::exchange returns the old value and sets the flag, so the file is changed at the
            // first question only, however many follow.
            if (!std::exchange(changed, true))
                change(path);
            return true;
        };
        const std::expected<Manifest, CloudError> result = Manifest::build(entry, library.path(), stagingFolder(), options);
        // Without this, an error from before the first chunk could pass for the one this test is
        // about.
        ASSERT_TRUE(changed) << "no chunk was read";
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), CloudError(Failure::unstableRecording)) << result.error();
    }
}

TEST_F(BackupStaging, ReassemblyRebuildsTheFilesByteForByte)
{
    // Two full chunks and a rest of 9 bytes, so the rebuilt file has to join whole chunks and a
    // short last one.
    const QByteArray first = patternBytes(2 * chunkSize + 9, 5);
    const QByteArray second = patternBytes(1000, 6);
    const LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a"), QStringLiteral("system audio.caf")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], first));
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[1], second));
    const auto manifest = stage(entry);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();

    // The parent folder "restore" does not exist yet either, so restoreAudio has to create the
    // whole path.
    const QString output = library.sub(QStringLiteral("restore/restored"));
    const auto restored = manifest->restoreAudio(stagingFolder(), output);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(namesIn(output), QStringList({QStringLiteral("microphone.m4a"), QStringLiteral("system audio.caf")}));
    EXPECT_EQ(fileBytes(QDir(output).filePath(entry.audioFiles[0])), first);
    EXPECT_EQ(fileBytes(QDir(output).filePath(entry.audioFiles[1])), second);

    // The output folder now exists, so a second restore must stop before it touches anything; the
    // first file is compared again to show that.
    const auto again = manifest->restoreAudio(stagingFolder(), output);
    EXPECT_EQ(again, std::unexpected(CloudError(Failure::unsafeFile))) << "an existing folder is never written into";
    EXPECT_EQ(fileBytes(QDir(output).filePath(entry.audioFiles[0])), first);

    // A manifest without audio needs no chunks, so it succeeds although the chunk folder named
    // here does not exist. The output folder is still created, just empty.
    Manifest empty;
    empty.entry = finishedEntry();
    const QString emptyOutput = library.sub(QStringLiteral("empty/restored"));
    ASSERT_TRUE(empty.restoreAudio(library.sub(QStringLiteral("no-chunks")), emptyOutput).has_value());
    EXPECT_TRUE(QFileInfo(emptyOutput).isDir());
    EXPECT_TRUE(namesIn(emptyOutput).isEmpty());
}

TEST_F(BackupStaging, ReassemblyLeavesNothingWhenAChunkIsBadOrMissing)
{
    const QByteArray first = patternBytes(700, 7);
    // Gives two chunks, a full one and one of 3 bytes. The short one is the target that the cases
    // damage.
    const QByteArray second = patternBytes(chunkSize + 3, 8);
    const LibraryEntry entry = finishedEntry({QStringLiteral("a.m4a"), QStringLiteral("b.m4a")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], first));
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[1], second));
    const auto staged = stage(entry);
    ASSERT_TRUE(staged.has_value()) << staged.error();
    // The failing chunk belongs to the second file, after the first was rebuilt.
    const QString target = staged->audio[1].chunks[1].sha256;

    struct Case {
        const char* name;
        // Gets the path of a copied chunk folder and a copied manifest, so it may damage either
        // without affecting the next case.
        std::function<void(const QString& chunks, Manifest&)> spoil;
        CloudError expected;
    };
    // The first case writes "xyz", 3 bytes like the real chunk, so the length is right and only
    // the digest can give it away. The next one cuts the chunk from 3 bytes to 2.
    const std::vector<Case> cases = {
        {"bytes that do not match the name",
         [&](const QString& chunks, Manifest&) { QFile::remove(chunks + u'/' + target); QFile f(chunks + u'/' + target); f.open(QIODevice::WriteOnly); f.write(QByteArray("xyz")); },
         Failure::corruptAudio},
        {"one byte short",
         [&](const QString& chunks, Manifest&) { QFile::resize(chunks + u'/' + target, 2); },
         Failure::corruptAudio},
        {"a symbolic link",
         [&](const QString& chunks, Manifest&) {
             // The bytes behind the link are the right ones, so a check of the digest alone would
             // accept them; the link itself must be refused.
             QFile::rename(chunks + u'/' + target, chunks + QStringLiteral("/real"));
             QFile::link(chunks + QStringLiteral("/real"), chunks + u'/' + target);
         },
         Failure::corruptAudio},
        {"a whole file that does not match its digest",
         [](const QString&, Manifest& m) { m.audio[1].sha256 = QString(64, QLatin1Char('0')); },
         Failure::corruptAudio},
        {"a missing chunk", [&](const QString& chunks, Manifest&) { QFile::remove(chunks + u'/' + target); },
         CloudFileError{ENOENT, {}, {}}},
        {"a manifest that fails validation", [](const QString&, Manifest& m) { m.schema = 2; }, Failure::invalidManifest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chunks = library.sub(QStringLiteral("chunks"));
        QDir(chunks).removeRecursively();
        QDir().mkpath(chunks);
        // Works on copies, because the staging folder is the good source for all the cases and is
        // filled only once.
        for (const QString& name : namesIn(stagingFolder()))
            ASSERT_TRUE(QFile::copy(QDir(stagingFolder()).filePath(name), QDir(chunks).filePath(name)));
        Manifest manifest = *staged;
        c.spoil(chunks, manifest);

        const QString output = library.sub(QStringLiteral("download/restored"));
        const auto result = manifest.restoreAudio(chunks, output);
        ASSERT_FALSE(result.has_value());
        if (const auto* file = c.expected.as<CloudFileError>()) {
            ASSERT_TRUE(result.error().is<CloudFileError>()) << result.error();
            EXPECT_EQ(result.error().as<CloudFileError>()->code, file->code);
        } else {
            EXPECT_EQ(result.error(), c.expected) << result.error();
        }
        // The folder must be gone as a whole, including the first file that was already complete,
        // so nobody finds a partial restore. It also leaves the path free for the next case, as
        // restoreAudio refuses an existing folder.
        EXPECT_FALSE(QFileInfo::exists(output));
    }
}

TEST_F(BackupStaging, CopiesOnlyTheChunksTheServiceLacksAndStopsAtTheFirstQuestionThatFails)
{
    const QByteArray known = patternBytes(chunkSize, 11);
    const QByteArray fresh = patternBytes(chunkSize, 12);
    // Four chunks with three distinct digests: known, fresh, known again and a rest of 3 bytes.
    // With known already at the service, two are left to copy.
    const QByteArray audio = known + fresh + known + patternBytes(3, 13);
    const LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], audio));

    QStringList asked;
    Manifest::StagingOptions options;
    // Answers false only for the known block, which stands for a chunk that the service already
    // has.
    options.needsChunk = [&](const QString& digest) -> std::expected<bool, CloudError> {
        asked << digest;
        return digest != sha256Text(known);
    };
    const auto manifest = Manifest::build(entry, library.path(), stagingFolder(), options);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->audio.first().sha256, sha256Text(audio)) << "the whole file is still read and hashed";
    EXPECT_EQ(manifest->audio.first().chunks.size(), 4);
    EXPECT_EQ(asked, (QStringList{sha256Text(known), sha256Text(fresh), sha256Text(patternBytes(3, 13))}))
        << "each digest asked about once";
    QStringList copied = {sha256Text(fresh), sha256Text(patternBytes(3, 13))};
    copied.sort();
    EXPECT_EQ(namesIn(stagingFolder()), copied);

    int questions = 0;
    options.needsChunk = [&](const QString&) -> std::expected<bool, CloudError> {
        ++questions;
        // An error is neither yes nor no: the build must hand it on as its own result and must not
        // go on to the other two digests.
        return std::unexpected(NetworkError{NetworkError::cannotConnectToHost, QStringLiteral("Connection refused")});
    };
    // A second folder is used because the first still holds the chunks copied above, which would
    // spoil the check for an empty one.
    const QString again = library.sub(QStringLiteral(".staging/Kestrelink-backup-2"));
    const auto offline = Manifest::build(entry, library.path(), again, options);
    ASSERT_FALSE(offline.has_value());
    EXPECT_TRUE(offline.error().is<NetworkError>());
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(namesIn(again).isEmpty());
}

TEST_F(BackupStaging, CancellingEndsStagingAndReassemblyBetweenChunks)
{
    const QByteArray audio = patternBytes(3 * chunkSize, 14);
    const LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], audio));

    // Cancelled while the first chunk is handled: the second is never read.
    Manifest::StagingOptions staging;
    staging.needsChunk = [&](const QString&) -> std::expected<bool, CloudError> {
        // The callback still answers true, so this chunk is finished and stored; the cancel takes
        // effect before the next one. That is why exactly one file is found below.
        staging.cancel.cancel();
        return true;
    };
    EXPECT_EQ(Manifest::build(entry, library.path(), stagingFolder(), staging), std::unexpected(CloudError(CloudCancelled{})));
    EXPECT_EQ(namesIn(stagingFolder()).size(), 1);

    // Stages into the same folder, which still holds the chunk from the cancelled run. A build has
    // to cope with chunks that are already there.
    const auto manifest = stage(entry);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    const QString output = library.sub(QStringLiteral("restore/restored"));
    Manifest::AssemblyOptions assembly;
    QList<qsizetype> written;
    // Called after a chunk has been written, with the number done and the total. Cancelling at the
    // first call must prevent a second one, so written ends as just 1.
    assembly.progress = [&](qsizetype done, qsizetype total) {
        written << done;
        EXPECT_EQ(total, 3);
        assembly.cancel.cancel();
    };
    EXPECT_EQ(manifest->restoreAudio(stagingFolder(), output, assembly), std::unexpected(CloudError(CloudCancelled{})));
    EXPECT_EQ(written, QList<qsizetype>{1});
    // A cancelled restore cleans up like a failed one: the chunk already written does not stay
    // behind.
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(BackupStaging, ReassemblyCanConsumeEachChunkOnceItsLastUseIsWritten)
{
    const QByteArray block = patternBytes(chunkSize, 15);
    const QByteArray tail = patternBytes(9, 16);
    const QByteArray audio = block + tail;
    const LibraryEntry entry = finishedEntry({QStringLiteral("a.m4a"), QStringLiteral("b.m4a")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], audio));
    // The second file is the shared block alone, so the restore makes three writes: block and tail
    // for the first file, then block for the second.
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[1], block));
    const auto manifest = stage(entry);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();

    const QString output = library.sub(QStringLiteral("restore/restored"));
    Manifest::AssemblyOptions assembly;
    assembly.consumeChunks = true;
    QList<QStringList> left;
    // Records what is left in the chunk folder at each report. After write 1 both chunks remain,
    // as block is needed again; after write 2 the tail is gone; after write 3 nothing is left.
    assembly.progress = [&](qsizetype, qsizetype) { left << namesIn(stagingFolder()); };
    ASSERT_TRUE(manifest->restoreAudio(stagingFolder(), output, assembly).has_value());
    QStringList both = {sha256Text(block), sha256Text(tail)};
    both.sort();
    EXPECT_EQ(left, (QList<QStringList>{both, {sha256Text(block)}, {}}))
        << "the shared chunk stays until the second file has used it";
    EXPECT_EQ(fileBytes(QDir(output).filePath(entry.audioFiles[0])), audio);
    EXPECT_EQ(fileBytes(QDir(output).filePath(entry.audioFiles[1])), block);
}

// Uncached files take whole aligned blocks only: whatever else is asked of them must still
// land byte for byte, through the cache.
TEST(BackupFiles, UncachedFilesKeepEveryByteWhateverTheAlignment)
{
    namespace F = BackupFiles;
    // This block is the alignment unit of uncached access, not a backup chunk.
    constexpr std::size_t block = F::uncachedAlignment;
    struct Case {
        const char* name;
        std::size_t misalignment; // of the data in memory
        std::vector<std::size_t> writes;
        std::size_t readSize;
    };
    // The second case writes 2 blocks + 5 bytes, so its next write starts off a boundary both in
    // memory and in the file. It reads with room for 4 blocks from a file of 3 blocks + 8 bytes.
    // The third case has whole blocks, but one byte off in memory, and asks for one byte more than
    // the file has.
    const std::vector<Case> cases = {
        {"whole blocks", 0, {3 * block}, 3 * block},
        {"blocks and a tail, then more", 0, {2 * block + 5, block, 3}, 4 * block},
        {"data off a block boundary", 1, {block, block}, 2 * block + 1},
        {"less than a block", 0, {7}, 7},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto folder = F::openFolder(dir.path());
    ASSERT_TRUE(folder.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        std::size_t total = 0;
        for (std::size_t size : c.writes)
            total += size;
        const QByteArray expected = patternBytes(qint64(total), 11);
        // The buffer starts on a boundary, so adding the misalignment puts the data off it by
        // exactly that much; the size includes the bytes skipped at the front.
        const F::AlignedBuffer source = F::alignedBuffer(total + c.misalignment);
        memcpy(source.get() + c.misalignment, expected.constData(), total);
        {
            // The inner scope ends the life of the file object before the content is checked and
            // the file is opened again. Creation is exclusive, so each case needs a name of its
            // own.
            auto file = F::createExclusiveAt(*folder, dir.path(), name, F::Caching::uncached);
            ASSERT_TRUE(file.has_value()) << file.error();
            std::size_t at = c.misalignment;
            for (std::size_t size : c.writes) {
                ASSERT_TRUE(F::writeFully(*file, name, source.get() + at, size).has_value());
                at += size;
            }
        }
        EXPECT_EQ(fileBytes(dir.filePath(name)), expected);

        auto file = F::openForReadingAt(*folder, dir.path(), name, F::Caching::uncached);
        ASSERT_TRUE(file.has_value()) << file.error();
        const F::AlignedBuffer target = F::alignedBuffer(c.readSize);
        // Returns the number of bytes read, which is smaller than asked for when the file ends
        // first. That is no error here.
        const auto got = F::readFully(*file, name, target.get(), c.readSize);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(QByteArray(target.get(), qsizetype(*got)), expected.first(qsizetype(std::min(total, c.readSize))));
    }
}

TEST(CloudStagingFolders, LiveInTheLibraryAndLeftoversAreSwept)
{
    LibraryFolder library;
    const QString backup = CloudStagingFolders::newBackupFolder(library.path());
    const QString restore = CloudStagingFolders::newRestoreFolder(library.path());
    EXPECT_EQ(QFileInfo(backup).absolutePath(), library.sub(QStringLiteral(".staging")));
    EXPECT_TRUE(QFileInfo(backup).fileName().startsWith(QStringLiteral("Kestrelink-backup-")));
    EXPECT_TRUE(QFileInfo(restore).fileName().startsWith(QStringLiteral("Kestrelink-restore-")));
    // 19 is the length of "Kestrelink-restore-", so what remains is the UUID, which must be in
    // upper case.
    const QString uuid = QFileInfo(restore).fileName().mid(19);
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_TRUE(parseUuidText(uuid).has_value());
    // Each call makes a new name, so two backups of one library do not share a folder.
    EXPECT_NE(backup, CloudStagingFolders::newBackupFolder(library.path()));

    // The folder gets content, so the sweep has to delete it with everything in it and not just
    // remove empty folders.
    QDir().mkpath(backup + QStringLiteral("/chunks"));
    QDir().mkpath(restore);
    // Has neither of the two prefixes, so the sweep must leave it alone even though it lies in
    // .staging.
    const QString keep = library.sub(QStringLiteral(".staging/unrelated"));
    QDir().mkpath(keep);
    CloudStagingFolders::sweepLeftovers(library.path());
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_FALSE(QFileInfo::exists(restore));
    EXPECT_TRUE(QFileInfo::exists(keep));
}
