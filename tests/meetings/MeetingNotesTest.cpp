#include "core/catalog/ModelCatalog.h"
#include "core/common/Graphemes.h"
#include "core/meetings/MeetingAutoSummarize.h"
#include "core/meetings/MeetingNotesInstructions.h"
#include "core/meetings/MeetingNotesRun.h"
#include "core/meetings/NotesWriterReadiness.h"
#include "core/meetings/TranscriptChunks.h"
#include "tests/meetings/MeetingTranscriptionFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using namespace std::chrono_literals;

namespace {

const QString instructions = meetingNotesInstructions(QStringLiteral("Team meeting"), QString());

// A transcript of blocks like the transcription writes, about `characters` long.
QString transcriptOf(qsizetype characters)
{
    QStringList blocks;
    qsizetype length = 0;
    for (int block = 0; length < characters; ++block) {
        const QString text = QStringLiteral("[%1:00]\n").arg(block, 2, 10, QLatin1Char('0'))
            + QStringLiteral("we agreed the budget for item %1 and Dana owns it. ").arg(block).repeated(12).trimmed();
        blocks.append(text);
        length += text.size() + 2;
    }
    return blocks.join(QStringLiteral("\n\n")).left(characters).trimmed();
}

// An OpenAI answer streamed in two pieces.
ScriptedResponse streamedAnswer(const QString& first, const QString& second)
{
    auto event = [](const QString& piece) -> QByteArray {
        const QJsonObject delta{{QStringLiteral("content"), piece}};
        const QJsonObject chunk{{QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("delta"), delta}}}}};
        return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
    };
    return ScriptedResponse::eventStream({event(first), event(second), "data: [DONE]\n\n"});
}

class MeetingNotesTest : public MeetingTranscriptionTest {
protected:
    QUuid addTranscribed(const QString& transcript, const QString& title = QStringLiteral("Weekly sync"))
    {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = LibraryEntry::Kind::meeting;
        entry.title = title;
        entry.status = LibraryEntry::Status::ready;
        entry.transcript = transcript;
        entry.audioFiles = {QStringLiteral("microphone.m4a")};
        EXPECT_TRUE(store.upsert(entry));
        return entry.id;
    }
    void edit(const QUuid& id, const std::function<void(LibraryEntry&)>& change)
    {
        LibraryEntry entry = stored(id);
        change(entry);
        ASSERT_TRUE(store.upsert(entry));
    }
    bool writeNotes(const QUuid& id, const QString& with = instructions)
    {
        coordinator->writeNotes(id, with);
        return waitUntil([&] { return !coordinator->processingID(); }, 30s);
    }
};

// In the cloud a long transcript goes in one request, headed by the user's own notes and the
// existing notes, each cut to 4,000 characters; the answer becomes a suggestion beside notes
// the user already has.
TEST_F(MeetingNotesTest, CloudNotesAreOneRequestAndASuggestion)
{
    remakeCoordinator([](MeetingCoordinator::Options& options) { options.notesCompletion = {}; });
    server.enqueue(streamedAnswer(QStringLiteral("  ## Overview\n"), QStringLiteral("The budget was approved.\n")));
    const QString transcript = transcriptOf(100000);
    ASSERT_EQ(graphemeCount(transcript), 100000);
    const QUuid id = addTranscribed(transcript);
    edit(id, [](LibraryEntry& e) {
        e.personalNotes = QString(6000, u'p');
        e.notes = QStringLiteral("Old notes");
    });
    ASSERT_TRUE(writeNotes(id));

    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), notesModel.second);
    EXPECT_EQ(body.value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString(),
              instructions + QStringLiteral("\n\nPERSONAL NOTES FROM THE USER (keep what matters; they outrank the transcript on intent):\n")
                  + QString(4000, u'p') + QStringLiteral("\n\nEXISTING NOTES TO REFINE:\nOld notes\n\nTRANSCRIPT:\n") + transcript);
    EXPECT_EQ(stored(id).proposedNotes, QStringLiteral("## Overview\nThe budget was approved."));
    EXPECT_EQ(stored(id).notes, QStringLiteral("Old notes"));
    EXPECT_FALSE(stored(id).generatedTitle) << "a titled meeting keeps its title";
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(progressSeen, (QStringList{QStringLiteral("Writing notes…"), QString()}));
}

