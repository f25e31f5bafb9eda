/*
 * Carries one transcription from key lookup to settled future. run() starts the lookup, a pool
 * thread prepares and sends the request, and the response callback reads the answer. These steps
 * and the cancellation watcher share one UploadState, whose mutex decides races between them. The
 * promise is settled by whichever outcome comes first, and later ones are ignored.
 */
#include "core/ai/providers/TranscriptionUpload.h"

#include "core/ai/StreamingTransport.h"
#include "core/ai/providers/OpenAIService.h"
#include "core/ai/providers/ProviderErrors.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <mutex>

namespace kestrelink {

namespace {

// One upload's progress, shared by the threads it passes through. The promise is settled
// once: by the answer, by a failure, or by the caller's cancellation.
struct UploadState {
    explicit UploadState(std::shared_ptr<QPromise<TranscriptResult>> p) : promise(std::move(p)) {}

    // An empty optional finishes the future without a result, which is how cancellation ends;
    // otherwise the value or failure is added first.
    void settle(std::optional<TranscriptResult> result)
    {
        std::lock_guard lock(mutex);
        if (settled)
            return;
        settled = true;
        if (result)
            promise->addResult(std::move(*result));
        promise->finish();
    }

    // The caller stopped waiting: nothing more is sent, and a send in flight is cut off.
    void cancel()
    {
        std::optional<HttpClient::SendHandle> running;
        {
            std::lock_guard lock(mutex);
            // began() stores the handle and reads this flag under the same lock. So either this
            // call sees the handle, or began() sees the flag, and no send slips between the two.
            cancelled = true;
            // This may still be an empty future if run() has not stored the lookup yet; run() then
            // sees the flag and cancels the lookup itself.
            keyLookup.cancel();
            running = send;
        }
        if (running)
            running->cancel();
        settle(std::nullopt);
    }

    // Records a send that has begun; false (and the send stopped) when the caller already
    // cancelled.
    bool began(const HttpClient::SendHandle& handle)
    {
        std::lock_guard lock(mutex);
        send = handle;
        if (!cancelled)
            return true;
        handle.cancel();
        return false;
    }

    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    // Guards the lookup, the send handle and both flags. The promise pointer is set once in the
    // constructor, and the promise is completed under this lock.
    std::mutex mutex;
    std::shared_ptr<QPromise<TranscriptResult>> promise;
    QFuture<APIKeyLookup> keyLookup;
    std::optional<HttpClient::SendHandle> send;
    bool cancelled = false;
    bool settled = false;
};

} // namespace

QFuture<TranscriptResult> TranscriptionUpload::run(HttpClient& client, Source source, Prepare prepare, Read read)
{
    auto promise = std::make_shared<QPromise<TranscriptResult>>();
    promise->start();
    QFuture<TranscriptResult> future = promise->future();
    auto state = std::make_shared<UploadState>(promise);
    HttpClient* http = &client;

    // The caller's cancellation is noticed on the network thread, where the upload runs.
    QMetaObject::invokeMethod(http->context(), [http, state, future] {
        // Created inside the queued call so that it belongs to the network thread. The signals are
        // connected before setFuture(), which also reports a cancellation that happened earlier.
        auto* watcher = new QFutureWatcher<TranscriptResult>(http->context());
        QObject::connect(watcher, &QFutureWatcherBase::canceled, watcher, [state] { state->cancel(); });
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        watcher->setFuture(future);
    }, Qt::QueuedConnection);

    // The keychain pointer is used at once, so a Source left at its null default must not be
    // passed in.
    QFuture<APIKeyLookup> lookup = source.keychain->lookUpAPIKey(source.provider, true);
    auto upload = [http, state, logName = source.logName, prepare = std::move(prepare), read = std::move(read)](const APIKeyLookup& found) {
        if (state->isCancelled())
            return;
        if (!found.key) {
            qCCritical(Logger::ai, "%s: No API key configured", qUtf8Printable(logName));
            state->settle(std::unexpected(TranscriptionFailure{keyLookupError(found.outcome)}));
            return;
        }
        std::expected<HttpRequest, TranscriptionFailure> request = prepare(*found.key);
        if (!request) {
            state->settle(std::unexpected(request.error()));
            return;
        }
        // Preparing may have taken a while reading the file, so a cancellation in that time is
        // caught before the request leaves.
        if (state->isCancelled())
            return;
        const HttpClient::SendHandle handle = http->send(
            std::move(*request), http->context(), [state, read](std::expected<HttpResponse, NetworkError> response) {
                // Only transport failures arrive here. An HTTP error status is still a response
                // and is judged by read().
                if (!response) {
                    const NetworkError& error = response.error();
                    state->settle(std::unexpected(TranscriptionFailure{AIServiceError::networkError(
                        {QString::fromLatin1(networkErrorDomain), int(error.code), error.description})}));
                    return;
                }
                state->settle(read(*response));
            });
        // The handle exists only after send() returns; a cancellation that came before that is
        // acted on inside began().
        state->began(handle);
    };
    // The key read holds no thread; reading the recording blocks, so it runs on a worker.
    whenEndedOn(http->context(), lookup, [upload = std::move(upload)](const QFuture<APIKeyLookup>& done) {
        // A cancelled lookup has no result to ask for. When the caller cancelled,
        // UploadState::cancel() finishes the future.
        if (done.isCanceled() || done.resultCount() == 0)
            return;
        QThreadPool::globalInstance()->start([upload, found = done.result()] { upload(found); });
    });
    bool cancelledAlready = false;
    {
        // The network thread may have handled a cancellation before the lookup was stored. Storing
        // it and reading the flag under one lock means that one side or the other cancels it.
        std::lock_guard lock(state->mutex);
        state->keyLookup = lookup;
        cancelledAlready = state->cancelled;
    }
    if (cancelledAlready)
        lookup.cancel();
    return future;
}

AIServiceError TranscriptionUpload::mapStatus(int statusCode, const QByteArray& body)
{
    return OpenAIService::mapStatus(statusCode, std::nullopt, body);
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
