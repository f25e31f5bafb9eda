#include "core/ai/providers/TranscriptionUpload.h"
#include "core/meetings/MeetingAutoSummarize.h"
#include "core/meetings/TranscriptionPlanRules.h"
#include "platform/audio/AudioFileReader.h"
#include "tests/meetings/MeetingTranscriptionFixture.h"
#include "tests/library/LibraryFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QDirIterator>
#include <QProcess>
#include <QTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <set>

using namespace kestrelink;
using namespace kestrelink::test;
using namespace std::chrono_literals;

namespace {

const QString meetingFile = QStringLiteral("microphone.m4a");

QString partsTranscript(std::initializer_list<std::pair<const char*, int>> parts)
{
    QStringList pieces;
    for (const auto& [label, part] : parts)
        pieces.append(QStringLiteral("[%1]\nwords of part %2").arg(QLatin1StringView(label)).arg(part));
    return pieces.join(QStringLiteral("\n\n"));
}

const QString fullTranscript =
    partsTranscript({{"00:00", 0}, {"00:45", 1}, {"01:30", 2}, {"02:15", 3}, {"03:00", 4}});

class MeetingTranscriptionRunTest : public MeetingTranscriptionTest {
protected:
    void SetUp() override { ASSERT_FALSE(SpeechFixtures::shared().meeting.isEmpty()); }
};

// A recorded meeting is transcribed in parts, never more than three at the peer at once, into
// its entry; the speech and part files go, and its notes follow on their own.
TEST_F(MeetingTranscriptionRunTest, MeetingIsTranscribedInPartsIntoItsEntry)
{
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    // Left by an older run: part files go, anything else stays.
    for (const char* name : {"part-7.m4a", "speech-part-12.wav", "speech-part-1.wav.keep"}) {
        QFile left(QDir(store.folderPath(id)).filePath(QLatin1StringView(name)));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    }
    // The answers wait until three parts are under way, so that a loaded machine, slow to send
    // the third, still shows the queue's full width; none beyond it may start meanwhile.
    holdAnswers();
    coordinator->transcribe(id);
    ASSERT_TRUE(waitUntil([&] { return inFlight == 3; }, 60s));
    releaseAnswers();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }, 90s));
    const LibraryEntry entry = stored(id);
    EXPECT_EQ(entry.status, LibraryEntry::Status::ready) << entry.error.value_or(QString()).toStdString();
    EXPECT_FALSE(entry.error);
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(entry.transcript, fullTranscript) << "labelled in time order, whatever order parts finished in";
    EXPECT_EQ(entry.completedChunks, 5);
    EXPECT_EQ(entry.transcriptionModel, model);
    EXPECT_NEAR(entry.duration, 190, 0.2);
    ASSERT_TRUE(entry.transcriptionPlan);
    EXPECT_TRUE(TranscriptionPlanRules::pendingIndices(*entry.transcriptionPlan).isEmpty());
    EXPECT_NEAR(entry.transcriptionPlan->parts.last().duration, 10, 0.2);

    EXPECT_EQ(peakInFlight, 3);
    std::vector<int> parts = requestedParts();
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const RecordedRequest& request : server.requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer key-openai");
        EXPECT_EQ(request.formFields.find("model")->second, "gpt-4o-transcribe");
    }
    EXPECT_EQ(folderFiles(id), (QStringList{meetingFile, QStringLiteral("speech-part-1.wav.keep")}))
        << "no speech file and no part files are left";

    EXPECT_EQ(progressSeen.mid(0, 2), (QStringList{QStringLiteral("Preparing audio…"), QStringLiteral("Transcribed 00:00 of 03:10")}));
    EXPECT_TRUE(progressSeen.contains(QStringLiteral("Transcribed 03:10 of 03:10")));

    // Blank notes are filled by the automatic notes, and the untitled meeting gets a title.
    ASSERT_TRUE(waitUntil([&] { return !stored(id).notes.isEmpty() && !coordinator->processingID(); }));
    EXPECT_EQ(stored(id).notes, QStringLiteral("## Overview\nThe budget was approved."));
    EXPECT_FALSE(stored(id).proposedNotes);
    EXPECT_EQ(stored(id).generatedTitle, QStringLiteral("Quarter budget approval"));
    ASSERT_EQ(notesRequests.size(), 2);
    EXPECT_TRUE(notesRequests[0].contains(QStringLiteral("TRANSCRIPT:\n") + fullTranscript));
}

