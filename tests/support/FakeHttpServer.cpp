/*
 * Answers HTTP or HTTPS requests on the loopback address with responses a test has scripted. The
 * constructor binds a port and starts a thread; the library's threads then run one handler, which
 * records the request, lets answerFor pick the response, waits out any hold and head delay, and
 * writes the body chunk by chunk. The test's thread changes the script meanwhile, so m_mutex
 * guards the queue, handler, default, request log and hold state. m_stopping cuts waits short, so
 * that the destructor can join.
 */
#include "tests/support/FakeHttpServer.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace kestrelink::test {

QByteArray RecordedRequest::header(const QByteArray& lowerCaseName) const
{
    // Keys were lowered when the request was recorded, so a name in mixed case finds nothing. A
    // missing header and an empty one both give an empty array.
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? QByteArray() : it->second;
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray& body,
                                        const std::string& contentType)
{
    ScriptedResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", contentType);
    response.chunks.push_back({body, {}});
    // The announced length makes this a Content-Length body; without it the answer would go out
    // chunked.
    response.declaredLength = size_t(body.size());
    return response;
}

ScriptedResponse ScriptedResponse::eventStream(const std::vector<QByteArray>& rawChunks,
                                               std::chrono::milliseconds gap)
{
    ScriptedResponse response;
    response.headers.emplace_back("Content-Type", "text/event-stream");
    // The gap comes before every chunk, the first included. With no declaredLength the stream is
    // sent chunked.
    for (const QByteArray& chunk : rawChunks)
        response.chunks.push_back({chunk, gap});
    return response;
}

namespace {

std::unique_ptr<httplib::Server> makeServer(const std::optional<TlsIdentity>& tls)
{
    if (!tls)
        return std::make_unique<httplib::Server>();
    // The BIOs read straight from the identity's bytes without copying, so they are needed only
    // until both PEM texts are parsed.
    BIO* certificateText = BIO_new_mem_buf(tls->certificate.constData(), int(tls->certificate.size()));
    BIO* keyText = BIO_new_mem_buf(tls->privateKey.constData(), int(tls->privateKey.size()));
    X509* certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(certificateText);
    BIO_free(keyText);
    if (!certificate || !key)
        throw std::runtime_error("fake HTTPS server: unreadable certificate or key");
    // The server's context takes references of its own.
    auto server = std::make_unique<httplib::SSLServer>(certificate, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!server->is_valid())
        throw std::runtime_error("fake HTTPS server: no TLS context");
    return server;
}

} // namespace

FakeHttpServer::FakeHttpServer(const std::optional<TlsIdentity>& tls, bool keepAlive)
    : m_server(makeServer(tls)), m_tls(tls.has_value())
{
    if (!keepAlive)
        m_server->set_keep_alive_max_count(1);
    // Set without the lock, as no serving thread exists before listen().
    m_default = ScriptedResponse::text(404, R"({"error":"no scripted answer"})");

    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = QByteArray::fromStdString(req.method);
        recorded.path = QByteArray::fromStdString(req.target);
        recorded.body = QByteArray::fromStdString(req.body);
        for (const auto& [name, part] : req.files) {
            recorded.formFields.emplace(QByteArray::fromStdString(name), QByteArray::fromStdString(part.content));
            recorded.formFileNames.emplace(QByteArray::fromStdString(name), QByteArray::fromStdString(part.filename));
        }
        for (const auto& [name, value] : req.headers)
            recorded.headers.emplace(QByteArray::fromStdString(name).toLower(),
                                     QByteArray::fromStdString(value));
        // Read before answerFor logs the request, so a test that sees the request in the log and
        // only then calls holdAnswers does not hold this answer.
        std::optional<uint64_t> held;
        {
            std::lock_guard lock(m_mutex);
            if (m_holding)
                held = m_releases;
        }
        // The answer is chosen on arrival, before any hold: a handler's side effects happen at
        // once, and later script changes do not touch an answer in flight.
        const ScriptedResponse answer = answerFor(recorded);

        if (!waitWhileHeld(held) || !sleepUnlessStopping(answer.headDelay))
            return;
        res.status = answer.status;
        std::string contentType = "application/octet-stream";
        // The content type is handed over with the body below, so it is kept out of the other
        // headers.
        for (const auto& [name, value] : answer.headers) {
            if (QByteArray::fromStdString(name).compare("Content-Type", Qt::CaseInsensitive) == 0)
                contentType = value;
            else
                res.set_header(name, value);
        }
        // The library calls the body writer after this handler has returned, when the local answer
        // is gone, so the chunks live in shared storage.
        auto chunks = std::make_shared<std::vector<ScriptedChunk>>(answer.chunks);
        const bool closeMidBody = answer.closeMidBody;
        // A body of announced length ends by its size; only a chunked one has an end mark.
        const bool chunked = !answer.declaredLength.has_value();
        auto writeAll = [this, chunks, closeMidBody, chunked](httplib::DataSink& sink) {
            for (const ScriptedChunk& chunk : *chunks) {
                if (!sleepUnlessStopping(chunk.delay))
                    return false;
                // A chunk without data only waits. A failed write means the client has left, which
                // abandonedCount reports.
                if (!chunk.data.isEmpty() && !sink.write(chunk.data.constData(), size_t(chunk.data.size()))) {
                    ++m_abandoned;
                    return false;
                }
            }
            if (closeMidBody)
                return false;
            if (chunked)
                sink.done();
            return true;
        };
        if (answer.declaredLength == size_t(0) && !closeMidBody) {
            // A provider of length 0 is never called and leaves the length unannounced.
            res.set_content(std::string(), contentType);
        } else if (answer.declaredLength) {
            // With 10 bytes declared and 5 scripted, the first call writes 5, the next comes at
            // offset 5 and returns false, and the connection breaks with the body incomplete.
            res.set_content_provider(*answer.declaredLength, contentType,
                [writeAll](size_t offset, size_t, httplib::DataSink& sink) {
                    // Everything is written on the first call; a short body then fails.
                    return offset == 0 ? writeAll(sink) : false;
                });
        } else {
            res.set_chunked_content_provider(contentType,
                [writeAll](size_t offset, httplib::DataSink& sink) {
                    return offset == 0 ? writeAll(sink) : false;
                });
        }
    };
    // The pattern matches every path, so telling requests apart is left to the queue and the
    // handler.
    const std::string everything = R"(.*)";
    m_server->Get(everything, serve);
    m_server->Post(everything, serve);
    m_server->Put(everything, serve);
    m_server->Delete(everything, serve);
    m_server->Patch(everything, serve);

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("fake HTTP server could not bind to 127.0.0.1");
    listen();
}

