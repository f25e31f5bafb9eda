#pragma once

#include "core/ai/AIServiceError.h"
#include "core/ai/StreamDelta.h"
#include "core/ai/TextStream.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpRequest.h"
#include "core/net/HttpResponseHead.h"
#include "core/settings/KeychainService.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace kestrelink {

// What a provider hands the transport to stream one answer.
struct EventStreamSource {
    // Builds the complete request with the key that `lookUpKey` found (empty when there is
    // no `lookUpKey`), once per stream, on the network thread. An error ends the stream with
    // no request sent. The request's timeout limits the wait for the response head.
    std::function<std::expected<HttpRequest, AIServiceError>(const QString& apiKey)> makeRequest;
    // Reads the data of one server-sent event. Called on the network thread, in order.
    std::function<StreamDelta(const QString& data)> parseEvent;
    // The error for an answer whose status is not 200, given at most the first 8,192 bytes
    // of its body. Called on the network thread.
    std::function<AIServiceError(const HttpResponseHead& response, const QByteArray& body)> mapError;
    // Reads the provider's key before anything is sent. The read is cancelled with the
    // stream, and a missing key ends the stream with the error that says why.
    std::function<QFuture<APIKeyLookup>()> lookUpKey = {};
    // The error meant by text that a successful answer carries outside any event (a bare
    // JSON object), given each time such a line has been added to it; none while it means
    // nothing (yet). Called on the network thread.
    std::function<std::optional<AIServiceError>(const QByteArray& text)> parseUnframed = {};
    // Names the provider in log lines.
    QString logName = QStringLiteral("Stream");
};

// The robustness rules of every cloud text request. Tests shrink them.
struct StreamTiming {
    // From the moment the request has been built; checked while the body flows.
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};
    // Before the one retry, unless the server asked for a usable delay.
    std::chrono::milliseconds retryDelay{1500};
    // The longest server-requested delay that is waited before the retry, in the header's
    // seconds; a longer one ends the stream with no retry.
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
// The error for a key read that found no key: none stored, or a keyring that stays locked or
// does not answer.
AIServiceError keyLookupError(APIKeyLookup::Outcome outcome);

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