// Counts the part jobs that have ended, as the run's queue hears of them on the main thread:
// seen before the queue handles it, and handled before the event loop returns to the test.
class EndedPartJobs : public QObject {
public:
    EndedPartJobs() { QCoreApplication::instance()->installEventFilter(this); }
    ~EndedPartJobs() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && watched->inherits("kestrelink::MeetingTranscriptionQueue"))
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// A rate limit is waited out and the part tried again; a provider that keeps failing ends the
// run with its message once the parts under way are in, keeping them and the speech file, and
// the retry sends only what is missing.
TEST_F(MeetingTranscriptionRunTest, FailuresAreRetriedAndAFailedRunResumes)
{
    const QByteArray outage = "The server had an error while processing your request.";
    // The other parts' answers wait until the failing part has given up for good, so that
    // they are still under way then on any machine: nothing may start after the failure,
    // however long the retries took.
    script = [&](int part, int attempt) {
        if (part == 0)
            return errorAnswer(500, outage);
        if (part == 1 && attempt == 1)
            return errorAnswer(429, "Rate limit reached for requests");
        awaitRelease();
        return transcriptAnswer(QStringLiteral("words of part %1").arg(part));
    };
    defaults.set(MeetingAutoSummarize::key(), false);
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    EndedPartJobs ended;
    coordinator->transcribe(id);
    // With every other answer held, the first job to end is the failing part's.
    const bool gaveUp = waitUntil([&] { return ended.count() == 1; }, 90s);
    releaseAnswers();
    ASSERT_TRUE(gaveUp) << "the failing part never gave up";
    ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }, 90s));

    const QString serverText = TranscriptionUpload::mapStatus(500, errorAnswer(500, outage).chunks.front().data).errorDescription();
    LibraryEntry entry = stored(id);
    EXPECT_EQ(entry.status, LibraryEntry::Status::failed);
    EXPECT_EQ(entry.error, serverText);
    EXPECT_EQ(coordinator->error(), serverText);
    EXPECT_EQ(coordinator->progress(), QString());
    std::vector<int> firstRun = requestedParts();
    std::sort(firstRun.begin(), firstRun.end());
    EXPECT_EQ(firstRun, (std::vector<int>{0, 0, 0, 1, 1, 2}))
        << "three attempts of the failing part, the rate-limited one once more, nothing started after the failure";
    ASSERT_TRUE(entry.transcriptionPlan);
    EXPECT_EQ(TranscriptionPlanRules::pendingIndices(*entry.transcriptionPlan), (QList<int>{0, 3, 4}));
    EXPECT_EQ(entry.transcriptionPlan->parts[2].text, QStringLiteral("words of part 2")) << "finished parts are kept";
    EXPECT_EQ(entry.transcript, QString()) << "the transcript waits for the gap at the start";
    EXPECT_EQ(entry.completedChunks, 0);
    EXPECT_EQ(folderFiles(id), (QStringList{meetingFile, QStringLiteral("speech-v1.wav")}));

    script = [](int part, int) { return transcriptAnswer(QStringLiteral("words of part %1").arg(part)); };
    ASSERT_TRUE(transcribe(id));
    const std::vector<int> all = requestedParts();
    std::vector<int> secondRun(all.begin() + qsizetype(firstRun.size()), all.end());
    std::sort(secondRun.begin(), secondRun.end());
    EXPECT_EQ(secondRun, (std::vector<int>{0, 3, 4})) << "only the pending parts are sent again";
    entry = stored(id);
    EXPECT_EQ(entry.status, LibraryEntry::Status::ready);
    EXPECT_EQ(entry.transcript, fullTranscript);
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(folderFiles(id), QStringList{meetingFile});
}

