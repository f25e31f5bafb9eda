/*
 * Turns an HTTP status and an optional body message into one AIServiceError, with the specific
 * codes tested before the general fallbacks.
 */
#include "core/ai/providers/ProviderErrors.h"

namespace kestrelink {

AIServiceError mapProviderStatus(int statusCode, std::optional<double> retryAfter,
                                 const std::optional<QString>& bodyMessage)
{
    // A blank message would leave the user an empty error: the status speaks instead.
    const std::optional<QString> message =
        bodyMessage && !bodyMessage->trimmed().isEmpty() ? bodyMessage : std::nullopt;
    if (statusCode == 429)
        return AIServiceError::rateLimited(retryAfter);
    if (statusCode == 401)
        return AIServiceError::invalidAPIKey(message.value_or(QStringLiteral("Invalid API key")));
    if (statusCode == 403)
        return AIServiceError::apiError(
            message.value_or(QStringLiteral("Access to this resource is forbidden.")));
    // The body's message is dropped here: a 503 with a message still gives serverError(503).
    if (statusCode >= 500 && statusCode <= 599)
        return AIServiceError::serverError(statusCode);
    if (message)
        return AIServiceError::apiError(*message);
    // Codes outside 5xx land here too, such as a 404 without a message.
    return AIServiceError::serverError(statusCode);
}

} // namespace kestrelink