// With the short chunks of the on-device model the first chunk makes the notes and every
// later one is merged into them, showing which part it is; an untitled meeting then gets a
// title cut to 100 characters. Blank notes take the result directly, also from a run the
// user started.
TEST_F(MeetingNotesTest, ShortChunksAreMergedAndTheMeetingTitled)
{
    notesModel = {AIProvider::appleOnDevice, QString()};
    int answered = 0;
    notesAnswer = [&](const QString& asked, const QString&) -> CollectedText {
        if (asked == MeetingNotesWriting::titleInstruction())
            return QStringLiteral("  ") + QString(150, u't') + QStringLiteral("\n");
        return QStringLiteral("notes after chunk %1").arg(++answered);
    };
    const QString transcript = transcriptOf(10000);
    const QStringList chunks = transcriptChunks(transcript, 3000);
    ASSERT_GE(chunks.size(), 4);
    const qsizetype n = chunks.size();
    const QUuid id = addTranscribed(transcript, QStringLiteral("Untitled recording"));
    ASSERT_TRUE(writeNotes(id));

    ASSERT_EQ(notesRequests.size(), n + 1);
    EXPECT_EQ(notesRequests[0], instructions + QStringLiteral("\n\nTRANSCRIPT:\n") + chunks[0]);
    for (qsizetype k = 1; k < n; ++k) {
        EXPECT_EQ(notesRequests[k], MeetingNotesWriting::mergePreamble() + instructions
                                        + QStringLiteral("\n\nNOTES SO FAR:\nnotes after chunk %1").arg(k)
                                        + QStringLiteral("\n\nNEXT PART OF THE TRANSCRIPT:\n") + chunks[k]);
        EXPECT_TRUE(progressSeen.contains(QStringLiteral("Bringing the notes together · part %1 of %2…").arg(k + 1).arg(n)));
    }
    EXPECT_EQ(notesRequests[n], MeetingNotesWriting::titleInstruction() + QStringLiteral("\n\nnotes after chunk %1").arg(n));
    EXPECT_EQ(stored(id).notes, QStringLiteral("notes after chunk %1").arg(n));
    EXPECT_FALSE(stored(id).proposedNotes);
    EXPECT_EQ(stored(id).generatedTitle, QString(100, u't'));
    EXPECT_EQ(stored(id).title, QStringLiteral("Untitled recording"));

    // A title is written once: the next run asks for none, and offers its notes beside the
    // ones it wrote before.
    notesRequests.clear();
    answered = 0;
    ASSERT_TRUE(writeNotes(id));
    EXPECT_EQ(notesRequests.size(), n);
    EXPECT_EQ(stored(id).notes, QStringLiteral("notes after chunk %1").arg(n));
    EXPECT_EQ(stored(id).proposedNotes, QStringLiteral("notes after chunk %1").arg(n));
}

