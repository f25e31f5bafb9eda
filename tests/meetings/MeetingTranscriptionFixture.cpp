/*
 * Builds the audio and the services that the transcription tests run against. Speech files are
 * generated with command-line tools on first use and then shared, while each test gets its own
 * library, coordinator and fake server. A part the coordinator uploads arrives at the server's
 * handler, is counted in `answer`, and gets whatever the replaceable `script` returns; notes
 * requests bypass the server and go to `notesAnswer`. Server threads and the test thread meet in
 * the atomics and the mutex-guarded attempt counts.
 */
#include "tests/meetings/MeetingTranscriptionFixture.h"

#include "core/common/FileUtils.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <thread>

namespace kestrelink::test {

namespace {

// A failure is recorded without stopping the caller, so later steps still run. The exit code means
// something only after a normal exit, hence the order of the checks; each program gets two
// minutes.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return ok;
}

} // namespace

const SpeechFixtures& SpeechFixtures::shared()
{
    // Static, and constructed before the fixtures, so the files stay on disk until the process
    // ends.
    static QTemporaryDir folder;
    static const SpeechFixtures fixtures = [] {
        const QDir dir(folder.path());
        SpeechFixtures made;
        const QString phrase = dir.filePath(QStringLiteral("phrase.wav"));
        run(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), phrase, QStringLiteral("the budget for next quarter is approved, and Dana sends the plan on Friday")});
        // Speech with a pause after each sentence, repeated to a little over three minutes.
        made.meetingWav = dir.filePath(QStringLiteral("meeting.wav"));
        // `repeat 45` plays the padded phrase 46 times, so phrase and pause must last about 4.13 s
        // or more to fill the 190 s. The tests count on that length: 45 s parts give four full
        // ones and a last one of 10 s.
        run(QStringLiteral("sox"), {phrase, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                    QStringLiteral("1"), made.meetingWav, QStringLiteral("pad"), QStringLiteral("0"),
                                    QStringLiteral("1"), QStringLiteral("repeat"), QStringLiteral("45"),
                                    QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("190")});
        made.meeting = dir.filePath(QStringLiteral("meeting.m4a"));
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                       QStringLiteral("-i"), made.meetingWav, QStringLiteral("-c:a"),
                                       QStringLiteral("aac"), made.meeting});
        made.dictation = dir.filePath(QStringLiteral("dictation.m4a"));
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                       QStringLiteral("-i"), phrase, QStringLiteral("-c:a"), QStringLiteral("aac"),
                                       made.dictation});
        made.silence = dir.filePath(QStringLiteral("silence.wav"));
        run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                    QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                    made.silence, QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("3")});
        return made;
    }();
    return fixtures;
}

MeetingTranscriptionTest::MeetingTranscriptionTest()
{
    // Only this provider has a key; a test that picks another provider's model gets the
    // missing-key error.
    keychain.saveAPIKey(AIProvider::openai, QStringLiteral("key-openai"));
    const QUrl base = server.baseUrl();
    // Every provider's base URL is the fake server.
    ai = std::make_unique<AIServiceManager>(keychain, client, SystemLanguageModel::systemDefault(),
                                            ProviderBaseURLs{base, base, base, base});
    script = [](int part, int) { return transcriptAnswer(QStringLiteral("words of part %1").arg(part)); };
    server.setHandler([this](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
        if (request.path != "/v1/audio/transcriptions")
            return std::nullopt;
        return answer(request);
    });
    notesAnswer = [](const QString& instructions, const QString&) -> CollectedText {
        // Titles and notes come through the same callback and are told apart only by how the
        // instructions begin.
        if (instructions.startsWith(QStringLiteral("Return only a descriptive meeting title")))
            return QStringLiteral("Quarter budget approval");
        return QStringLiteral("## Overview\nThe budget was approved.");
    };

    remakeCoordinator({});
}

void MeetingTranscriptionTest::remakeCoordinator(const std::function<void(MeetingCoordinator::Options&)>& change)
{
    MeetingCoordinator::Options options;
    options.ai = ai.get();
    options.transcriber = ai.get();
    // Both models are read through `this` when asked for, so a test can change them between runs
    // without remaking the coordinator.
    options.transcriptionModel = [this] { return model; };
    options.notesModel = [this] { return notesModel; };
    options.notesCompletion = [this](const QString& instructions, const QString& input) {
        notesRequests.append(instructions + QStringLiteral("\n\n") + input);
        // The exchange uses up the held promise, so only one request waits on it. The test needs
        // its own copy of the pointer to finish it: a QPromise destroyed unfinished cancels its
        // future.
        if (auto held = std::exchange(heldNotesAnswer, nullptr)) {
            held->start();
            return held->future();
        }
        return QtFuture::makeReadyFuture(notesAnswer(instructions, input));
    };
    options.defaults = &defaults;
    options.retryUnit = std::chrono::milliseconds(10);
    options.notesInterval = std::chrono::milliseconds(5);
    options.handOffInterval = std::chrono::milliseconds(5);
    // Applied last, so a test can override any of the defaults above.
    if (change)
        change(options);
    // Destroys the old coordinator before the new one is built, so two never work on the same
    // store.
    coordinator.reset();
    coordinator = std::make_unique<MeetingCoordinator>(store, std::make_unique<ScriptedMeetingRecorder>(), options);
    // Consecutive repeats are dropped, but a text that returns after another is listed again. The
    // list is not cleared when the coordinator is remade.
    QObject::connect(coordinator.get(), &ShellMeeting::changed, coordinator.get(), [this] {
        if (progressSeen.isEmpty() || progressSeen.last() != coordinator->progress())
            progressSeen.append(coordinator->progress());
    });
}

