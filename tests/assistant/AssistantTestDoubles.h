/*
 * Lets tests decide what the assistant's asynchronous services answer, and when. ScriptedStreams
 * and PendingTranscription are callables that record their arguments and leave a sink or promise
 * open for the test to complete, so last() and answer() need an earlier call. RecordingStreamer
 * implements the streamer interface and writes its whole preset answer before stream() returns.
 */
#pragma once

#include "core/ai/AITextStreamer.h"
#include "core/common/Scheduler.h"
#include "tests/support/ManualScheduler.h"

#include <QPromise>

#include <deque>
#include <vector>

namespace kestrelink::test {

// A stream provider whose answers the test writes fragment by fragment.
struct ScriptedStreams {
    std::vector<QString> requests;
    // Same index as requests, so an earlier stream can still be written to.
    std::vector<std::shared_ptr<TextStreamSink>> sinks;

    std::unique_ptr<TextStream> operator()(const QString& request)
    {
        requests.push_back(request);
        auto [stream, sink] = TextStream::create();
        sinks.push_back(sink);
        // A structured binding is not moved implicitly on return, and a unique_ptr cannot be
        // copied.
        return std::move(stream);
    }
    TextStreamSink& last() { return *sinks.back(); }
};

// The AI layer as the providers see it: records every request and answers with a script.
class RecordingStreamer final : public AITextStreamer {
public:
    struct Call {
        QString prompt;
        std::optional<AIImageAttachment> image;
        AICallProfile profile;
        AIProvider provider;
        QString model;
    };
    std::vector<Call> calls;
    std::vector<QString> fragments{QStringLiteral("answer")};
    std::optional<AIServiceError> failure;

    std::unique_ptr<TextStream> stream(const QString& prompt,
                                       const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, AIProvider provider,
                                       const QString& model) override
    {
        calls.push_back({prompt, image, profile, provider, model});
        auto [stream, sink] = TextStream::create();
        for (const QString& fragment : fragments)
            sink->yield(fragment);
        // Comes after the fragments, so a preset failure follows partial text.
        if (failure)
            sink->fail(*failure);
        else
            sink->finish();
        return std::move(stream);
    }
};

// A transcription whose answer the test gives when it wants.
struct PendingTranscription {
    std::vector<std::pair<QString, QString>> calls; // file, model
    std::shared_ptr<QPromise<TranscriptResult>> promise;

    QFuture<TranscriptResult> operator()(const QString& file, const QString& model)
    {
        calls.emplace_back(file, model);
        // Replaces the previous promise: answer() reaches the latest call.
        promise = std::make_shared<QPromise<TranscriptResult>>();
        promise->start();
        return promise->future();
    }
    void answer(const TranscriptResult& result)
    {
        promise->addResult(result);
        promise->finish();
    }
};

} // namespace kestrelink::test
