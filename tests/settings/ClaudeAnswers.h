#pragma once

#include "tests/support/ClaudeEvents.h"
#include "tests/support/FakeHttpServer.h"

#include <QString>

#include <chrono>
#include <vector>

namespace kestrelink::test {

// An answer a test run reports as failed, with the text the page shows for it.
struct FailedRewrite {
    const char* what;
    ScriptedResponse answer;
    QString failure;
};

// A blank answer, and one that comes only after `hang` (far longer than the run's deadline, so
// that a busy machine cannot bring it in time; the peer drops it when the test ends).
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
