#pragma once

#include "core/ai/AIServiceError.h"

#include <QString>

#include <optional>

namespace kestrelink {

// What a provider's event parser makes of one server-sent event.
struct StreamDelta {
    enum class Kind {
        text,      // a fragment for the consumer
        completed, // the answer is complete; a non-empty text is its last fragment
        failure,   // the provider reported an error with this message
        refusal,   // a piece of the model's refusal, which fails the answer once it is complete
        ignored,   // keep-alive, metadata or bookkeeping
    };

    Kind kind = Kind::ignored;
    // The fragment, the completing text (absent when none), the failure message or the
    // piece of the refusal.
    std::optional<QString> payload;
    // For `failure`: the error itself, when it is more than an API error with the message.
    std::optional<AIServiceError> error;

    static StreamDelta text(QString fragment) { return {Kind::text, std::move(fragment), {}}; }
    static StreamDelta completed(std::optional<QString> last = std::nullopt) { return {Kind::completed, std::move(last), {}}; }
    // A provider's failure that says nothing reads as an unknown error, never as a blank.
    static StreamDelta failure(QString message)
    {
        if (message.trimmed().isEmpty())
            message = QStringLiteral("Unknown API error");
        return {Kind::failure, std::move(message), {}};
    }
    static StreamDelta failure(AIServiceError error)
    {
        QString message = error.errorDescription();
        return {Kind::failure, std::move(message), std::move(error)};
    }
    static StreamDelta refusal(QString piece) { return {Kind::refusal, std::move(piece), {}}; }
    static StreamDelta ignored() { return {}; }

    friend bool operator==(const StreamDelta&, const StreamDelta&) = default;
};

} // namespace kestrelink
