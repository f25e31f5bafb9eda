#pragma once

#include "core/ai/AIServiceError.h"
#include "core/ai/TranscriptionResult.h"
#include "core/net/HttpClient.h"

#include <QFuture>

#include <expected>
#include <functional>

namespace kestrelink {

// The shape both cloud transcriptions share: prepare the request on a worker (it waits for
// the key store and reads the whole recording), send it with its body, read the answer.
class TranscriptionUpload {
public:
    using Prepare = std::function<std::expected<HttpRequest, TranscriptionFailure>()>;
    using Read = std::function<TranscriptResult(const HttpResponse&)>;

    // Returns at once; the future resolves on the client's network thread.
    static QFuture<TranscriptResult> run(HttpClient& client, Prepare prepare, Read read);

    // The error for an answer whose status is not 200, from an OpenAI-style error body.
    // A rate limit carries no delay: these services do not read Retry-After.
    static AIServiceError mapStatus(int statusCode, const QByteArray& body);
    // The transcript trimmed at both ends; an empty one means nobody spoke.
    static TranscriptResult trimmedTranscript(const QString& text);
    // A failure reading the recording, as the system reported it.
    static TranscriptionFailure fileError(const QString& path, const QString& description);
};

} // namespace kestrelink
