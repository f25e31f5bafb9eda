#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace kestrelink {

// Status line and headers of an HTTP answer.
struct HttpResponseHead {
    int statusCode = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The first header of that name, compared without regard to case as HTTP names are.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// A whole answer: its head and every byte of its body.
struct HttpResponse {
    HttpResponseHead head;
    QByteArray body;
};

} // namespace kestrelink
