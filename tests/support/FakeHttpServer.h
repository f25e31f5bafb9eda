#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kestrelink::test {

// One request as the fake peer saw it. Header names are lower case.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;   // path with the query, as sent
    QByteArray body;   // empty for a multipart form, whose parts are in formFields
    std::multimap<QByteArray, QByteArray> formFields;
    // The file name each form part gave, by part name (empty for a plain field).
    std::multimap<QByteArray, QByteArray> formFileNames;
    std::multimap<QByteArray, QByteArray> headers;

    QByteArray header(const QByteArray& lowerCaseName) const;
};

// A piece of a scripted body, written after `delay`.
struct ScriptedChunk {
    QByteArray data;
    std::chrono::milliseconds delay{0};
};

// What the fake answers to one request.
struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<ScriptedChunk> chunks;
    // Wait before the status line and headers go out.
    std::chrono::milliseconds headDelay{0};
    // After the chunks, drop the connection instead of finishing the body.
    bool closeMidBody = false;
    // Announce this Content-Length instead of chunked transfer (may exceed what is sent).
    std::optional<size_t> declaredLength;

    static ScriptedResponse text(int status, const QByteArray& body,
                                 const std::string& contentType = "application/json");
    // A server-sent-event stream: each event is written as one chunk after `gap`.
    static ScriptedResponse eventStream(const std::vector<QByteArray>& rawChunks,
                                        std::chrono::milliseconds gap = {});
};

// A certificate and its private key in PEM, for a peer that speaks TLS.
struct TlsIdentity {
    QByteArray certificate;
    QByteArray privateKey;
};

// A scriptable HTTP/1.1 peer on 127.0.0.1 with an ephemeral port, serving from threads of
// its own, in plain HTTP or over TLS. Answers come from the queue, then from the handler,
// then the default (404).
class FakeHttpServer {
public:
    using Handler = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;

    // Without `keepAlive` every connection ends after one answer, so that going down leaves
    // no connection behind that could still be answered.
    explicit FakeHttpServer(const std::optional<TlsIdentity>& tls = std::nullopt, bool keepAlive = true);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return m_port; }
    QUrl baseUrl() const;

    // Stops listening, so that a connection is refused, as with a service that is down; and
    // listens again on the same port.
    void goDown();
    void comeBack();

    void enqueue(ScriptedResponse response);
    // Answers to requests that arrive from now on wait, before their first byte, until
    // `releaseAnswers`: a test acts while they are in flight, however slow the machine.
    void holdAnswers();
    void releaseAnswers();
    void setHandler(Handler handler);
    void setDefaultResponse(ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Blocks the calling thread (not the event loop) until `count` requests arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout);
    // Responses whose body could not be written because the client had gone away.
    size_t abandonedCount() const { return m_abandoned; }

private:
    ScriptedResponse answerFor(const RecordedRequest& request);
    // False when the server stops while the answer is held.
    bool waitWhileHeld(std::optional<uint64_t> held);
    void listen();
    bool sleepUnlessStopping(std::chrono::milliseconds duration) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_abandoned{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_requestArrived;
    std::deque<ScriptedResponse> m_queue;
    Handler m_handler;
    ScriptedResponse m_default;
    std::vector<RecordedRequest> m_requests;
    bool m_holding = false;
    // Counts the releases: an answer held before one goes out.
    uint64_t m_releases = 0;
    std::condition_variable m_released;
};

} // namespace kestrelink::test
