/*
 * Stands in for what dictation reaches outside itself: the recorder, the transcribers, the text
 * models, the capture stream and the streaming recognizer. Starts, transcriptions, text requests
 * and recognition requests are kept in lists with whatever is needed to answer them later, be it a
 * handler, a promise or a sink. A test therefore lets the code under test make its call first,
 * then answers the entry by hand, which fixes the order of events without real devices or timing.
 * The caption fakes are tied together by `ScriptedSpeech`, whose backends point back at it, so it
 * has to outlive the preview that uses them.
 */
#pragma once

#include "app/dictation/DictationMicrophone.h"
#include "app/dictation/LiveDictationPreview.h"
#include "core/ai/AITextStreamer.h"
#include "core/assistant/AssistantProviders.h"
#include "platform/audio/AudioCapture.h"
#include "platform/speech/StreamingSpeechRecognizer.h"

#include <QDateTime>
#include <QFile>
#include <QPromise>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrelink::test {

// The recorder: a start is answered when the test says so, and a take is a file of the
// size the test chose.
class FakeMicrophone final : public DictationMicrophone {
public:
    struct Start {
        QString path;
        DictationRecorder::StartHandler done;
    };
    std::vector<Start> starts;
    bool recording = false;
    int stops = 0;
    int cancels = 0;
    // What the next stop hands back: a file of this size, or nothing (a take under 0.3 s).
    bool shortTake = false;
    qint64 takeBytes = 4000;

    // Only queues the request. `recording` stays false until `answerStart`, so a stop that comes
    // in between finds nothing to stop.
    void start(const QString& path, DictationRecorder::StartHandler done) override
    {
        starts.push_back({path, std::move(done)});
    }
    // The recorder answers the last start: recording, or the given failure.
    void answerStart(std::optional<DictationError> error = std::nullopt)
    {
        // Answers the newest entry and leaves it in the list, so at least one start must have been
        // made.
        const Start& last = starts.back();
        if (error) {
            last.done(std::unexpected(DictationRecorder::StartError{*error, {}}));
            return;
        }
        // State and file are in place before the handler runs, because the handler may at once ask
        // for `startedAt` or look at the file.
        recording = true;
        m_path = last.path;
        m_startedAt = QDateTime::currentDateTime();
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly))
            file.resize(takeBytes);
        last.done({});
    }
    std::optional<QString> stop() override
    {
        // Leaves `stops` alone when nothing runs, so the counter tells how many takes were really
        // ended.
        if (!recording)
            return std::nullopt;
        ++stops;
        recording = false;
        // A short take still counts as a stop, but its file is gone and the caller gets no path.
        if (shortTake) {
            QFile::remove(m_path);
            return std::nullopt;
        }
        // Sized again so that a `takeBytes` changed during the take counts: started with 4000 and
        // set to 0 before the stop, the file ends up empty.
        QFile file(m_path);
        if (file.open(QIODevice::ReadWrite))
            file.resize(takeBytes);
        return m_path;
    }
    void cancel() override
    {
        // Counts calls made while idle too. The file is deleted only during a recording, so a take
        // already stopped keeps its file.
        ++cancels;
        if (recording)
            QFile::remove(m_path);
        recording = false;
    }
    QDateTime startedAt() const override { return recording ? m_startedAt : QDateTime(); }
    // Files finish at once unless the test holds them back (`holdFinishing`) and lets them
    // go with `finishFiles`.
    void whenFinished(std::function<void()> done) override
    {
        if (!holdFinishing) {
            done();
            return;
        }
        m_finishWaiters.push_back(std::move(done));
    }
    // Releases the held callbacks instead of blocking. Holding is then off until the test sets
    // `holdFinishing` again.
    void waitUntilFinished() override { finishFiles(); }
    void finishFiles()
    {
        // Cleared before the callbacks run, so one that calls `whenFinished` again is served at
        // once. The exchange empties the list first, which keeps the loop valid and runs each
        // waiter once.
        holdFinishing = false;
        for (auto& done : std::exchange(m_finishWaiters, {}))
            done();
    }
    bool holdFinishing = false;

    // The recording ends on its own, keeping its file or not.
    void breakDown(bool keepFile)
    {
        // Set before the callback, so a `stop` made from inside it returns nothing and does not
        // count.
        recording = false;
        if (!keepFile)
            QFile::remove(m_path);
        onRecordingFailure(DictationError::recordingFailed, keepFile ? m_path : QString());
    }
    void level(double value) { onInputLevelChanged(value); }
    QString path() const { return m_path; }