// Failures leave the notes and any pending suggestion as they were and say why; a title that
// cannot be had is left out silently.
TEST_F(MeetingNotesTest, FailuresChangeNothing)
{
    struct Case {
        const char* name;
        std::function<CollectedText(const QString&)> answer;
        std::optional<QString> pending;
        std::optional<QString> error;
        std::optional<QString> proposed;
    };
    const AIServiceError limited = AIServiceError::rateLimited(std::nullopt);
    for (const Case& c : {
             Case{"blank notes", [](const QString&) -> CollectedText { return QStringLiteral(" \n "); }, std::nullopt,
                  MeetingNotesWriting::noNotesReturned, std::nullopt},
             Case{"provider failure", [&](const QString&) -> CollectedText { return std::unexpected(limited); },
                  std::nullopt, limited.errorDescription(), std::nullopt},
             Case{"a suggestion still to review", [](const QString&) -> CollectedText { return QStringLiteral("new notes"); },
                  QStringLiteral("earlier suggestion"), MeetingNotesWriting::suggestionPending, QStringLiteral("earlier suggestion")},
             Case{"a title that fails", [&](const QString& asked) -> CollectedText {
                      if (asked == MeetingNotesWriting::titleInstruction())
                          return std::unexpected(limited);
                      return QStringLiteral("new notes");
                  }, std::nullopt, std::nullopt, QStringLiteral("new notes")},
         }) {
        SCOPED_TRACE(c.name);
        notesAnswer = [&](const QString& asked, const QString&) { return c.answer(asked); };
        const QUuid id = addTranscribed(QStringLiteral("[00:00]\nWe agreed."), QString());
        edit(id, [&](LibraryEntry& e) {
            e.notes = QStringLiteral("My notes");
            e.proposedNotes = c.pending;
            e.error = QStringLiteral("an old failure");
        });
        notesRequests.clear();
        ASSERT_TRUE(writeNotes(id));
        EXPECT_FALSE(notesRequests.isEmpty()) << "the provider is asked first";
        EXPECT_EQ(coordinator->error(), c.error);
        EXPECT_EQ(stored(id).notes, QStringLiteral("My notes"));
        EXPECT_EQ(stored(id).proposedNotes, c.proposed);
        EXPECT_FALSE(stored(id).generatedTitle);
        EXPECT_EQ(coordinator->progress(), QString());
    }
}

// Linux has no text model of its own: asking it for notes fails in Linux words.
TEST_F(MeetingNotesTest, OnDeviceModelIsUnavailable)
{
    remakeCoordinator([](MeetingCoordinator::Options& options) { options.notesCompletion = {}; });
    notesModel = {AIProvider::appleOnDevice, ModelCatalog::defaultModel(AIProvider::appleOnDevice)};
    const QUuid id = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    ASSERT_TRUE(writeNotes(id));
    std::optional<AIServiceError> expected;
    auto stream = ai->stream(QStringLiteral("x"), std::nullopt, AICallProfile::thorough, notesModel.first, notesModel.second);
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError& e) { expected = e; });
    ASSERT_TRUE(waitUntil([&] { return expected.has_value(); }));
    EXPECT_EQ(coordinator->error(), expected->errorDescription());
    EXPECT_EQ(expected->kind(), AIServiceError::Kind::modelUnavailable);
    EXPECT_FALSE(stored(id).proposedNotes);
    EXPECT_EQ(server.requestCount(), 0u);
}

// No notes run starts while another run holds the coordinator, or without a transcript.
TEST_F(MeetingNotesTest, NotesWaitTheirTurn)
{
    const QUuid id = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    const QUuid empty = addTranscribed(QString());
    coordinator->setProcessingID(QUuid::createUuid());
    coordinator->writeNotes(id, instructions);
    coordinator->setProcessingID(std::nullopt);
    coordinator->writeNotes(empty, instructions);
    coordinator->writeNotes(QUuid::createUuid(), instructions);
    EXPECT_FALSE(coordinator->processingID());
    spinEventLoop(30ms);
    EXPECT_TRUE(notesRequests.isEmpty());
    EXPECT_FALSE(stored(id).proposedNotes);
}

