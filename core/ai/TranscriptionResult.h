#pragma once

#include "core/ai/AIServiceError.h"
#include "core/dictation/DictationError.h"

#include <QString>

#include <expected>
#include <variant>

namespace kestrelink {

// Why a transcription gave no text: the AI layer's failure, one of dictation's own (no
// speech, on-device recognition unavailable…), or the system's own error, shown as it is (an
// audio file that cannot be read).
struct TranscriptionFailure {
    std::variant<AIServiceError, DictationError, UnderlyingError> error;

    QString description() const
    {
        if (const auto* ai = std::get_if<AIServiceError>(&error))
            return ai->errorDescription();
        if (const auto* system = std::get_if<UnderlyingError>(&error))
            return system->description;
        return errorDescription(std::get<DictationError>(error));
    }
    bool isAPIKeyError() const
    {
        const auto* ai = std::get_if<AIServiceError>(&error);
        return ai && ai->isAPIKeyError();
    }
    bool isDictationError(DictationError which) const
    {
        const auto* dictation = std::get_if<DictationError>(&error);
        return dictation && *dictation == which;
    }
    friend bool operator==(const TranscriptionFailure&, const TranscriptionFailure&) = default;
};

using TranscriptResult = std::expected<QString, TranscriptionFailure>;

} // namespace kestrelink
