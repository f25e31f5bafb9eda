/*
 * Drives one streamed HTTP answer to a single end, with at most one retry. start() arms the
 * watchdog and sends an attempt, whose exchange then reports head, bytes and end through signals.
 * A 200 body goes through the event reader, which calls back into checkpoint, event and
 * unframedLine; any other status gathers an error body for handleStatus. Success, failure and
 * quiet stop all pass through tearDown, and m_ended makes the first of them final.
 */
#include "core/ai/EventStreamSession.h"

#include "core/ai/RetryAfter.h"
#include "core/common/Logging.h"

#include <QThread>

#include <algorithm>
#include <mutex>

namespace kestrelink {

namespace {

constexpr qsizetype errorBodyCap = 8192;
// Text outside the events is kept up to this size for the provider's error reader.
constexpr qsizetype unframedCap = 8192;

bool isRetryableStatus(int status)
{
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 529;
}

// Failures to reach the host or to keep the connection, which a second attempt may not meet. The
// caller still has to check that no text has gone out.
bool isRetryableNetworkError(NetworkError::Code code)
{
    switch (code) {
    case NetworkError::networkConnectionLost:
    case NetworkError::notConnectedToInternet:
    case NetworkError::timedOut:
    case NetworkError::cannotConnectToHost:
    case NetworkError::cannotFindHost:
    case NetworkError::dnsLookupFailed:
        return true;
    default:
        return false;
    }
}

double seconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

UnderlyingError wrap(const NetworkError& error)
{
    return {QString::fromLatin1(networkErrorDomain), int(error.code), error.description};
}

} // namespace

// Lets the consumer's cancellation find the session while it exists, from any thread.
struct EventStreamSession::Guard {
    std::mutex mutex;
    // Null before start() and again after the destructor, so a late cancellation finds nothing to
    // call.
    EventStreamSession* session = nullptr;
};

// The deadline is fixed here and not renewed, so both attempts and the wait between them share it.
EventStreamSession::EventStreamSession(HttpClient& client, HttpRequest request,
                                       EventStreamSource source, StreamTiming timing,
                                       std::shared_ptr<TextStreamSink> sink)
    : m_client(client)
    , m_request(std::move(request))
    , m_source(std::move(source))
    , m_timing(timing)
    , m_sink(std::move(sink))
    , m_guard(std::make_shared<Guard>())
    , m_deadline(ActivityClock::Clock::now() + timing.deadline)
    , m_retryTimer(this)
    , m_watchdog(this)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_sink->isCancelled())
            return stopQuietly();
        // Stays set for the life of the session: the next failure of either kind, status or
        // connection, is final.
        m_retried = true;
        m_deliveredText = false;
        sendAttempt();
    });
    m_watchdog.setTimerType(Qt::PreciseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, &EventStreamSession::watch);
}

EventStreamSession::~EventStreamSession()
{
    // The cancel handler holds the same lock while it posts, so it either queues its call before
    // the session goes or sees null.
    std::lock_guard lock(m_guard->mutex);
    m_guard->session = nullptr;
}

void EventStreamSession::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    {
        // The session is published before the handler is installed, so a cancellation that comes
        // at once already finds it.
        std::lock_guard lock(m_guard->mutex);
        m_guard->session = this;
    }
    m_sink->setCancelHandler([guard = m_guard] {
        std::lock_guard lock(guard->mutex);
        // Posted under the lock: the session cannot go away before the call is queued, and
        // a queued call to a deleted object is discarded.
        if (guard->session)
            QMetaObject::invokeMethod(guard->session, &EventStreamSession::stopQuietly,
                                      Qt::QueuedConnection);
    });
    if (m_ended)
        return;
    m_watchdog.start(m_timing.watchdogPeriod);
    sendAttempt();
}

void EventStreamSession::sendAttempt()
{
    if (m_sink->isCancelled())
        return stopQuietly();
    // What belongs to one attempt is cleared, so no error body, half-read event or refusal from
    // the first leaks into the second. The activity clock is left alone: only onHead and
    // checkpoint touch it, so a retry wait counts as idle time.
    dropExchange();
    m_head.reset();
    m_reader.reset();
    m_errorBody.clear();
    m_unframed.clear();
    m_refusal.clear();
    m_exchange = m_client.openStreamed(m_request, this);
    connect(m_exchange, &HttpExchange::headReceived, this, &EventStreamSession::onHead);
    connect(m_exchange, &HttpExchange::bytesArrived, this, &EventStreamSession::onBytes);
    connect(m_exchange, &HttpExchange::ended, this, &EventStreamSession::onEnded);
}

