#pragma once

#include <QByteArray>
#include <QList>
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
    // How long the client waits for the response head (streamed sends) or for any progress
    // (whole-body sends) before it fails with `timedOut`.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

} // namespace kestrelink
