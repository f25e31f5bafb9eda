/*
 * Collects an HTTP request from a loopback connection until its declared length has arrived,
 * records it and writes back the scripted answer. The constructor starts listening, and a new
 * connection goes to serve(), which does the rest in socket signal handlers. The answer announces
 * that the connection will close, and the socket is then shut down.
 */
#include "tests/providers/RawHttpPeer.h"

#include <QTcpSocket>

namespace kestrelink::test {

QByteArray RawHttpPeer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An absent header and an empty one look the same to the caller.
    return {};
}

RawHttpPeer::RawHttpPeer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
    // With no port given the system picks a free one, which baseUrl() reads back.
    m_server.listen(QHostAddress::LocalHost);
}

QUrl RawHttpPeer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void RawHttpPeer::serve(QTcpSocket* socket)
{
    // Shared with the handler below, because it must outlive this call and keep partial data
    // between reads.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        // Splitting at \n leaves a \r on the lines, which trimmed() removes.
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        request.requestLine = lines.value(0).trimmed();
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's \r\n\r\n. With headEnd 50 and length 10, parsing waits for 64
        // bytes and starts over on the next read.
        if (buffer->size() < headEnd + 4 + length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        m_requests.append(request);
        const QByteArray answer = "HTTP/1.1 " + QByteArray::number(m_status) + " Scripted\r\n"
            + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(m_answer.size())
            + "\r\nConnection: close\r\n\r\n" + m_answer;
        socket->write(answer);
        // Closes after the pending bytes are written, so the answer is not cut short.
        socket->disconnectFromHost();
        buffer->clear();
    });
}

} // namespace kestrelink::test
