/*
 * Holds a cloud manifest to its rules without a service: what validation accepts and which fault
 * it reports first, how much room a restore takes, which file names pass, and how strict the JSON
 * reader is. fileOf and manifestOf build a well-formed manifest in memory; the tests then alter
 * it, or edit its JSON, and look at the failure that comes back. Sizes and digests are mere
 * numbers there, with no audio behind them. The last test leaves manifests aside and runs the same
 * bytes through both digest implementations.
 */
#include "core/cloud/CloudLibraryManifest.h"
#include "core/cloud/Sha256.h"
#include "tests/cloud/CloudFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

using Manifest = CloudLibraryManifest;
using Failure = CloudManifestFailure;

// Pads n in lower-case hex to 64 digits, so 10 becomes 63 zeros and an "a". Validation refuses
// upper-case digests and other lengths, hence the base and the padding.
QString digestNumber(int n)
{
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
}

// A structurally valid record of `bytes` bytes; the digests are made up.
Manifest::AudioFile fileOf(const QString& name, qint64 bytes, int seed = 1)
{
    // Cuts the size into chunkSize pieces and lets the last one take the rest: chunkSize + 5 gives
    // a full chunk and one of 5 bytes, while 0 gives none. Chunk digests count up from seed *
    // 10000 + 1, so seed 4 yields 40001 and 40002. Files with different seeds share no chunk as
    // long as each has at most 10,000.
    Manifest::AudioFile file{name, bytes, digestNumber(seed), {}};
    for (qint64 offset = 0; offset < bytes; offset += chunkSize)
        file.chunks.append({digestNumber(seed * 10000 + int(offset / chunkSize) + 1), std::min(chunkSize, bytes - offset)});
    return file;
}

Manifest manifestOf(const QList<Manifest::AudioFile>& files)
{
    // The entry's audioFiles and the records in audio must name the same files, so each file goes
    // into both.
    Manifest manifest;
    manifest.entry = finishedEntry();
    for (const auto& file : files) {
        manifest.entry.audioFiles.append(file.name);
        manifest.audio.append(file);
    }
    return manifest;
}

// One row of the validation table. An empty expected means that validation must succeed.
struct ValidationCase {
    const char* name;
    std::function<void(Manifest&)> change;
    std::optional<Failure> expected;
};

} // namespace