void FakeHttpServer::listen()
{
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits until the server reports that it runs, because a stop() that came earlier would find
    // nothing to stop and the thread would go on listening.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeHttpServer::goDown()
{
    // m_stopping stays false, since setting it would cut short every answer after comeBack. Held
    // answers are therefore not woken here, and must be released first or the join waits for them.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void FakeHttpServer::comeBack()
{
    // Needs a goDown before it, which frees the port and joins the old thread. The same port keeps
    // URLs already handed out valid; script and log carry over.
    if (!m_server->bind_to_port("127.0.0.1", m_port))
        throw std::runtime_error("fake HTTP server could not bind to its port again");
    listen();
}

FakeHttpServer::~FakeHttpServer()
{
    {
        // Set under the lock so that a thread between checking its condition and going to sleep
        // cannot miss the wake-up. Waking comes before the join, which waits for the serving
        // threads.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port));
}

void FakeHttpServer::enqueue(ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(response));
}

void FakeHttpServer::holdAnswers()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void FakeHttpServer::releaseAnswers()
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        // A count rather than the flag alone: an answer held at 3 goes out once this is 4, even if
        // holdAnswers is called again before its thread wakes.
        ++m_releases;
    }
    m_released.notify_all();
}

bool FakeHttpServer::waitWhileHeld(std::optional<uint64_t> held)
{
    if (!held)
        return true;
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [&] { return m_releases != *held || m_stopping; });
    return !m_stopping;
}

void FakeHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeHttpServer::setDefaultResponse(ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(response);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t FakeHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool FakeHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Counts every request since construction, not since this call; false means the timeout passed
    // first.
    return m_requestArrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

ScriptedResponse FakeHttpServer::answerFor(const RecordedRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Logged before an answer is chosen, so a client that has its answer can rely on the
        // request being in the log.
        m_requests.push_back(request);
        m_requestArrived.notify_all();
        if (!m_queue.empty()) {
            ScriptedResponse next = std::move(m_queue.front());
            m_queue.pop_front();
            return next;
        }
        handler = m_handler;
    }
    // Runs on a copy without the lock, so a handler may call back into this server. Several
    // threads can be in it at once, so it must guard its own state. An empty result falls through
    // to the default.
    if (handler) {
        if (auto answer = handler(request))
            return *answer;
    }
    std::lock_guard lock(m_mutex);
    return m_default;
}

bool FakeHttpServer::sleepUnlessStopping(std::chrono::milliseconds duration) const
{
    const auto until = std::chrono::steady_clock::now() + duration;
    // Sleeps in steps of at most 5 ms to notice a stop soon: 12 ms takes about 5, 5 and 2. A zero
    // duration only checks the flag.
    while (std::chrono::steady_clock::now() < until) {
        if (m_stopping)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(5), until - std::chrono::steady_clock::now()));
    }
    return !m_stopping;
}

} // namespace kestrelink::test
