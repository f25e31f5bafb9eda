// Recordings saved with no audio listed although their folders hold the recording's files get
// those files listed again at the next start; every other entry that lists none stays so.
#include "core/common/UuidText.h"
#include "core/library/AudioListRepair.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/PcmFileWriter.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// Builds a library on disk as an earlier run could have left it, lets the repair work on it, and
// compares what a second store reads back. tone() supplies the sound, writeTrack() encodes it into
// an entry's folder, and the index is written directly as JSON before a store opens it. The cases
// vary kind, status, listed files and sound, so that both the entries to be repaired and those to
// be left alone go through one pass. Order matters: files and index first, then repair, then
// reopening.
std::vector<float> tone(double seconds)
{
    // Zero seconds give an empty vector, which writeTrack() turns into a file without sound.
    std::vector<float> samples(size_t(44100 * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100.0));
    return samples;
}

// A recorder's file: "*.m4a" as the microphone's writer leaves it, "*.caf" as the system
// audio's; `seconds` of a tone, none for a file that holds only its header.
void writeTrack(const QString& path, double seconds)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const std::vector<float> samples = tone(seconds);
    // The extension alone picks the writer, so other names get AAC.
    if (path.endsWith(QLatin1String(".caf"))) {
        platform::PcmFileWriter writer;
        platform::PcmFileWriter::Settings settings;
        settings.container = platform::PcmFileWriter::Container::caf;
        settings.encoding = platform::PcmFileWriter::Encoding::float32;
        ASSERT_TRUE(writer.open(path, settings));
        // Nothing is written for an empty track, yet the file is still opened and finished, which
        // leaves a container with no samples in it.
        if (!samples.empty())
            ASSERT_TRUE(writer.write(samples.data(), samples.size()));
        ASSERT_TRUE(writer.finish());
        return;
    }
    platform::AacFileWriter writer;
    ASSERT_TRUE(writer.open(path, {}));
    if (!samples.empty())
        ASSERT_TRUE(writer.write(samples.data(), samples.size()));
    ASSERT_TRUE(writer.finish());
}

class AudioListRepairTest : public test::XdgTest {};

TEST_F(AudioListRepairTest, ListsTheFilesOfSavedRecordingsThatListNone)
{
    struct Case {
        const char* name;
        Kind kind;
        Status status;
        QStringList listed;
        // The files in the folder and the seconds of sound each holds.
        QList<std::pair<QString, double>> files;
        QStringList expected;
    };
    const QString microphone = QStringLiteral("microphone.m4a");
    const QString system = QStringLiteral("system.caf");
    const QString dictation = QStringLiteral("dictation.m4a");
    // Each case that must stay unrepaired differs from a repairable one in a single respect where
    // it can: the failed start has the same file and sound as the meeting with only its
    // microphone, and just its status differs.
    const std::vector<Case> cases{
        {"a meeting saved without its list", Kind::meeting, Status::saved, {}, {{microphone, 1.0}, {system, 1.0}},
         {microphone, system}},
        {"a meeting with only its microphone", Kind::meeting, Status::saved, {}, {{microphone, 1.0}}, {microphone}},
        {"a dictation saved without its list", Kind::dictation, Status::saved, {}, {{dictation, 1.0}}, {dictation}},
        {"a meeting whose files hold no sound", Kind::meeting, Status::saved, {}, {{microphone, 0.0}}, {}},
        {"a meeting whose folder is empty", Kind::meeting, Status::saved, {}, {}, {}},
        {"a start that failed", Kind::meeting, Status::failed, {}, {{microphone, 1.0}}, {}},
        {"a meeting that lists its microphone only", Kind::meeting, Status::saved, {microphone},
         {{microphone, 1.0}, {system, 1.0}}, {microphone}},
        {"a rewrite", Kind::rewrite, Status::ready, {}, {{microphone, 1.0}}, {}},
    };
    const QString library = QDir(xdg.root()).filePath(QStringLiteral("library"));
    // Kept in the order of the cases, because the checks at the end pair the two lists by index.
    QList<LibraryEntry> entries;
    for (const Case& c : cases) {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = c.kind;
        entry.title = QString::fromLatin1(c.name);
        entry.status = c.status;
        // The same length even where the folder holds no sound, so that a repair that altered
        // durations would show.
        entry.duration = 1.0;
        entry.audioFiles = c.listed;
        entries.append(entry);
        // Made here as well as in writeTrack(), since the case without files would otherwise have
        // no folder at all.
        QDir().mkpath(QDir(library).filePath(uuidText(entry.id)));
        for (const auto& [file, seconds] : c.files)
            writeTrack(QDir(library).filePath(uuidText(entry.id) + QLatin1Char('/') + file), seconds);
    }
    // Written before any store exists, so that the first one loads these entries as it would at a
    // start.
    ASSERT_TRUE(test::writeAll(QDir(library).filePath(QStringLiteral("library.json")), *LibraryEntry::listToJson(entries)));

    {
        // This store lives only in this block: it is gone before the library is opened again, so
        // the checks see what reached the disk and not what was in memory.
        LibraryStore store(library);
        bool landed = false;
        // Connected before the repair starts, so that its change can't slip by unnoticed.
        QObject::connect(&store, &LibraryStore::entriesChanged, [&] { landed = true; });
        AudioListRepair::repairInBackground(store);
        ASSERT_TRUE(test::waitUntil([&] { return landed; }, 10s));
        // The signal tells of the change in memory; pending writes are finished before the index
        // is read again.
        store.finishWrites();
    }
    LibraryStore reopened(library);
    for (size_t i = 0; i < cases.size(); ++i) {
        const LibraryEntry entry = test::entryOf(reopened, entries[qsizetype(i)].id).value_or(LibraryEntry{});
        // An empty expectation means that the list stays as it was. The meeting without its list
        // expects both files and gets them; the failed start expects none and is compared with its
        // own empty list.
        EXPECT_EQ(entry.audioFiles, cases[i].expected.isEmpty() ? cases[i].listed : cases[i].expected) << cases[i].name;
        // Repairing the list must leave the entry's other fields as they were.
        EXPECT_EQ(entry.status, cases[i].status) << cases[i].name;
        EXPECT_EQ(entry.duration, 1.0) << cases[i].name;
    }
}

} // namespace
} // namespace kestrelink