TEST(CloudManifest, ValidationAcceptsWhatRestoreCanUseAndRefusesTheRestInOrder)
{
    // The edits below count on this shape: two files, the first with chunks of chunkSize and 1
    // byte, the second with a single chunk of 5. With a smaller base, audio[1] or
    // audio[0].chunks[1] would run past the end.
    const Manifest base = manifestOf({fileOf(QStringLiteral("microphone.m4a"), chunkSize + 1, 1),
                                      fileOf(QStringLiteral("system.caf"), 5, 2)});
    const qint64 tenGiB = Manifest::maxTotalBytes;
    const auto setDuration = [](double value) { return [value](Manifest& m) { m.entry.duration = value; }; };
    // Replaces the first record and its name in audioFiles together. With the record alone the two
    // lists would disagree, and validation would refuse the manifest for that instead of for the
    // file's size, chunks or digest.
    const auto setFile = [](Manifest::AudioFile file) {
        return [file](Manifest& m) {
            m.audio[0] = file;
            m.entry.audioFiles[0] = file.name;
        };
    };
    const std::vector<ValidationCase> cases = {
        {"as built", [](Manifest&) {}, std::nullopt},
        {"files in another order than audioFiles", [](Manifest& m) { m.audio.swapItemsAt(0, 1); }, std::nullopt},
        {"no audio at all", [](Manifest& m) { m.audio.clear(); m.entry.audioFiles.clear(); }, std::nullopt},
        {"exactly one full chunk", setFile(fileOf(QStringLiteral("a.m4a"), chunkSize)), std::nullopt},
        {"10 GiB in one file", [&](Manifest& m) { m = manifestOf({fileOf(QStringLiteral("a.m4a"), tenGiB)}); }, std::nullopt},
        {"negative zero duration", setDuration(-0.0), std::nullopt},
        {"schema 2", [](Manifest& m) { m.schema = 2; }, Failure::invalidManifest},
        {"still recording", [](Manifest& m) { m.entry.status = LibraryEntry::Status::recording; }, Failure::invalidManifest},
        {"still transcribing", [](Manifest& m) { m.entry.status = LibraryEntry::Status::transcribing; }, Failure::invalidManifest},
        {"NaN duration", setDuration(std::numeric_limits<double>::quiet_NaN()), Failure::invalidManifest},
        {"infinite duration", setDuration(std::numeric_limits<double>::infinity()), Failure::invalidManifest},
        {"negative duration", setDuration(-1), Failure::invalidManifest},
        {"a name twice in audioFiles",
         [](Manifest& m) { m.entry.audioFiles[1] = m.entry.audioFiles[0]; }, Failure::invalidManifest},
        {"two records of one name",
         [](Manifest& m) { m.audio[1].name = m.audio[0].name; }, Failure::invalidManifest},
        {"records other than audioFiles",
         [](Manifest& m) { m.entry.audioFiles[1] = QStringLiteral("other.caf"); }, Failure::invalidManifest},
        {"17 files",
         [](Manifest& m) {
             // Each record gets one byte, its own seed and a matching name in audioFiles, so that
             // the number of files is what gets refused.
             m = manifestOf({});
             for (int i = 0; i < 17; ++i) {
                 m.audio.append(fileOf(QStringLiteral("%1.caf").arg(i), 1, i + 1));
                 m.entry.audioFiles.append(m.audio.last().name);
             }
         },
         Failure::invalidManifest},
        {"10 GiB + 1 across two files",
         [&](Manifest& m) {
             // Each file is under the limit by itself, 5 GiB and 5 GiB + 1 byte, so the refusal
             // has to come from adding them up.
             m = manifestOf({fileOf(QStringLiteral("a.m4a"), tenGiB / 2, 1), fileOf(QStringLiteral("b.m4a"), tenGiB / 2 + 1, 2)});
         },
         Failure::invalidManifest},
        {"1,281 chunks", setFile(fileOf(QStringLiteral("a.m4a"), tenGiB + 1)), Failure::invalidManifest},
        {"empty file", setFile(Manifest::AudioFile{QStringLiteral("a.m4a"), 0, digestNumber(1), {}}), Failure::invalidManifest},
        {"a short chunk before another",
         [](Manifest& m) { m.audio[0].chunks[0].bytes -= 1; m.audio[0].chunks[1].bytes += 1; }, Failure::invalidManifest},
        {"a chunk over 8 MiB",
         setFile(Manifest::AudioFile{QStringLiteral("a.m4a"), chunkSize + 1, digestNumber(1), {{digestNumber(2), chunkSize + 1}}}),
         Failure::invalidManifest},
        {"chunks not adding up to the file", [](Manifest& m) { m.audio[1].bytes = 6; }, Failure::invalidManifest},
        {"upper-case file digest", [](Manifest& m) { m.audio[0].sha256 = QString(64, QLatin1Char('A')); }, Failure::invalidManifest},
        {"63-digit file digest", [](Manifest& m) { m.audio[0].sha256.chop(1); }, Failure::invalidManifest},
        {"65-digit file digest", [](Manifest& m) { m.audio[0].sha256 += QLatin1Char('0'); }, Failure::invalidManifest},
        {"chunk digest with a path in it",
         [](Manifest& m) { m.audio[1].chunks[0].sha256 = QStringLiteral("../") + digestNumber(7).mid(3); }, Failure::invalidManifest},
        {"unsafe name",
         [](Manifest& m) { m.audio[1].name = m.entry.audioFiles[1] = QStringLiteral("../escape.caf"); }, Failure::unsafeFile},
        {"bad size first, unsafe name second",
         [](Manifest& m) {
             // The extra byte makes the first file larger than the sum of its chunks, and the
             // second file's name is unsafe. The next case swaps the two and expects the other
             // failure, so the checks go file by file rather than rule by rule.
             m.audio[0].bytes += 1;
             m.audio[1].name = m.entry.audioFiles[1] = QStringLiteral("a:b");
         },
         Failure::invalidManifest},
        {"unsafe name first, bad size second",
         [](Manifest& m) {
             m.audio[0].name = m.entry.audioFiles[0] = QStringLiteral("a:b");
             m.audio[1].bytes += 1;
         },
         Failure::unsafeFile},
    };
    for (const ValidationCase& c : cases) {
        // Changes go to a copy, so no case sees what an earlier one did to the manifest.
        Manifest manifest = base;
        c.change(manifest);
        const auto result = manifest.validate();
        if (c.expected)
            EXPECT_EQ(result, std::unexpected(*c.expected)) << c.name;
        else
            EXPECT_TRUE(result.has_value()) << c.name << ": " << cloudManifestFailureMessage(result.error()).toStdString();
    }
}

