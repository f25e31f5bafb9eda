#pragma once

#include "core/ai/OnDeviceModelAvailability.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

// A failure of the system's text model, by the kinds the on-device service tells apart.
struct SystemModelError {
    enum class Kind {
        contextWindowExceeded,
        assetsUnavailable,
        unsupportedLanguageOrLocale,
        rateLimited,
        concurrentRequests,
        refusal,
        otherGeneration,
        cancelled,
        other,
    };
    Kind kind = Kind::other;
    QString description;
};

struct SystemModelOptions {
    double temperature = 0.2;
    int maximumResponseTokens = 1900;
};

// One conversation with the system model under fixed instructions.
class SystemLanguageModelSession {
public:
    virtual ~SystemLanguageModelSession() = default;

    // Blocks until the answer is complete, handing every cumulative snapshot of it to
    // `onSnapshot` in order; stops early, with `cancelled`, when that returns false.
    virtual std::expected<void, SystemModelError> streamResponse(
        const QString& prompt, const SystemModelOptions& options,
        const std::function<bool(const QString& snapshot)>& onSnapshot) = 0;
    // Loads what the first answer needs; returns at once.
    virtual void prewarm() = 0;
    // Makes a running `streamResponse` return soon with `cancelled`. Thread-safe.
    virtual void cancel() = 0;
};

// The system's on-device text model, as far as the on-device service needs it. Every call
// may block and may come from any thread.
class SystemLanguageModel {
public:
    virtual ~SystemLanguageModel() = default;

    // The model of this system (one that reports itself unavailable where there is none).
    static std::shared_ptr<SystemLanguageModel> systemDefault();

    virtual OnDeviceModelAvailability availability() const = 0;
    // Whether the model can count tokens; without it the service limits characters instead.
    virtual bool canCountTokens() const = 0;
    virtual std::expected<int, SystemModelError> tokenCount(const QString& text) const = 0;
    // The context window in tokens, when the system reports one.
    virtual std::optional<int> contextSize() const = 0;
    // A new session, or nothing when the model cannot be used.
    virtual std::unique_ptr<SystemLanguageModelSession> makeSession(const QString& instructions) = 0;
};

} // namespace kestrelink