// After a transcription, notes that are still blank take the suggestion at once; notes the
// user writes meanwhile keep it for review; with the setting off nothing is written.
TEST_F(MeetingNotesTest, AutomaticNotesFillBlankNotesOnly)
{
    defaults.set(QStringLiteral("meeting.customNotesPrompt"), QStringLiteral(" Use British spelling.\n"));
    const QUuid blank = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    edit(blank, [](LibraryEntry& e) {
        e.notes = QStringLiteral("  \n");
        e.noteTemplate = QStringLiteral("Interview");
    });
    coordinator->scheduleAutomaticNotes(blank);
    ASSERT_TRUE(waitUntil([&] { return stored(blank).notes.startsWith(QStringLiteral("##")); }));
    EXPECT_FALSE(stored(blank).proposedNotes);
    ASSERT_FALSE(notesRequests.isEmpty());
    EXPECT_TRUE(notesRequests[0].startsWith(
        meetingNotesInstructions(QStringLiteral("Interview"), QStringLiteral("Use British spelling.")) + QStringLiteral("\n\n")));

    const QUuid written = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    heldNotesAnswer = std::make_shared<QPromise<CollectedText>>();
    auto held = heldNotesAnswer;
    coordinator->scheduleAutomaticNotes(written);
    ASSERT_TRUE(waitUntil([&] { return coordinator->processingID() == written; }));
    edit(written, [](LibraryEntry& e) { e.notes = QStringLiteral("Mine"); });
    held->addResult(CollectedText(QStringLiteral("## Overview\nSuggested.")));
    held->finish();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }));
    spinEventLoop(20ms);
    EXPECT_EQ(stored(written).notes, QStringLiteral("Mine"));
    EXPECT_EQ(stored(written).proposedNotes, QStringLiteral("## Overview\nSuggested."));

    MeetingAutoSummarize::setEnabled(defaults, false);
    const QUuid off = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    notesRequests.clear();
    coordinator->scheduleAutomaticNotes(off);
    spinEventLoop(50ms);
    EXPECT_TRUE(notesRequests.isEmpty());
    EXPECT_TRUE(stored(off).notes.isEmpty());
}

// Automatic notes end without waiting for the library file: the coordinator is free again
// while the disk still holds the write, and the notes reach the file once it goes through. A
// write that fails is the library's error, not a notes failure.
TEST_F(MeetingNotesTest, NotesAreSavedWithoutWaitingForTheDisk)
{
    const QString indexPath = QDir(store.directory()).filePath(QStringLiteral("library.json"));
    const auto onDisk = [&](const QUuid& id) {
        QFile file(indexPath);
        const auto entries = file.open(QIODevice::ReadOnly) ? LibraryEntry::listFromJson(file.readAll())
                                                            : std::expected<QList<LibraryEntry>, QString>{};
        for (const LibraryEntry& entry : entries.value_or(QList<LibraryEntry>{})) {
            if (entry.id == id)
                return entry;
        }
        return LibraryEntry{};
    };
    const QUuid id = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    writes.hold();
    coordinator->scheduleAutomaticNotes(id);
    ASSERT_TRUE(waitUntil([&] { return !stored(id).notes.isEmpty() && !coordinator->processingID(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return writes.isHoldingWrite(); }, 30s));
    EXPECT_TRUE(onDisk(id).notes.isEmpty());
    writes.release();
    EXPECT_TRUE(waitUntil([&] { return onDisk(id).notes == stored(id).notes; }, 30s));
    EXPECT_FALSE(writes.gaveUp()) << "nothing waited for the held write";
    EXPECT_FALSE(coordinator->error());

    const QUuid refused = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    ASSERT_TRUE(QFile::remove(indexPath));
    ASSERT_TRUE(QDir().mkpath(indexPath));
    coordinator->scheduleAutomaticNotes(refused);
    ASSERT_TRUE(waitUntil([&] { return store.storageError().has_value(); }, 30s));
    EXPECT_TRUE(store.storageErrorText().startsWith(QStringLiteral("Could not save the library: ")));
    ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }, 30s));
    EXPECT_FALSE(coordinator->error());
}