private:
    QString m_path;
    QDateTime m_startedAt;
    std::vector<std::function<void()>> m_finishWaiters;
};

// A transcription the test answers when it wants; it sees whether the caller gave up.
struct PendingTranscript {
    QString file;
    QString model;
    // Shared because QPromise can only be moved, while this entry is copied into and within a
    // list.
    std::shared_ptr<QPromise<TranscriptResult>> promise;

    bool isCancelled() const { return promise->future().isCanceled(); }
    void answer(const TranscriptResult& result) const
    {
        // Finishing closes the promise, so an entry is to be answered once.
        promise->addResult(result);
        promise->finish();
    }
};

// Keeps cloud and on-device work in separate lists, so a test can see which path was taken as well
// as answer it.
class ScriptedTranscribers final : public CloudTranscriber {
public:
    std::vector<PendingTranscript> cloud;
    std::vector<PendingTranscript> onDevice;

    QFuture<TranscriptResult> transcribe(const QString& audioFile, const QString& model,
                                         const std::optional<QString>&) override
    {
        return add(cloud, audioFile, model);
    }

    // The recognizer on this computer, answered from the same script.
    class OnDevice final : public OnDeviceFileTranscriber {
    public:
        // Keeps a reference, so the owning script must outlive this object.
        explicit OnDevice(ScriptedTranscribers& owner) : m_owner(owner) {}
        QFuture<TranscriptResult> transcribe(const QString& audioFile) override
        {
            return m_owner.add(m_owner.onDevice, audioFile, QStringLiteral("apple-on-device"));
        }

    private:
        ScriptedTranscribers& m_owner;
    };

private:
    static QFuture<TranscriptResult> add(std::vector<PendingTranscript>& list, const QString& file,
                                         const QString& model)
    {
        auto promise = std::make_shared<QPromise<TranscriptResult>>();
        // Marks the future as running, so the caller sees work under way until the test answers.
        promise->start();
        list.push_back({file, model, promise});
        return promise->future();
    }
};

// The AI layer for text: records every request and leaves its answer to the test.
class ScriptedTextModels final : public AITextStreamer {
public:
    struct Call {
        QString prompt;
        AICallProfile profile;
        AIProvider provider;
        QString model;
        std::shared_ptr<TextStreamSink> sink;
    };
    std::vector<Call> calls;

    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>&,
                                       AICallProfile profile, AIProvider provider, const QString& model) override
    {
        auto [stream, sink] = TextStream::create();
        // The sink stays here for the test while the caller gets the reading end.
        calls.push_back({prompt, profile, provider, model, sink});
        // A structured binding is not moved implicitly on return, and a unique_ptr cannot be
        // copied.
        return std::move(stream);
    }
    void answer(const QStringList& fragments, size_t index = SIZE_MAX)
    {
        // Without an index the newest call is answered: with three calls that is index 2. With
        // none, `at` throws instead of touching a missing sink.
        TextStreamSink& sink = *calls.at(index == SIZE_MAX ? calls.size() - 1 : index).sink;
        for (const QString& fragment : fragments)
            sink.yield(fragment);
        sink.finish();
    }
    void failLast(const AIServiceError& error) { calls.back().sink->fail(error); }
};

// A microphone for the captions: opens as the test says and hands over the buffers it feeds.
class FakeCapture final : public platform::AudioCapture {
public:
    // Shared by the test and the captures, so it outlives any one capture. The flags are atomic
    // and the handlers sit behind the mutex, since both may be used from different threads.
    struct Script {
        std::atomic<bool> opens{true};
        std::atomic<bool> starts{true};
        std::atomic<int> opened{0};
        std::atomic<int> closed{0};
        std::mutex mutex;
        BufferHandler onBuffer;
        EndHandler onEnd;

