#pragma once

#include "core/net/HttpRequest.h"
#include "core/net/HttpResponseHead.h"
#include "core/net/NetworkError.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrelink {

// One HTTP exchange on the network thread. Streamed: the head is announced as soon as it
// arrives and the body is read by the owner as it comes, never gathered whole. Whole body:
// the complete answer is announced once. Either way exactly one end is reported, unless the
// owner abandons the exchange first.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    enum class Mode { streamed, wholeBody };

    HttpExchange(QNetworkAccessManager* manager, HttpRequest request, Mode mode,
                 QObject* parent = nullptr);
    ~HttpExchange() override;

    // Sends the request. Call on the thread this object lives in.
    void start();
    // Abandons the transfer. Nothing is reported afterwards: our own cancellation is never
    // mistaken for a failure or a timeout.
    void abandon();

    // Streamed mode: copies up to `maximum` received body bytes into `data`.
    qint64 read(char* data, qint64 maximum);
    qint64 bytesAvailable() const;

Q_SIGNALS:
    // Streamed mode.
    void headReceived(const kestrelink::HttpResponseHead& head);
    void bytesArrived();
    // Streamed mode: the body ended completely (no error) or the transfer failed.
    void ended(const std::optional<kestrelink::NetworkError>& error);
    // Whole-body mode.
    void completed(const kestrelink::HttpResponse& response);
    void failed(const kestrelink::NetworkError& error);

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void noticeHead();
    std::optional<NetworkError> transferError() const;
    void release();
    void failSoon(NetworkError error);
    void failNow(const NetworkError& error);
    // The body limit of the answer whose head has arrived; negative for none.
    qint64 bodyLimit() const;
    bool passesBodyLimit(qint64 bytes);

    QNetworkAccessManager* m_manager;
    HttpRequest m_request;
    Mode m_mode;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    std::optional<HttpResponseHead> m_head;
    QByteArray m_body;
    bool m_timedOut = false;
    bool m_done = false;
};

} // namespace kestrelink
