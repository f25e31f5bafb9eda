#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <vector>

namespace kestrelink::test {

// The fake Claude peer's streamed answers, as the settings pages' test runs meet them.
inline const QByteArray claudeDone = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

inline QByteArray claudeText(const QByteArray& text)
{
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
           "\"text\":\""
        + text + "\"}}\n\n";
}

// An answer a test run reports as failed, with the text the page shows for it.
struct FailedRewrite {
    const char* what;
    ScriptedResponse answer;
    QString failure;
};

// A blank answer, and one that comes only after `hang` (longer than the run's deadline).
inline std::vector<FailedRewrite> failedRewrites(std::chrono::milliseconds hang)
{
    ScriptedResponse late = ScriptedResponse::eventStream({claudeText("late"), claudeDone});
    late.headDelay = hang;
    return {
        {"a blank answer", ScriptedResponse::eventStream({claudeText("  \\n "), claudeDone}),
         QStringLiteral("API error: Your provider returned an empty response. Try again or choose another model.")},
        {"no answer in time", late,
         QStringLiteral("Your provider didn’t respond in time. Check its settings, then try again.")},
    };
}

} // namespace kestrelink::test