void EventStreamSession::onHead(const HttpResponseHead& head)
{
    m_clock.record();
    m_head = head;
    if (head.statusCode <= 0)
        return fail(AIServiceError::invalidResponse());
    // Whether a reader exists is what onBytes and onEnded go by later. Only 200 creates one, so
    // even a 204 ends in handleStatus.
    if (head.statusCode == 200)
        m_reader.emplace(static_cast<ServerSentEventReader::Listener&>(*this));
}

void EventStreamSession::onBytes()
{
    // The conditions are tested again on each round because feeding the reader can end the session
    // and null the exchange.
    while (!m_ended && m_exchange && m_head) {
        const qint64 count = m_exchange->read(m_buffer.data(), qint64(m_buffer.size()));
        if (count <= 0)
            return;
        if (m_reader) {
            if (!m_reader->feed(m_buffer.data(), count))
                return;
        } else {
            // With 8000 bytes held and 1000 just read, only 192 are kept; that fills the cap and
            // settles the status at once. A shorter body waits for onEnded.
            const qsizetype room = errorBodyCap - m_errorBody.size();
            m_errorBody.append(m_buffer.data(), std::min<qsizetype>(room, count));
            // The rest of an error body is never read.
            if (m_errorBody.size() >= errorBodyCap)
                return handleStatus();
        }
    }
}

// A transfer error is looked at first, so a 500 whose body breaks off is treated as a connection
// failure and not by its status.
void EventStreamSession::onEnded(const std::optional<NetworkError>& error)
{
    if (m_ended)
        return;
    if (error)
        return handleTransferError(*error);
    if (!m_head)
        return fail(AIServiceError::invalidResponse());
    if (!m_reader)
        return handleStatus();
    // False means that a callback has already ended the session, so there is nothing left to
    // report.
    if (!m_reader->finish())
        return;
    // A successful body must end with the provider's completion.
    fail(AIServiceError::networkError(UnderlyingError::streamInterrupted()));
}

void EventStreamSession::handleStatus()
{
    const int status = m_head->statusCode;
    // A 429 is also how some providers say that the quota is spent, which no wait ends:
    // only what the provider reads as a rate limit is worth the retry.
    std::optional<AIServiceError> mapped;
    // Mapped early only for 429, because the decision to retry depends on it; the result is used
    // again below if the stream fails.
    if (status == 429)
        mapped = m_source.mapError(*m_head, m_errorBody);
    // True for every status but 429, where nothing was mapped.
    const bool waitingHelps = !mapped || mapped->kind() == AIServiceError::Kind::rateLimited;
    const std::optional<double> retryAfter =
        isRetryableStatus(status) ? parseRetryAfter(*m_head) : std::nullopt;
    // A provider that asks for a longer wait than the stream is willing to wait would refuse
    // a sooner retry too: nothing is sent again, and the error says how long to wait.
    const bool waitIsShortEnough = !retryAfter || *retryAfter <= m_timing.retryAfterCapSeconds;
    if (!m_retried && isRetryableStatus(status) && waitingHelps && waitIsShortEnough) {
        std::chrono::milliseconds wait = m_timing.retryDelay;
        // A Retry-After of 1.5 with a unit of 1000 ms gives 1500 ms. A missing or zero value keeps
        // the default delay.
        if (retryAfter && *retryAfter > 0)
            wait = std::chrono::milliseconds(
                std::llround(*retryAfter * double(m_timing.retryAfterUnit.count())));
        qCCritical(Logger::ai, "Stream HTTP %ld; retrying in %fs", long(status), seconds(wait));
        return scheduleRetry(wait);
    }
    qCCritical(Logger::ai, "Stream HTTP %ld", long(status));
    fail(mapped ? *mapped : m_source.mapError(*m_head, m_errorBody));
}

void EventStreamSession::handleTransferError(const NetworkError& error)
{
    // Once text has reached the consumer, a new attempt would start the answer over and deliver
    // its beginning twice.
    if (!m_retried && !m_deliveredText && isRetryableNetworkError(error.code)) {
        qCCritical(Logger::ai, "Stream connection error %ld; retrying in %fs", long(error.code),
                   seconds(m_timing.retryDelay));
        return scheduleRetry(m_timing.retryDelay);
    }
    qCCritical(Logger::ai, "Stream network error: %s", privateArg(error.description));
    fail(AIServiceError::networkError(wrap(error)));
}

