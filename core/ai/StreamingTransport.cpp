/*
 * Starts one streamed request and returns the consumer's end of it at once. runEventStream() reads
 * the key first if the source asks for one, then startSession() builds the request on the client's
 * context and passes it to an EventStreamSession. The sink ties the steps together: they ask it
 * whether the consumer has left and report setup failures through it.
 */
#include "core/ai/StreamingTransport.h"

#include "core/ai/EventStreamSession.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"

#include <exception>

namespace kestrelink {

StreamingTransport::StreamingTransport(HttpClient& client, StreamTiming timing)
    : m_client(client)
    , m_timing(timing)
{
}

namespace {

// On the network thread: builds the request with the key and starts the session.
void startSession(HttpClient* client, const StreamTiming& timing, const std::shared_ptr<TextStreamSink>& sink,
                  EventStreamSource source, const QString& apiKey)
{
    // This call was queued, so the consumer may have left before it runs; then no request is
    // built.
    if (sink->isCancelled())
        return;
    // A placeholder only: makeRequest() replaces it, or a catch branch returns before it is looked
    // at.
    std::expected<HttpRequest, AIServiceError> request = std::unexpected(AIServiceError::invalidResponse());
    try {
        request = source.makeRequest(apiKey);
    } catch (const std::exception& error) {
        const QString description = QString::fromLocal8Bit(error.what());
        qCCritical(Logger::ai, "Stream setup error: %s", privateArg(description));
        sink->fail(AIServiceError::networkError({QStringLiteral("setup"), 0, description}));
        return;
    } catch (...) {
        // Nothing may escape into the event loop; the consumer still gets its one end.
        const QString description = QStringLiteral("The request could not be prepared.");
        qCCritical(Logger::ai, "Stream setup error: %s", privateArg(description));
        sink->fail(AIServiceError::networkError({QStringLiteral("setup"), 0, description}));
        return;
    }
    if (!request) {
        sink->fail(request.error());
        return;
    }
    auto* session = new EventStreamSession(*client, std::move(*request), std::move(source), timing, sink);
    // The context becomes the session's owner. Qt wants parent and child on one thread, so this
    // function has to run on the context's thread.
    session->setParent(client->context());
    session->start();
}

} // namespace

std::unique_ptr<TextStream> StreamingTransport::runEventStream(EventStreamSource source) const
{
    auto [stream, sink] = TextStream::create();
    HttpClient* client = &m_client;
    // The callbacks capture copies and the client's address, not `this`, so the transport may be
    // gone when they run, but the client must still exist.
    const StreamTiming timing = m_timing;
    if (!source.lookUpKey) {
        QMetaObject::invokeMethod(client->context(), [client, timing, sink, source = std::move(source)]() mutable {
            startSession(client, timing, sink, std::move(source), QString());
        }, Qt::QueuedConnection);
        // A structured binding is not moved implicitly on return, and a unique_ptr cannot be
        // copied.
        return std::move(stream);
    }
    // The key store answers on its own worker; no thread waits for it, and a cancelled
    // stream cancels the read (its answer, even after an unlock prompt, is then dropped).
    QFuture<APIKeyLookup> lookup = source.lookUpKey();
    sink->setCancelHandler([lookup]() mutable { lookup.cancel(); });
    whenEndedOn(client->context(), lookup, [client, timing, sink, source = std::move(source)](const QFuture<APIKeyLookup>& done) mutable {
        if (sink->isCancelled() || done.isCanceled() || done.resultCount() == 0)
            return;
        const APIKeyLookup& found = done.result();
        if (!found.key) {
            const AIServiceError error = keyLookupError(found.outcome);
            // A missing key and an unreadable one are logged apart, since only the first means
            // that the user has not set one.
            if (error.kind() == AIServiceError::Kind::noAPIKey)
                qCCritical(Logger::ai, "%s: No API key configured", qUtf8Printable(source.logName));
            else
                qCCritical(Logger::ai, "%s: API key unreadable kind=%d", qUtf8Printable(source.logName), int(error.kind()));
            sink->fail(error);
            return;
        }
        startSession(client, timing, sink, std::move(source), *found.key);
    });
    return std::move(stream);
}

AIServiceError keyLookupError(APIKeyLookup::Outcome outcome)
{
    switch (outcome) {
    case APIKeyLookup::Outcome::keyringLocked:
        return AIServiceError::keyringLocked();
    case APIKeyLookup::Outcome::keyringUnavailable:
        return AIServiceError::keyringUnavailable();
    // `found` ends here too: this function is asked only when there was no key to use. Without a
    // default label, compilers can warn about an outcome added later.
    case APIKeyLookup::Outcome::found:
    case APIKeyLookup::Outcome::absent:
        break;
    }
    return AIServiceError::noAPIKey();
}

} // namespace kestrelink