// Parts are saved without waiting for the disk. A library that stops taking writes in the
// middle of the run still ends it as failed, never as transcribed, and the speech file stays
// for the retry.
TEST_F(MeetingTranscriptionRunTest, ALibraryThatStopsTakingWritesFailsTheRun)
{
    holdAnswers();
    defaults.set(MeetingAutoSummarize::key(), false);
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    coordinator->transcribe(id);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 3; }, 60s));
    // A folder where the index goes: no write can replace it.
    const QString index = QDir(store.directory()).filePath(QStringLiteral("library.json"));
    ASSERT_TRUE(QFile::remove(index));
    ASSERT_TRUE(QDir().mkpath(index));
    releaseAnswers();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }, 60s));

    const QStringList failures{QStringLiteral("Cannot save transcription progress. Your audio is safe."),
                               QStringLiteral("Cannot save the transcript. Your audio is safe.")};
    ASSERT_TRUE(coordinator->error().has_value()) << "reported as transcribed";
    EXPECT_TRUE(failures.contains(*coordinator->error())) << coordinator->error()->toStdString();
    EXPECT_TRUE(store.storageError().has_value());
    EXPECT_NE(stored(id).status, LibraryEntry::Status::ready);
    EXPECT_TRUE(folderFiles(id).contains(QStringLiteral("speech-v1.wav")));
    EXPECT_TRUE(notesRequests.isEmpty());
}

// A key the provider refuses is not tried again: the run ends after one attempt per part
// under way, with the key's message.
TEST_F(MeetingTranscriptionRunTest, RefusedKeyFailsAfterOneAttempt)
{
    const QByteArray refusal = "Incorrect API key provided.";
    script = [&](int, int) { return ScriptedResponse::text(401, R"({"error":{"message":")" + refusal + R"(","code":"invalid_api_key"}})"); };
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    ASSERT_TRUE(transcribe(id));
    const QString keyText = TranscriptionUpload::mapStatus(401, script(0, 1).chunks.front().data).errorDescription();
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::failed);
    EXPECT_EQ(stored(id).error, keyText);
    EXPECT_EQ(coordinator->error(), keyText);
    std::vector<int> parts = requestedParts();
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(stored(id).transcript, QString());
    EXPECT_TRUE(stored(id).notes.isEmpty());
}

// Parts in which the provider hears nobody are done with nothing to say; a meeting of nothing
// but such parts fails for want of speech, keeping its audio.
TEST_F(MeetingTranscriptionRunTest, PartsWithoutSpeechAreDoneEmpty)
{
    script = [](int part, int) { return transcriptAnswer(part == 2 ? QStringLiteral("  ") : QStringLiteral("words of part %1").arg(part)); };
    defaults.set(MeetingAutoSummarize::key(), false);
    const QUuid spoken = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    ASSERT_TRUE(transcribe(spoken));
    EXPECT_EQ(stored(spoken).status, LibraryEntry::Status::ready);
    EXPECT_EQ(stored(spoken).transcript, partsTranscript({{"00:00", 0}, {"00:45", 1}, {"02:15", 3}, {"03:00", 4}}));
    EXPECT_EQ(stored(spoken).transcriptionPlan->parts[2].text, QString());

    script = [](int, int) { return transcriptAnswer(QString()); };
    const QUuid silent = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    ASSERT_TRUE(transcribe(silent));
    const QString noSpeech =
        QStringLiteral("No speech was detected. Your audio is saved; you can retry with another transcription model.");
    EXPECT_EQ(stored(silent).status, LibraryEntry::Status::failed);
    EXPECT_EQ(stored(silent).error, noSpeech);
    EXPECT_TRUE(folderFiles(silent).contains(QStringLiteral("speech-v1.wav")));
}

// A recording a few milliseconds past two parts is sent as two, the second holding the rest,
// not as a third part too short for any transcriber.
TEST_F(MeetingTranscriptionRunTest, ShortRemainderJoinsTheLastPart)
{
    const QString trimmed = QDir(dir.path()).filePath(QStringLiteral("ninety.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"), {SpeechFixtures::shared().meetingWav, trimmed, QStringLiteral("trim"),
                                      QStringLiteral("0"), QStringLiteral("90.05")});
    ASSERT_TRUE(sox.waitForFinished(60000) && sox.exitCode() == 0);
    defaults.set(MeetingAutoSummarize::key(), false);
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, trimmed, QStringLiteral("microphone.wav"));
    ASSERT_TRUE(transcribe(id));
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::ready);
    ASSERT_TRUE(stored(id).transcriptionPlan);
    ASSERT_EQ(stored(id).transcriptionPlan->parts.size(), 2);
    EXPECT_NEAR(stored(id).transcriptionPlan->parts[1].duration, 45.05, 0.001);
    EXPECT_EQ(server.requestCount(), 2u);
}