void EventStreamSession::scheduleRetry(std::chrono::milliseconds wait)
{
    // The old exchange is dropped before the wait, so none of its signals can disturb the session
    // while the timer runs.
    dropExchange();
    m_retryTimer.start(wait);
}

// Runs on a timer and so notices silence, when no bytes arrive to trigger checkpoint. A stream
// that keeps sending for too long is caught by the deadline there.
void EventStreamSession::watch()
{
    if (m_ended)
        return;
    if (m_sink->isCancelled())
        return stopQuietly();
    if (m_clock.elapsed() > m_timing.idleTimeout) {
        qCCritical(Logger::ai, "Stream idle for over %fs; timing out", seconds(m_timing.idleTimeout));
        fail(AIServiceError::networkError(wrap(NetworkError::timeout())));
    }
}

// The reader's question whether to go on. Each call counts as a sign of life, and false is
// returned only after the session has been torn down.
bool EventStreamSession::checkpoint()
{
    m_clock.record();
    if (m_sink->isCancelled()) {
        stopQuietly();
        return false;
    }
    if (ActivityClock::Clock::now() >= m_deadline) {
        qCCritical(Logger::ai, "Stream exceeded %fs wall-clock deadline", seconds(m_timing.deadline));
        fail(AIServiceError::networkError(wrap(NetworkError::timeout())));
        return false;
    }
    return true;
}

bool EventStreamSession::event(const QString& data)
{
    const StreamDelta delta = m_source.parseEvent(data);
    switch (delta.kind) {
    case StreamDelta::Kind::text:
        m_sink->yield(delta.payload.value_or(QString()));
        m_deliveredText = true;
        return true;
    case StreamDelta::Kind::completed:
        // Text that comes with the completion is delivered before the stream is closed, since the
        // sink gets nothing after that.
        if (delta.payload && !delta.payload->isEmpty())
            m_sink->yield(*delta.payload);
        if (!m_refusal.isEmpty()) {
            // The model's own words are the reason; an empty answer would hide them.
            fail(AIServiceError::modelError(m_refusal));
            return false;
        }
        succeed();
        return false;
    case StreamDelta::Kind::failure:
        fail(delta.error.value_or(AIServiceError::apiError(delta.payload.value_or(QString()))));
        return false;
    case StreamDelta::Kind::refusal:
        // Refusal pieces are joined in silence and reported only at completion, so the error
        // carries the whole sentence and not its first fragment.
        m_refusal += delta.payload.value_or(QString());
        return true;
    case StreamDelta::Kind::ignored:
        return true;
    }
    return true;
}

bool EventStreamSession::unframedLine(const QByteArray& line)
{
    // A line that would reach the cap is skipped whole, not cut: with 8000 bytes held, 191 more
    // fit with their newline, 192 do not. A shorter line may still be taken later.
    if (!m_source.parseUnframed || m_unframed.size() + line.size() >= unframedCap)
        return true;
    m_unframed += line;
    m_unframed += '\n';
    // All the text so far is parsed again after each line, so an error object spread over several
    // lines is recognised as soon as its last line is in.
    if (const std::optional<AIServiceError> error = m_source.parseUnframed(m_unframed)) {
        qCCritical(Logger::ai, "Stream error object after the events");
        fail(*error);
        return false;
    }
    return true;
}

void EventStreamSession::succeed()
{
    if (m_ended)
        return;
    m_sink->finish();
    tearDown();
}

void EventStreamSession::fail(const AIServiceError& error)
{
    if (m_ended)
        return;
    m_sink->fail(error);
    tearDown();
}

// Ends the session without a word to the sink, because the consumer has cancelled and expects no
// outcome.
void EventStreamSession::stopQuietly()
{
    if (m_ended)
        return;
    tearDown();
}

// Often runs inside a callback of the reader or the exchange, so the session is deleted later and
// m_reader is left in place: destroying either here would pull the object from under its own
// running call.
void EventStreamSession::tearDown()
{
    m_ended = true;
    m_retryTimer.stop();
    m_watchdog.stop();
    dropExchange();
    deleteLater();
}

void EventStreamSession::dropExchange()
{
    if (!m_exchange)
        return;
    m_exchange->abandon();
    m_exchange->disconnect(this);
    m_exchange->deleteLater();
    // Null stops the loop in onBytes and makes a second call harmless.
    m_exchange = nullptr;
}

} // namespace kestrelink
