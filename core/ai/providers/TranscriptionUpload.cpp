#include "core/ai/providers/TranscriptionUpload.h"

#include "core/ai/providers/OpenAIService.h"
#include "core/ai/providers/ProviderErrors.h"
#include "core/common/Logging.h"

#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace kestrelink {

namespace {

void settle(QPromise<TranscriptResult>& promise, TranscriptResult result)
{
    promise.addResult(std::move(result));
    promise.finish();
}

} // namespace

QFuture<TranscriptResult> TranscriptionUpload::run(HttpClient& client, Prepare prepare, Read read)
{
    auto promise = std::make_shared<QPromise<TranscriptResult>>();
    promise->start();
    QFuture<TranscriptResult> future = promise->future();
    HttpClient* http = &client;
    QThreadPool::globalInstance()->start([http, promise, prepare = std::move(prepare), read = std::move(read)] {
        std::expected<HttpRequest, TranscriptionFailure> request = prepare();
        if (!request) {
            settle(*promise, std::unexpected(request.error()));
            return;
        }
        http->send(std::move(*request), http->context(),
                   [promise, read](std::expected<HttpResponse, NetworkError> response) {
                       if (!response) {
                           const NetworkError& error = response.error();
                           settle(*promise, std::unexpected(TranscriptionFailure{AIServiceError::networkError(
                                                {QString::fromLatin1(networkErrorDomain), int(error.code),
                                                 error.description})}));
                           return;
                       }
                       settle(*promise, read(*response));
                   });
    });
    return future;
}

AIServiceError TranscriptionUpload::mapStatus(int statusCode, const QByteArray& body)
{
    return mapProviderStatus(statusCode, std::nullopt, OpenAIService::errorMessage(body));
}

TranscriptResult TranscriptionUpload::trimmedTranscript(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::unexpected(TranscriptionFailure{DictationError::noAudioCaptured});
    return trimmed;
}

TranscriptionFailure TranscriptionUpload::fileError(const QString& path, const QString& description)
{
    qCWarning(Logger::ai, "Transcription could not read the recording %s", privateArg(path));
    return TranscriptionFailure{UnderlyingError{QStringLiteral("file"), 0, description}};
}

} // namespace kestrelink