        // The stream dies, as when its device goes away.
        void end(platform::AudioCaptureError error)
        {
            EndHandler ended;
            {
                // Copies the handler under the lock and calls it outside, because it may call
                // `close`, which takes the same non-recursive mutex.
                std::lock_guard lock(mutex);
                ended = onEnd;
            }
            if (ended)
                ended(error);
        }
    };
    explicit FakeCapture(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    std::expected<void, platform::AudioCaptureError> open(const platform::AudioCaptureOptions&) override
    {
        if (!m_script->opens)
            return std::unexpected(platform::AudioCaptureError::noSource);
        ++m_script->opened;
        return {};
    }
    void setHandlers(BufferHandler onBuffer, EndHandler onEnd) override
    {
        std::lock_guard lock(m_script->mutex);
        m_script->onBuffer = std::move(onBuffer);
        m_script->onEnd = std::move(onEnd);
    }
    bool start() override { return m_script->starts; }
    void close() override
    {
        std::lock_guard lock(m_script->mutex);
        // Counts only a close that finds a buffer handler, so closing twice adds one.
        if (m_script->onBuffer)
            ++m_script->closed;
        m_script->onBuffer = nullptr;
        m_script->onEnd = nullptr;
    }

private:
    std::shared_ptr<Script> m_script;
};

// The streaming recognizer: requests are kept so that the test can answer them.
struct ScriptedSpeech {
    struct Request final : platform::SpeechRecognitionRequest {
        std::mutex mutex;
        std::vector<float> audio;
        bool cancelled = false;
        platform::StreamingSpeechRecognizer::ResultHandler onResult;

        void append(const float* samples, size_t count) override
        {
            std::lock_guard lock(mutex);
            audio.insert(audio.end(), samples, samples + count);
        }
        void cancel() override
        {
            // Only raises the flag. `onResult` is kept, so a test can still deliver a result that
            // arrives after the cancel.
            std::lock_guard lock(mutex);
            cancelled = true;
        }
    };
    class Recognizer final : public platform::StreamingSpeechRecognizer {
    public:
        explicit Recognizer(ScriptedSpeech& speech) : m_speech(speech) {}
        ~Recognizer() override { ++m_speech.recognizersFreed; }
        std::shared_ptr<platform::SpeechRecognitionRequest> beginRequest(ResultHandler onResult) override
        {
            auto request = std::make_shared<Request>();
            request->onResult = std::move(onResult);
            // The list shares ownership, so a request can be inspected after the caller and the
            // recognizer have let go of it.
            m_speech.requests.push_back(request);
            return request;
        }

    private:
        ScriptedSpeech& m_speech;
    };

    QStringList installed{QStringLiteral("en-US")};
    QString currentLocale = QStringLiteral("en_US");
    QStringList preferred{QStringLiteral("en-US")};
    QStringList localesAsked;
    int recognizersFreed = 0;
    std::vector<std::shared_ptr<Request>> requests;
    std::shared_ptr<FakeCapture::Script> capture = std::make_shared<FakeCapture::Script>();

    // Answers the newest request, as the recognizer's thread would.
    void respond(const platform::StreamingRecognitionResult& result) { requests.back()->onResult(result); }

    LiveDictationPreview::Backends backends(Scheduler* scheduler)
    {
        LiveDictationPreview::Backends b;
        b.makeCapture = [this] { return std::make_unique<FakeCapture>(capture); };
        // Read at each call, so a test can change the lists after handing out the backends.
        b.installedLocales = [this] { return installed; };
        b.makeRecognizer = [this](const QString& locale) -> std::unique_ptr<platform::StreamingSpeechRecognizer> {
            localesAsked.append(locale);
            return std::make_unique<Recognizer>(*this);
        };
        b.currentLocale = [this] { return currentLocale; };
        b.preferredLanguages = [this] { return preferred; };
        b.scheduler = scheduler;
        return b;
    }
};

} // namespace kestrelink::test