TEST(CloudManifest, ARestoreNeedsEveryChunkThenEachFileGrowingAsItsChunksGo)
{
    // Three full chunks with one digest take chunkSize on disk, once. The file grows to three
    // times that while the chunk is still held, which makes 4 * chunkSize at the peak.
    Manifest::AudioFile repeated = fileOf(QStringLiteral("loop.m4a"), 3 * chunkSize, 3);
    for (Manifest::Chunk& chunk : repeated.chunks)
        chunk.sha256 = repeated.chunks.first().sha256;
    // The same chunk in two files stays until the second file has used it.
    Manifest::AudioFile first = fileOf(QStringLiteral("a.m4a"), chunkSize + 5, 4);
    // Worked through: the distinct chunks take chunkSize + 5. Once a.m4a is built its 5-byte chunk
    // is gone, leaving 2 * chunkSize + 5; b.m4a then adds chunkSize from the chunk still held, so
    // the peak is 3 * chunkSize + 5.
    Manifest::AudioFile second = fileOf(QStringLiteral("b.m4a"), chunkSize, 5);
    second.chunks.first().sha256 = first.chunks.first().sha256;
    const struct {
        const char* name;
        QList<Manifest::AudioFile> files;
        qint64 needed;
    } cases[] = {
        {"no audio", {}, 0},
        {"one small chunk: the chunk and its copy", {fileOf(QStringLiteral("a.m4a"), 5)}, 10},
        {"one file: the audio and one chunk more", {fileOf(QStringLiteral("a.m4a"), 2 * chunkSize + 7)}, 3 * chunkSize + 7},
        {"a chunk repeated three times is held until its last use", {repeated}, 4 * chunkSize},
        {"a chunk shared by two files", {first, second}, 3 * chunkSize + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peak comes while a chunk and its copy both exist. For 2 * chunkSize + 7 bytes, the
        // first append raises the total to 3 * chunkSize + 7, and freeing that chunk makes room
        // for the next.
        EXPECT_EQ(manifestOf(c.files).restoreBytesNeeded(), c.needed);
    }
}

TEST(CloudManifest, FileNamesThatCouldLeaveTheFolderOrHideAreRefused)
{
    const QString longest = QString(127, QChar(0xE9)) + QLatin1Char('a'); // 255 UTF-8 bytes
    const QString tooLong = QString(128, QChar(0xE9));                     // 256 UTF-8 bytes
    // Other scripts, spaces and emoji are fine, and length is counted in UTF-8 bytes, not
    // characters. Invisible characters are refused along with separators and control characters:
    // U+202E would make the rest of the name read backwards. The emoji is a proper surrogate pair
    // in QString, whereas the lone U+D800 has no valid UTF-8 form.
    const std::vector<std::pair<QString, bool>> names = {
        {QStringLiteral("microphone.m4a"), true},
        {QStringLiteral("with spaces.m4a"), true},
        {QStringLiteral("Встреча 会议.m4a"), true},
        {QStringLiteral("\U0001F399 mic.m4a"), true},
        {longest, true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("line\nfeed"), false},
        {QStringLiteral("nul") + QChar(0), false},
        {QStringLiteral("zero\u200Djoiner"), false},
        {QStringLiteral("\u202Efdp.m4a"), false},
        {QString(QChar(0xD800)) + QStringLiteral(".m4a"), false},
        {tooLong, false},
    };
    for (const auto& [name, safe] : names)
        EXPECT_EQ(Manifest::isSafeFileName(name), safe) << name.toStdString();
}

TEST(CloudManifest, JsonHasSortedKeysAndReadsBackEqual)
{
    Manifest manifest = manifestOf({fileOf(QStringLiteral("system.caf"), 5, 2)});
    manifest.entry.personalNotes = QStringLiteral("mine");
    // A decoder that drops a leading byte order mark would shorten this title, and the comparison
    // after reading back would fail.
    manifest.entry.title = QStringLiteral("\uFEFFa title that starts with a byte order mark");
    const auto json = manifest.toJson();
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(json->startsWith(R"({"audio":[{"bytes":5,"chunks":[{"bytes":5,"sha256":")")) << json->constData();
    EXPECT_TRUE(json->endsWith(R"(},"schema":1})")) << json->constData();
    EXPECT_LT(json->indexOf("\"audioFiles\""), json->indexOf("\"date\""));
    EXPECT_LT(json->indexOf("\"personalNotes\""), json->indexOf("\"status\""));

    const auto read = Manifest::fromJson(*json);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, manifest);

    // JSON has no way to write infinity. The same manifest was written without trouble above, so
    // the date alone causes the failure.
    manifest.entry.date = std::numeric_limits<double>::infinity();
    const auto unwritable = manifest.toJson();
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_TRUE(unwritable.error().is<CloudFormatError>());
}

TEST(CloudManifest, ReadingIsStrictAboutTypesAndWholeNumbers)
{
    const QByteArray valid = *manifestOf({fileOf(QStringLiteral("system.caf"), 5, 2)}).toJson();
    // Parses the valid text afresh for each edit, so that edits do not build on one another.
    const auto edited = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject object = QJsonDocument::fromJson(valid).object();
        change(object);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    const auto editFile = [&](const std::function<void(QJsonObject&)>& change) {
        return edited([&](QJsonObject& o) {
            // toArray and toObject return copies, so a change to the file reaches the document
            // only once it is put back into the array and the array into the object.
            QJsonArray files = o.value(QLatin1StringView("audio")).toArray();
            QJsonObject file = files[0].toObject();
            change(file);
            files[0] = file;
            o.insert(QStringLiteral("audio"), files);
        });
    };
    const std::vector<std::pair<const char*, QByteArray>> readable = {
        {"schema written as 1.0", edited([](QJsonObject& o) { o.insert(QStringLiteral("schema"), 1.0); })},
        {"an unknown key", edited([](QJsonObject& o) { o.insert(QStringLiteral("extra"), true); })},
    };
    for (const auto& [name, data] : readable)
        EXPECT_TRUE(Manifest::fromJson(data).has_value()) << name;

    const std::vector<std::pair<const char*, QByteArray>> unreadable = {
        {"not JSON", "{\"audio\":"},
        {"an array", "[]"},
        {"schema as text", edited([](QJsonObject& o) { o.insert(QStringLiteral("schema"), QStringLiteral("1")); })},
        {"no entry", edited([](QJsonObject& o) { o.remove(QStringLiteral("entry")); })},
        {"entry without an id", edited([](QJsonObject& o) {
             QJsonObject entry = o.value(QLatin1StringView("entry")).toObject();
             entry.remove(QStringLiteral("id"));
             o.insert(QStringLiteral("entry"), entry);
         })},
        {"fractional bytes", editFile([](QJsonObject& f) { f.insert(QStringLiteral("bytes"), 4.5); })},
        {"bytes past 64 bits", editFile([](QJsonObject& f) { f.insert(QStringLiteral("bytes"), 1e300); })},
        {"no chunks", editFile([](QJsonObject& f) { f.remove(QStringLiteral("chunks")); })},
        {"a chunk that is not an object", editFile([](QJsonObject& f) { f.insert(QStringLiteral("chunks"), QJsonArray{1}); })},
    };
    for (const auto& [name, data] : unreadable) {
        // A missing key, a wrong type, a fraction and a number too large for 64 bits all end in
        // the same message, which does not say what was wrong.
        const auto read = Manifest::fromJson(data);
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_EQ(read.error().message(), QStringLiteral("The cloud library's answer could not be read.")) << name;
    }
}

TEST(Sha256, MatchesKnownDigestsInOnePieceOrMany)
{
    EXPECT_EQ(digestText(Sha256::of("")), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const Sha256Digest abc = Sha256::of("abc");
    EXPECT_EQ(digestText(abc), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QStringList bytes = sha256HexBytes(abc);
    ASSERT_EQ(bytes.size(), 32);
    EXPECT_EQ(bytes[0], QStringLiteral("ba"));
    EXPECT_EQ(bytes[5], QStringLiteral("01")) << "a byte below 16 keeps its leading zero";
    EXPECT_EQ(bytes.join(QString()), digestText(abc));

    // libcrypto is loaded on the first digest; where it cannot be, Qt's hash stands in.
    EXPECT_TRUE(Sha256::systemLibraryAvailable());
    // In steps of 100,000 this makes 31 full pieces and one of 45,735 bytes. SHA-256 works in
    // blocks of 64 bytes and 100,000 is no multiple of that, so a piece can end inside a block and
    // the hasher must carry the remainder over.
    const QByteArray data = patternBytes(3 * MiB + 7, 3);
    for (const auto implementation : {Sha256::Implementation::systemLibrary, Sha256::Implementation::qt}) {
        Sha256 pieces(implementation);
        for (qint64 offset = 0; offset < data.size(); offset += 100000)
            pieces.update(QByteArrayView(data).sliced(offset, std::min<qint64>(100000, data.size() - offset)));
        EXPECT_EQ(digestText(pieces.finish()), sha256Text(data)) << int(implementation);
        // The second finish sees no input and gives the digest of nothing. The object can then be
        // used again, with no bytes left over from the pieces.
        EXPECT_EQ(digestText(pieces.finish()), digestText(Sha256::of(""))) << "finishing starts afresh";
        pieces.update("abc");
        EXPECT_EQ(pieces.finish(), abc) << int(implementation);
    }
}
