#pragma once

#include <QString>

namespace kestrelink {

// The error of every meeting operation: one complete sentence that callers store and show
// unchanged. Failures of the system (a file that cannot be opened, a sound server that
// refuses) arrive here as their own sentences.
struct MeetingFailure {
    QString message;
    // The work was cancelled by its caller: nothing failed and nothing is shown.
    bool cancelled = false;

    QString localizedDescription() const { return message; }
    static MeetingFailure cancellation() { return {QStringLiteral("The operation was cancelled."), true}; }

    bool operator==(const MeetingFailure&) const = default;
};

} // namespace kestrelink
