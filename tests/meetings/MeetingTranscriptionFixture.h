#pragma once

#include "app/meetings/MeetingCoordinator.h"
#include "core/ai/AIServiceManager.h"
#include "core/library/LibraryStore.h"
#include "core/settings/UserDefaults.h"
#include "tests/meetings/MeetingFakes.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/IndexWriteHold.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"
#include "tests/library/LibraryFixtures.h"

#include <QDir>
#include <QPromise>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace kestrelink::test {

// Recordings made once per suite with generated speech: a meeting of about 190 s, a short
// dictation and three seconds of silence.
struct SpeechFixtures {
    QString meeting;       // AAC, as the recorder writes it
    QString meetingWav;    // the same speech as 16 kHz WAV
    QString dictation;     // AAC, one sentence
    QString silence;       // WAV
    static const SpeechFixtures& shared();
};

// A meeting coordinator over a real library in a temporary folder, whose AI services are one
// fake peer on 127.0.0.1 that transcribes "speech-part-<n>.wav" as "words of part <n>".
class MeetingTranscriptionTest : public XdgTest {
protected:
    MeetingTranscriptionTest();
    ~MeetingTranscriptionTest() override;

    // A coordinator like the suite's, with `change` made to its options.
    void remakeCoordinator(const std::function<void(MeetingCoordinator::Options&)>& change);
    // A saved entry holding a copy of `fixture` as its one audio file.
    QUuid addEntry(LibraryEntry::Kind kind, const QString& fixture, const QString& fileName,
                   const QString& title = QStringLiteral("Untitled recording"));
    // Starts a transcription and waits for it to end; false when it never did.
    bool transcribe(const QUuid& id);
    LibraryEntry stored(const QUuid& id) const { return test::entryOf(store, id).value_or(LibraryEntry{}); }
    QStringList folderFiles(const QUuid& id) const;
    // The part index of every transcription request so far, in arrival order.
    std::vector<int> requestedParts() const;
    static ScriptedResponse transcriptAnswer(const QString& text);
    static ScriptedResponse errorAnswer(int status, const QByteArray& message);

    // What the peer answers to attempt `attempt` (1, 2, …) of part `part`.
    std::function<ScriptedResponse(int part, int attempt)> script;
    // Called (on the peer's thread) before an answer goes out.
    std::function<void()> beforeAnswer;
    // Holds every answer of the peer until `releaseAnswers`.
    void holdAnswers()
    {
        {
            std::lock_guard lock(m_answersMutex);
            m_answersGo = false;
        }
        beforeAnswer = [this] { awaitRelease(); };
    }
    // Blocks the peer's thread that answers until `releaseAnswers`, for a script that holds
    // some answers only. The bound only keeps a test that never releases from hanging: it
    // is far beyond any wait of the tests, so that no answer goes out early on a slow machine.
    void awaitRelease()
    {
        std::unique_lock lock(m_answersMutex);
        m_answersReleased.wait_for(lock, std::chrono::seconds(180), [this] { return m_answersGo; });
    }
    void releaseAnswers()
    {
        {
            std::lock_guard lock(m_answersMutex);
            m_answersGo = true;
        }
        m_answersReleased.notify_all();
    }
    std::chrono::milliseconds latency{150};
    std::atomic<int> inFlight{0};
    std::atomic<int> peakInFlight{0};

    QString model = QStringLiteral("gpt-4o-transcribe");
    std::pair<AIProvider, QString> notesModel{AIProvider::openai, QStringLiteral("gpt-5.4-mini")};
    QStringList notesRequests;
    std::function<CollectedText(const QString& instructions, const QString& input)> notesAnswer;
    // While set, the next notes request waits for this answer instead.
    std::shared_ptr<QPromise<CollectedText>> heldNotesAnswer;
    QStringList progressSeen;

    // Declared before the peer, whose threads use them until it has stopped.
    std::mutex m_answersMutex;
    std::condition_variable m_answersReleased;
    bool m_answersGo = false;
    mutable std::mutex m_mutex;
    std::map<int, int> m_attempts;

    QTemporaryDir dir;
    // Off unless a test holds the store's index writes back.
    IndexWriteHold writes;
    LibraryStore store{QDir(dir.path()).filePath(QStringLiteral("Library")), [this] { writes(); }};
    UserDefaults defaults{QStringLiteral("meeting-transcription-test")};
    FakeHttpServer server;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    std::unique_ptr<AIServiceManager> ai;
    std::unique_ptr<MeetingCoordinator> coordinator;

private:
    ScriptedResponse answer(const RecordedRequest& request);
};

} // namespace kestrelink::test
