#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <utility>

namespace kestrelink {

// A request exactly as its caller built it: the client adds no header of its own.
struct HttpRequest {
    QUrl url;
    QByteArray method = "POST";
    // Sent in this order.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When set, the body is streamed from this file instead (never a symbolic link) and `body`
    // is ignored; a file that cannot be opened fails the send with `cannotOpenFile`.
    QString bodyFile;
    // Most body bytes accepted from a 2xx answer (`maxBodyBytes`) and from any other answer
    // (`maxErrorBodyBytes`); negative means no limit. A larger answer fails with
    // `dataLengthExceedsMaximum` as soon as its Content-Length or its bytes pass the limit,
    // and its transfer is aborted. Whole-body sends only.
    qint64 maxBodyBytes = -1;
    qint64 maxErrorBodyBytes = -1;
    // How long the client waits for the response head (streamed sends) or for any progress
    // (whole-body sends) before it fails with `timedOut`.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

} // namespace kestrelink
