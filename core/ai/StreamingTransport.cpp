#include "core/ai/StreamingTransport.h"

#include "core/ai/EventStreamSession.h"
#include "core/common/Logging.h"

#include <QThreadPool>

#include <exception>

namespace kestrelink {

StreamingTransport::StreamingTransport(HttpClient& client, StreamTiming timing)
    : m_client(client)
    , m_timing(timing)
{
}

std::unique_ptr<TextStream> StreamingTransport::runEventStream(EventStreamSource source) const
{
    auto [stream, sink] = TextStream::create();
    HttpClient* client = &m_client;
    const StreamTiming timing = m_timing;
    // The request is built on a worker: it may wait for the key store, which must stall
    // neither the caller's thread nor other transfers.
    QThreadPool::globalInstance()->start([client, timing, sink, source = std::move(source)]() mutable {
        if (sink->isCancelled())
            return;
        std::expected<HttpRequest, AIServiceError> request = std::unexpected(AIServiceError::invalidResponse());
        try {
            request = source.makeRequest();
        } catch (const std::exception& error) {
            const QString description = QString::fromLocal8Bit(error.what());
            qCCritical(Logger::ai, "Stream setup error: %s", privateArg(description));
            sink->fail(AIServiceError::networkError({QStringLiteral("setup"), 0, description}));
            return;
        } catch (...) {
            // Nothing may escape a pool thread; the consumer still gets its one end.
            const QString description = QStringLiteral("The request could not be prepared.");
            qCCritical(Logger::ai, "Stream setup error: %s", privateArg(description));
            sink->fail(AIServiceError::networkError({QStringLiteral("setup"), 0, description}));
            return;
        }
        if (!request) {
            sink->fail(request.error());
            return;
        }
        if (sink->isCancelled())
            return;
        QMetaObject::invokeMethod(client->context(), [client, timing, sink, source = std::move(source),
                                                      request = std::move(*request)]() mutable {
            if (sink->isCancelled())
                return;
            auto* session = new EventStreamSession(*client, std::move(request), std::move(source),
                                                   timing, sink);
            session->setParent(client->context());
            session->start();
        }, Qt::QueuedConnection);
    });
    return std::move(stream);
}

} // namespace kestrelink