// A meeting moved to the Trash while its parts are at the peer stays there: the run writes
// nothing more, makes no folder, starts no part and shows nothing.
TEST_F(MeetingTranscriptionRunTest, EntryLeavingTheLibraryEndsTheRunQuietly)
{
    holdAnswers();
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    coordinator->transcribe(id);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 3; }, 60s));
    ASSERT_TRUE(store.trash(id));
    releaseAnswers();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }, 60s));
    spinEventLoop(50ms);
    EXPECT_FALSE(test::entryOf(store, id));
    EXPECT_FALSE(QFileInfo::exists(store.folderPath(id)));
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_TRUE(notesRequests.isEmpty());
    // The folder in the Trash holds the recording, and none of the run's part files.
    QStringList trashed;
    QDirIterator files(xdg.dataHome(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        trashed.append(QFileInfo(files.next()).fileName());
    EXPECT_TRUE(trashed.contains(meetingFile));
    EXPECT_TRUE(trashed.filter(QStringLiteral("speech-part")).isEmpty()) << trashed.join(QLatin1Char(' ')).toStdString();
}

// A run that finishes while another program has library.json half written, or removed for a
// moment, is kept: the finished transcript waits in the library and is written once the file
// reads, on the entry as the other program left it; nothing goes as if the entry had left.
TEST_F(MeetingTranscriptionRunTest, ARunThatFinishesWhileTheLibraryFileCannotBeReadIsKept)
{
    const QString index = QDir(store.directory()).filePath(QStringLiteral("library.json"));
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "half written");
        const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
        holdAnswers();
        coordinator->transcribe(id);
        const size_t before = requestedParts().size();
        ASSERT_TRUE(waitUntil([&] { return requestedParts().size() >= before + 3; }, 60s));
        // The other program titles the meeting, and has the file unreadable for now.
        const QByteArray whole = test::indexRetitled(index, id, QStringLiteral("Titled elsewhere"));
        if (removed)
            ASSERT_TRUE(QFile::remove(index));
        else
            ASSERT_TRUE(test::writeAll(index, whole.left(whole.size() / 2)));
        ASSERT_TRUE(waitUntil([&] { return store.waitsForIndex(); }, 60s));
        releaseAnswers();
        ASSERT_TRUE(waitUntil([&] { return requestedParts().size() == before + 5; }, 60s))
            << requestedParts().size() - before;
        spinEventLoop(500ms);
        EXPECT_EQ(coordinator->processingID(), id) << "the run waits for its transcript to be written";
        EXPECT_TRUE(folderFiles(id).contains(platform::SpeechAudio::fileName)) << "kept for a retry until then";

        ASSERT_TRUE(test::writeAll(index, whole));
        ASSERT_TRUE(waitUntil([&] { return !coordinator->processingID(); }, 90s));
        const LibraryEntry entry = stored(id);
        EXPECT_EQ(entry.status, LibraryEntry::Status::ready) << entry.error.value_or(QString()).toStdString();
        EXPECT_EQ(entry.transcript, fullTranscript);
        EXPECT_EQ(entry.title, QStringLiteral("Titled elsewhere")) << "the other program's title stays";
        const QList<LibraryEntry> written = test::entriesInIndex(index);
        const auto it = std::find_if(written.begin(), written.end(), [&](const LibraryEntry& e) { return e.id == id; });
        ASSERT_NE(it, written.end());
        EXPECT_EQ(it->transcript, fullTranscript) << "written";
        EXPECT_EQ(it->title, QStringLiteral("Titled elsewhere"));
        EXPECT_EQ(it->status, LibraryEntry::Status::ready);
        EXPECT_FALSE(folderFiles(id).contains(platform::SpeechAudio::fileName));
        // The automatic notes follow as they would have.
        ASSERT_TRUE(waitUntil([&] { return !stored(id).notes.isEmpty() && !coordinator->processingID(); }));
    }
}