MeetingTranscriptionTest::~MeetingTranscriptionTest()
{
    // Goes first, while everything its options point to is alive and before any held answer is let
    // out.
    coordinator.reset();
    // Answers still held would keep the peer's threads, and so its end, waiting.
    releaseAnswers();
    writes.release();
}

// Leaves the duration unset, which lets tests check that a run fills it in from the audio.
// QFile::copy does not overwrite, so `fileName` must be new in the entry's folder.
QUuid MeetingTranscriptionTest::addEntry(LibraryEntry::Kind kind, const QString& fixture, const QString& fileName,
                                         const QString& title)
{
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = kind;
    entry.title = title;
    entry.date = 780000000;
    entry.status = LibraryEntry::Status::saved;
    entry.audioFiles = {fileName};
    EXPECT_TRUE(store.upsert(entry));
    const auto folder = store.folder(entry.id);
    EXPECT_TRUE(folder);
    EXPECT_TRUE(QFile::copy(fixture, QDir(folder.value_or(QString())).filePath(fileName)));
    return entry.id;
}

// True means only that the coordinator is idle again: a failed run, or one that was never
// admitted, also returns true. Check the stored entry for the outcome.
bool MeetingTranscriptionTest::transcribe(const QUuid& id)
{
    coordinator->transcribe(id);
    return waitUntil([&] { return !coordinator->processingID(); }, std::chrono::seconds(90));
}

QStringList MeetingTranscriptionTest::folderFiles(const QUuid& id) const
{
    return QDir(store.folderPath(id)).entryList(QDir::Files, QDir::Name);
}

// Retries appear again, and an upload with another name, such as "dictation.m4a", counts as -1.
std::vector<int> MeetingTranscriptionTest::requestedParts() const
{
    static const QRegularExpression partName(QStringLiteral("^speech-part-(\\d+)\\.wav$"));
    std::vector<int> parts;
    for (const RecordedRequest& request : server.requests()) {
        const auto file = request.formFileNames.find("file");
        if (file == request.formFileNames.end())
            continue;
        const auto match = partName.match(QString::fromUtf8(file->second));
        parts.push_back(match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    return parts;
}

// The text goes into the JSON unescaped, so it must hold no quotes, backslashes or line breaks.
ScriptedResponse MeetingTranscriptionTest::transcriptAnswer(const QString& text)
{
    return ScriptedResponse::text(200, R"({"text":")" + text.toUtf8() + R"("})");
}

ScriptedResponse MeetingTranscriptionTest::errorAnswer(int status, const QByteArray& message)
{
    return ScriptedResponse::text(status, R"({"error":{"message":")" + message + R"(","type":"server_error"}})");
}

ScriptedResponse MeetingTranscriptionTest::answer(const RecordedRequest& request)
{
    static const QRegularExpression partName(QStringLiteral("^speech-part-(\\d+)\\.wav$"));
    const auto file = request.formFileNames.find("file");
    const auto match = partName.match(file == request.formFileNames.end() ? QString() : QString::fromUtf8(file->second));
    const int part = match.hasMatch() ? match.captured(1).toInt() : -1;
    int attempt = 0;
    {
        // Several server threads can be here at once. Counts last for the whole test: a part that
        // failed three times in one run starts the next at attempt 4.
        std::lock_guard lock(m_mutex);
        attempt = ++m_attempts[part];
    }
    const int now = ++inFlight;
    int peak = peakInFlight;
    // A failed exchange reloads `peak`, so a lower count cannot overwrite a higher one: if a
    // thread with 3 stores first, the one with 2 sees 3 and stops.
    while (now > peak && !peakInFlight.compare_exchange_weak(peak, now)) {
    }
    std::this_thread::sleep_for(latency);
    if (beforeAnswer)
        beforeAnswer();
    // Requests held in `beforeAnswer` still count as in flight; those held inside `script` no
    // longer do.
    --inFlight;
    return script(part, attempt);
}

} // namespace kestrelink::test
