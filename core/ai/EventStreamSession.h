#pragma once

#include "core/ai/ActivityClock.h"
#include "core/ai/ServerSentEventReader.h"
#include "core/ai/StreamingTransport.h"
#include "core/net/HttpExchange.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <optional>

namespace kestrelink {

// One streamed answer on the network thread: its attempts, the event reading, the retry
// wait and the idle watchdog. It deletes itself when the stream has ended.
class EventStreamSession : public QObject, private ServerSentEventReader::Listener {
    Q_OBJECT
public:
    EventStreamSession(HttpClient& client, HttpRequest request, EventStreamSource source,
                       StreamTiming timing, std::shared_ptr<TextStreamSink> sink);
    ~EventStreamSession() override;

    // Starts the first attempt and the watchdog; also arranges that the consumer's
    // cancellation reaches this session.
    void start();

private:
    void sendAttempt();
    void onHead(const HttpResponseHead& head);
    void onBytes();
    void onEnded(const std::optional<NetworkError>& error);
    void handleStatus();
    void handleTransferError(const NetworkError& error);
    void scheduleRetry(std::chrono::milliseconds wait);
    void watch();

    bool checkpoint() override;
    bool event(const QString& data) override;
    bool unframedLine(const QByteArray& line) override;

    void succeed();
    void fail(const AIServiceError& error);
    void stopQuietly();
    void tearDown();
    void dropExchange();

    struct Guard;

    HttpClient& m_client;
    HttpRequest m_request;
    EventStreamSource m_source;
    StreamTiming m_timing;
    std::shared_ptr<TextStreamSink> m_sink;
    std::shared_ptr<Guard> m_guard;

    ActivityClock m_clock;
    ActivityClock::Clock::time_point m_deadline;
    bool m_retried = false;
    bool m_deliveredText = false;
    bool m_ended = false;

    HttpExchange* m_exchange = nullptr;
    std::optional<HttpResponseHead> m_head;
    std::optional<ServerSentEventReader> m_reader;
    QByteArray m_errorBody;
    QByteArray m_unframed;
    QString m_refusal;
    QTimer m_retryTimer;
    QTimer m_watchdog;
    std::array<char, 16 * 1024> m_buffer;
};

} // namespace kestrelink
