#pragma once

#include <QByteArray>

namespace kestrelink::test {

// The server-sent events of a Claude answer, as the fake provider peer streams them.
inline QByteArray claudeText(const QByteArray& text)
{
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
           "\"text\":\""
        + text + "\"}}\n\n";
}

inline const QByteArray claudeDone = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

} // namespace kestrelink::test
