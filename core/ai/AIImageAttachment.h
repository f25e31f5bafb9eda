#pragma once

#include <QByteArray>
#include <QString>

namespace kestrelink {

// An image that travels with a prompt: the bytes exactly as sent, and their MIME type.
struct AIImageAttachment {
    QByteArray data;
    QString mediaType;

    friend bool operator==(const AIImageAttachment&, const AIImageAttachment&) = default;
};

} // namespace kestrelink
