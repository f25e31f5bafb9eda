#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

namespace kestrelink::test {

// A minimal HTTP/1.1 peer on 127.0.0.1 that keeps each request's body exactly as it came
// over the wire (the shared fake's HTTP library takes multipart bodies apart before a test
// can see them). It serves on the thread that created it, so that thread's event loop
// must run while a request is in flight. Answers every request with the scripted answer.
class RawHttpPeer : public QObject {
public:
    struct Request {
        QByteArray requestLine;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray& name) const;
    };

    RawHttpPeer();

    QUrl baseUrl() const;
    void setAnswer(int status, const QByteArray& body) { m_status = status; m_answer = body; }
    const QList<Request>& requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QList<Request> m_requests;
    int m_status = 200;
    QByteArray m_answer;
};

} // namespace kestrelink::test