// A run with another model that cannot get going (no key for its provider) leaves the earlier
// transcript, count, plan and model as they were; the first part the new model finishes
// replaces them.
TEST_F(MeetingTranscriptionRunTest, ModelSwitchKeepsTheOldTranscriptUntilANewPartIsIn)
{
    defaults.set(MeetingAutoSummarize::key(), false);
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    LibraryEntry earlier = stored(id);
    earlier.status = LibraryEntry::Status::failed;
    earlier.transcriptionModel = QStringLiteral("whisper-1");
    earlier.transcriptionPlan = MeetingTranscriptionPlan{2, QString(), {{0, 45, QStringLiteral("old words")}, {45, 145, std::nullopt}}};
    earlier.transcript = QStringLiteral("[00:00]\nold words");
    earlier.completedChunks = 1;
    ASSERT_TRUE(store.upsert(earlier));

    model = QStringLiteral("qwen3-asr-flash");
    ASSERT_TRUE(transcribe(id));
    LibraryEntry after = stored(id);
    const QString noKey = AIServiceError::noAPIKey().errorDescription();
    EXPECT_EQ(after.status, LibraryEntry::Status::failed);
    EXPECT_EQ(after.error, noKey);
    EXPECT_EQ(coordinator->error(), noKey);
    EXPECT_EQ(after.transcript, earlier.transcript);
    EXPECT_EQ(after.completedChunks, 1);
    EXPECT_EQ(after.transcriptionPlan, earlier.transcriptionPlan);
    EXPECT_EQ(after.transcriptionModel, QStringLiteral("whisper-1"));

    model = QStringLiteral("gpt-4o-transcribe");
    ASSERT_TRUE(transcribe(id));
    after = stored(id);
    EXPECT_EQ(after.status, LibraryEntry::Status::ready);
    EXPECT_EQ(after.transcript, fullTranscript) << "the new model transcribes from the start";
    EXPECT_EQ(after.transcriptionModel, model);
    EXPECT_EQ(after.transcriptionPlan->parts.size(), 5);
}

// A recognizer on this computer that counts how many recognitions run at once.
class CountingRecognizer final : public LocalSpeechRecognizer {
public:
    struct Counts {
        int running = 0;
        int peak = 0;
        int total = 0;
    };
    explicit CountingRecognizer(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
    void recognize(const QString& audioFile, std::function<void(const Result&)> done) override
    {
        m_counts->peak = std::max(m_counts->peak, ++m_counts->running);
        ++m_counts->total;
        const QString name = QFileInfo(audioFile).completeBaseName();
        m_answer.singleShot(30ms, [this, name, done = std::move(done)] {
            --m_counts->running;
            done(QStringLiteral("words of part %1").arg(name.section(QLatin1Char('-'), -1)));
        });
    }
    void cancel() override
    {
        if (m_answer.isActive())
            --m_counts->running;
        m_answer.stop();
    }

private:
    std::shared_ptr<Counts> m_counts;
    QTimer m_answer;
};

// On this computer one part is recognised at a time, and nothing goes to the network.
TEST_F(MeetingTranscriptionRunTest, OnDeviceRecognisesOnePartAtATime)
{
    auto counts = std::make_shared<CountingRecognizer::Counts>();
    remakeCoordinator([counts](MeetingCoordinator::Options& options) {
        options.makeRecognizer = [counts] { return std::make_unique<CountingRecognizer>(counts); };
    });
    model = QStringLiteral("apple-on-device");
    defaults.set(MeetingAutoSummarize::key(), false);

    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    ASSERT_TRUE(transcribe(id));
    EXPECT_EQ(stored(id).status, LibraryEntry::Status::ready);
    EXPECT_EQ(stored(id).transcript, fullTranscript);
    EXPECT_EQ(counts->total, 5);
    EXPECT_EQ(counts->peak, 1);
    EXPECT_EQ(server.requestCount(), 0u);
}

// The installed recognizer hears nothing in silence: its parts are done empty, not failed, so
// the run ends for want of speech rather than with an error.
TEST_F(MeetingTranscriptionRunTest, OnDeviceSilenceIsNoSpeech)
{
    remakeCoordinator([](MeetingCoordinator::Options& options) {
        options.makeRecognizer = [] { return makeOnDeviceSpeechRecognizer(QLocale(QLocale::English, QLocale::UnitedStates)); };
    });
    model = QStringLiteral("apple-on-device");
    const QUuid id = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().silence, QStringLiteral("microphone.wav"));
    ASSERT_TRUE(transcribe(id));
    EXPECT_EQ(stored(id).error,
              QStringLiteral("No speech was detected. Your audio is saved; you can retry with another transcription model."));
    EXPECT_EQ(stored(id).transcriptionPlan->parts.first().text, QString());
}