// Notes that arrive while another program has library.json half written, or removed for a
// moment, are kept: they wait in the library and are written once the file reads, beside the
// other program's title; the entry is never taken for gone.
TEST_F(MeetingNotesTest, NotesFinishedWhileTheLibraryFileCannotBeReadAreKept)
{
    const QString index = QDir(store.directory()).filePath(QStringLiteral("library.json"));
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "half written");
        const QUuid id = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
        heldNotesAnswer = std::make_shared<QPromise<CollectedText>>();
        auto held = heldNotesAnswer;
        coordinator->writeNotes(id, instructions);
        ASSERT_TRUE(waitUntil([&] { return coordinator->processingID() == id && !notesRequests.isEmpty(); }));
        // Not at hand any more: other entries were opened since.
        for (int i = 0; i < 3; ++i)
            test::entryOf(store, addTranscribed(QStringLiteral("[00:00]\nOther.")));
        const QByteArray whole = test::indexRetitled(index, id, QStringLiteral("Titled elsewhere"));
        if (removed)
            ASSERT_TRUE(QFile::remove(index));
        else
            ASSERT_TRUE(test::writeAll(index, whole.left(whole.size() / 2)));
        ASSERT_TRUE(waitUntil([&] { return store.waitsForIndex(); }, 30s));
        held->addResult(CollectedText(QStringLiteral("## Overview\nKept.")));
        held->finish();
        ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }));
        EXPECT_FALSE(coordinator->error());

        ASSERT_TRUE(test::writeAll(index, whole));
        ASSERT_TRUE(waitUntil([&] { return !store.hasUnwrittenChanges(); }, 30s));
        EXPECT_EQ(stored(id).notes, QStringLiteral("## Overview\nKept."));
        EXPECT_EQ(stored(id).title, QStringLiteral("Titled elsewhere"));
        const QList<LibraryEntry> written = test::entriesInIndex(index);
        const auto it = std::find_if(written.begin(), written.end(), [&](const LibraryEntry& e) { return e.id == id; });
        ASSERT_NE(it, written.end());
        EXPECT_EQ(it->notes, QStringLiteral("## Overview\nKept.")) << "written once the file read";
        EXPECT_EQ(it->title, QStringLiteral("Titled elsewhere"));
    }
}

// With what a new user has (a provider without a key, or the on-device model this computer
// lacks), automatic notes are skipped quietly: nothing is sent and no error shows. A provider
// that can answer writes them; a summary the user asks for still reports what is missing.
TEST_F(MeetingNotesTest, AutomaticNotesWaitForAProviderThatCanAnswer)
{
    remakeCoordinator([this](MeetingCoordinator::Options& options) {
        options.notesCompletion = {};
        options.notesProviderReady = [this](AIProvider provider) {
            return NotesWriterReadiness::check(provider, keychain,
                                               [] { return OnDeviceModelAvailability::unsupportedOS; });
        };
    });
    struct Case {
        const char* name;
        AIProvider provider;
        bool written;
    };
    const Case cases[] = {
        {"a cloud provider without a key", AIProvider::claude, false},
        {"the on-device model this computer lacks", AIProvider::appleOnDevice, false},
        {"a cloud provider with its key", AIProvider::openai, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notesModel = {c.provider, ModelCatalog::defaultModel(c.provider)};
        const size_t requestsBefore = server.requestCount();
        if (c.written)
            server.enqueue(streamedAnswer(QStringLiteral("## Overview\n"), QStringLiteral("We agreed.")));
        const QUuid id = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
        coordinator->scheduleAutomaticNotes(id);
        if (c.written) {
            ASSERT_TRUE(waitUntil([&] { return !stored(id).notes.isEmpty(); }));
            EXPECT_EQ(stored(id).notes, QStringLiteral("## Overview\nWe agreed."));
        } else {
            spinEventLoop(100ms);
            EXPECT_EQ(server.requestCount(), requestsBefore) << "nothing was asked of any provider";
            EXPECT_TRUE(stored(id).notes.isEmpty());
            EXPECT_FALSE(stored(id).proposedNotes);
        }
        EXPECT_FALSE(coordinator->error());
        EXPECT_FALSE(coordinator->processingID());
    }

    // The summary the user asks for goes ahead and says what is missing.
    notesModel = {AIProvider::claude, ModelCatalog::defaultModel(AIProvider::claude)};
    const QUuid asked = addTranscribed(QStringLiteral("[00:00]\nWe agreed."));
    ASSERT_TRUE(writeNotes(asked));
    EXPECT_EQ(coordinator->error(), QStringLiteral("API key not configured. Please add your API key in Settings."));
}

} // namespace
