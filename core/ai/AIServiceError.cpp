/*
 * Builds the failures of the AI layer and turns them into sentences for the user. Each factory
 * sets the kind and at most one payload: a message, a delay, a status code or a wrapped error. The
 * other fields keep their defaults, so two errors made the same way compare equal.
 * `errorDescription` later picks the payload that belongs to the kind, and the key checks rest on
 * the kind or on that finished text.
 */
#include "core/ai/AIServiceError.h"

#include "core/common/PlatformTexts.h"

#include <cmath>

namespace kestrelink {

namespace {

// The longest wait stated in seconds. A server may send any Retry-After value; beyond a day
// (or not finite at all) the number would be meaningless or would not fit an integer.
constexpr double maximumStatedDelay = 24.0 * 60.0 * 60.0;

// States the delay only when it is present, finite, above zero and at most a day, rounded to the
// nearest second: 29.6 reads "wait 30 seconds", while -5, 90000 or no value at all gives the
// sentence without a number. The range check comes before `llround`, whose result is unspecified
// when the value does not fit.
QString rateLimitedText(std::optional<double> retryAfter)
{
    if (retryAfter && std::isfinite(*retryAfter) && *retryAfter > 0 && *retryAfter <= maximumStatedDelay) {
        const long long seconds = std::llround(*retryAfter);
        return QStringLiteral("Rate limited. Please wait %1 seconds and try again.").arg(seconds);
    }
    return QStringLiteral("Rate limited. Please wait a moment and try again.");
}

} // namespace

// The one source of this sentence: `errorDescription` shows it and `describesAPIKeyError` compares
// against it, so the two cannot drift apart.
QString AIServiceError::refusedKeyText()
{
    return QStringLiteral("API key not accepted. Please check your API key in Settings.");
}

// The domain, code and text are constant, so a caller can recognise this case by comparing with a
// fresh one.
UnderlyingError UnderlyingError::streamInterrupted()
{
    return {QStringLiteral("stream"), 1,
            QStringLiteral("The connection was interrupted before the response finished.")};
}

AIServiceError AIServiceError::decodingError(UnderlyingError error)
{
    AIServiceError e(Kind::decodingError);
    e.m_underlying = std::move(error);
    return e;
}

AIServiceError AIServiceError::networkError(UnderlyingError error)
{
    AIServiceError e(Kind::networkError);
    e.m_underlying = std::move(error);
    return e;
}

// Shared by the factories whose only payload is a message. It takes the string by value and moves
// it in, so a temporary is not copied.
AIServiceError AIServiceError::withMessage(Kind kind, QString message)
{
    AIServiceError e(kind);
    e.m_message = std::move(message);
    return e;
}

AIServiceError AIServiceError::apiError(QString message) { return withMessage(Kind::apiError, std::move(message)); }
AIServiceError AIServiceError::invalidAPIKey(QString message) { return withMessage(Kind::invalidAPIKey, std::move(message)); }
AIServiceError AIServiceError::modelUnavailable(QString message) { return withMessage(Kind::modelUnavailable, std::move(message)); }
AIServiceError AIServiceError::inputTooLong(QString message) { return withMessage(Kind::inputTooLong, std::move(message)); }
AIServiceError AIServiceError::unsupportedLanguage(QString message) { return withMessage(Kind::unsupportedLanguage, std::move(message)); }
AIServiceError AIServiceError::modelError(QString message) { return withMessage(Kind::modelError, std::move(message)); }

// Keeps the delay as given, even one too long to state; `rateLimitedText` judges it only when the
// sentence is made.
AIServiceError AIServiceError::rateLimited(std::optional<double> retryAfter)
{
    AIServiceError e(Kind::rateLimited);
    e.m_retryAfter = retryAfter;
    return e;
}

AIServiceError AIServiceError::serverError(int statusCode)
{
    AIServiceError e(Kind::serverError);
    e.m_statusCode = statusCode;
    return e;
}

AIServiceError AIServiceError::noAPIKey() { return AIServiceError(Kind::noAPIKey); }
AIServiceError AIServiceError::invalidResponse() { return AIServiceError(Kind::invalidResponse); }
AIServiceError AIServiceError::invalidURL() { return AIServiceError(Kind::invalidURL); }
AIServiceError AIServiceError::requestEncodingFailed() { return AIServiceError(Kind::requestEncodingFailed); }
AIServiceError AIServiceError::modelBusy() { return AIServiceError(Kind::modelBusy); }
AIServiceError AIServiceError::keyringLocked() { return AIServiceError(Kind::keyringLocked); }
AIServiceError AIServiceError::keyringUnavailable() { return AIServiceError(Kind::keyringUnavailable); }

// Prefixes and fixed sentences are added here and not in the factories, so `message()` and
// `underlying()` still return the bare details.
QString AIServiceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::decodingError:
        return QStringLiteral("Failed to parse response: ") + m_underlying.description;
    case Kind::networkError:
        return QStringLiteral("Network error: ") + m_underlying.description;
    case Kind::apiError:
        return QStringLiteral("API error: ") + m_message;
    case Kind::rateLimited:
        return rateLimitedText(m_retryAfter);
    case Kind::serverError:
        return QStringLiteral("Server error (HTTP %1). Please try again later.").arg(m_statusCode);
    case Kind::invalidAPIKey:
        // The provider's own words ("invalid x-api-key") tell a user neither what happened nor
        // what to do about it; they stay in `message()`.
        return refusedKeyText();
    // These messages are shown with nothing around them, so whoever creates the error must pass a
    // complete sentence fit for the user.
    case Kind::modelUnavailable:
    case Kind::inputTooLong:
    case Kind::unsupportedLanguage:
    case Kind::modelError:
        return m_message;
    case Kind::noAPIKey:
        return QStringLiteral("API key not configured. Please add your API key in Settings.");
    case Kind::invalidResponse:
        return QStringLiteral("Received an invalid response from the AI service.");
    case Kind::invalidURL:
        return QStringLiteral("Invalid endpoint URL configured.");
    case Kind::requestEncodingFailed:
        return QStringLiteral("Failed to encode the request. Please try again.");
    case Kind::modelBusy:
        return PlatformTexts::onDeviceBusy();
    case Kind::keyringLocked:
        return PlatformTexts::keyringLocked();
    case Kind::keyringUnavailable:
        return PlatformTexts::keyringUnavailable();
    }
    return {};
}

// The keyring kinds do not count: there the key could not be read, which says nothing about
// whether it is missing or wrong.
bool AIServiceError::isAPIKeyError() const
{
    return m_kind == Kind::invalidAPIKey || m_kind == Kind::noAPIKey;
}

// Compares the whole sentence exactly. Rewording either text means that descriptions saved with
// the old wording are no longer recognised as key errors.
bool AIServiceError::describesAPIKeyError(const QString& description)
{
    return description == refusedKeyText() || description == noAPIKey().errorDescription();
}

} // namespace kestrelink
