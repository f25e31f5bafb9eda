#pragma once

#include "core/ai/AIServiceError.h"
#include "core/ai/StreamDelta.h"
#include "core/ai/TextStream.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpRequest.h"
#include "core/net/HttpResponseHead.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace kestrelink {

// What a provider hands the transport to stream one answer.
struct EventStreamSource {
    // Builds the complete request, once per stream, on a worker thread (it may block, for
    // instance on the key store). An error, such as `noAPIKey`, ends the stream with no
    // request sent. The request's timeout limits the wait for the response head.
    std::function<std::expected<HttpRequest, AIServiceError>()> makeRequest;
    // Reads the data of one server-sent event. Called on the network thread, in order.
    std::function<StreamDelta(const QString& data)> parseEvent;
    // The error for an answer whose status is not 200, given at most the first 8,192 bytes
    // of its body. Called on the network thread.
    std::function<AIServiceError(const HttpResponseHead& response, const QByteArray& body)> mapError;
};

// The robustness rules of every cloud text request. Tests shrink them.
struct StreamTiming {
    // From the moment the request has been built; checked while the body flows.
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};
    // Before the one retry, unless the server asked for a usable delay.
    std::chrono::milliseconds retryDelay{1500};
    // The longest server-requested delay that is honoured, in the header's seconds.
    double retryAfterCapSeconds = 5.0;
    // How long one second of a server-requested delay lasts.
    std::chrono::milliseconds retryAfterUnit{1000};
    // The longest silence before the stream fails.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
    // How often the idle watchdog looks.
    std::chrono::milliseconds watchdogPeriod{200};
};

// Sends a provider's request, reads its server-sent events as they arrive, and delivers the
// parsed text to a consumer-owned stream: one retry for transient failures before any text
// arrived, a deadline for the whole answer and an idle timeout, every failure as one
// `AIServiceError`. The HTTP work runs on the client's network thread.
class StreamingTransport {
public:
    explicit StreamingTransport(HttpClient& client = HttpClient::shared(), StreamTiming timing = {});

    // Returns at once a stream owned by the caller and living on the caller's thread.
    std::unique_ptr<TextStream> runEventStream(EventStreamSource source) const;

    const StreamTiming& timing() const { return m_timing; }

private:
    HttpClient& m_client;
    StreamTiming m_timing;
};

} // namespace kestrelink
