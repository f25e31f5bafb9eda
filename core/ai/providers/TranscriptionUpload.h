#pragma once

#include "core/ai/AIServiceError.h"
#include "core/ai/TranscriptionResult.h"
#include "core/net/HttpClient.h"
#include "core/settings/KeychainService.h"

#include <QFuture>

#include <expected>
#include <functional>

namespace kestrelink {

// The shape both cloud transcriptions share: read the provider's key, prepare the request on
// a worker (it reads the whole recording), send it with its body, read the answer.
class TranscriptionUpload {
public:
    using Prepare = std::function<std::expected<HttpRequest, TranscriptionFailure>(const QString& apiKey)>;
    using Read = std::function<TranscriptResult(const HttpResponse&)>;

    struct Source {
        KeychainService* keychain = nullptr;
        AIProvider provider = AIProvider::openai;
        // Names the service in log lines.
        QString logName;
    };

    // Returns at once; the future resolves on a worker or the client's network thread.
    // Cancelling the future stops the work wherever it is: the key read, the reading of the
    // recording, or the upload itself, whose connection is closed mid-body. The future then
    // finishes without a result.
    static QFuture<TranscriptResult> run(HttpClient& client, Source source, Prepare prepare, Read read);

    // The error for an answer whose status is not 200, from an OpenAI-style error body.
    // A rate limit carries no delay: these services do not read Retry-After.
    static AIServiceError mapStatus(int statusCode, const QByteArray& body);
    // The transcript trimmed at both ends; an empty one means nobody spoke.
    static TranscriptResult trimmedTranscript(const QString& text);
    // A failure reading the recording, as the system reported it.
    static TranscriptionFailure fileError(const QString& path, const QString& description);
};

} // namespace kestrelink