// A dictation is transcribed again whole; an entry still titled by the library takes its
// first words as title. A failure stays with the entry and the coordinator shows none.
TEST_F(MeetingTranscriptionRunTest, DictationIsTranscribedAgainWhole)
{
    const QString spoken = QStringLiteral("The budget for next quarter is approved, and Dana sends the plan on Friday morning.");
    script = [&](int, int) { return transcriptAnswer(spoken); };
    const QUuid saved = addEntry(LibraryEntry::Kind::dictation, SpeechFixtures::shared().dictation,
                                 QStringLiteral("dictation.m4a"), QStringLiteral("Saved dictation"));
    const QUuid named = addEntry(LibraryEntry::Kind::dictation, SpeechFixtures::shared().dictation,
                                 QStringLiteral("dictation.m4a"), QStringLiteral("Note to self"));
    for (const QUuid& id : {saved, named})
        ASSERT_TRUE(transcribe(id));
    EXPECT_EQ(stored(saved).status, LibraryEntry::Status::ready);
    EXPECT_EQ(stored(saved).transcript, spoken);
    EXPECT_EQ(stored(saved).title, spoken.left(65));
    EXPECT_EQ(stored(saved).transcriptionModel, model);
    // Recovered after a crash, it had no length: it gets the length of its audio.
    const auto audio = platform::AudioFileReader::decodeAll(SpeechFixtures::shared().dictation, 16000, 1);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(stored(saved).duration, double(audio->size()) / 16000.0, 0.1);
    EXPECT_EQ(stored(named).title, QStringLiteral("Note to self"));
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests().front().formFileNames.find("file")->second, "dictation.m4a");
    EXPECT_TRUE(progressSeen.contains(QStringLiteral("Recovering your dictation…")));

    script = [](int, int) { return errorAnswer(500, "The server had an error."); };
    const size_t before = server.requestCount();
    ASSERT_TRUE(transcribe(named));
    EXPECT_EQ(stored(named).status, LibraryEntry::Status::failed);
    EXPECT_EQ(stored(named).error,
              TranscriptionUpload::mapStatus(500, errorAnswer(500, "The server had an error.").chunks.front().data).errorDescription());
    EXPECT_EQ(stored(named).transcript, spoken) << "the earlier transcript stays";
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(server.requestCount() - before, 3u);
}

// Nothing is started for an entry the coordinator must leave alone: while it records, while
// another run holds the coordinator, or a dictation that the dictation controller holds.
TEST_F(MeetingTranscriptionRunTest, RunsThatAreNotAdmitted)
{
    const QUuid meeting = addEntry(LibraryEntry::Kind::meeting, SpeechFixtures::shared().meeting, meetingFile);
    coordinator->setProcessingID(QUuid::createUuid());
    coordinator->transcribe(meeting);
    coordinator->setProcessingID(std::nullopt);
    for (auto status : {LibraryEntry::Status::recording, LibraryEntry::Status::transcribing}) {
        const QUuid dictation = addEntry(LibraryEntry::Kind::dictation, SpeechFixtures::shared().dictation,
                                         QStringLiteral("dictation.m4a"), QStringLiteral("Saved dictation"));
        LibraryEntry held = stored(dictation);
        held.status = status;
        ASSERT_TRUE(store.upsert(held));
        coordinator->setError(QStringLiteral("an earlier message"));
        coordinator->transcribe(dictation);
        EXPECT_FALSE(coordinator->processingID());
        EXPECT_EQ(coordinator->error(), QStringLiteral("an earlier message"));
        EXPECT_EQ(stored(dictation), held);
    }
    spinEventLoop(50ms);
    EXPECT_EQ(stored(meeting).status, LibraryEntry::Status::saved);
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
