#include "core/ai/providers/ProviderErrors.h"

namespace kestrelink {

AIServiceError mapProviderStatus(int statusCode, std::optional<double> retryAfter,
                                 const std::optional<QString>& bodyMessage)
{
    if (statusCode == 429)
        return AIServiceError::rateLimited(retryAfter);
    if (statusCode == 401)
        return AIServiceError::invalidAPIKey(bodyMessage.value_or(QStringLiteral("Invalid API key")));
    if (statusCode == 403)
        return AIServiceError::apiError(
            bodyMessage.value_or(QStringLiteral("Access to this resource is forbidden.")));
    if (statusCode >= 500 && statusCode <= 599)
        return AIServiceError::serverError(statusCode);
    if (bodyMessage)
        return AIServiceError::apiError(*bodyMessage);
    return AIServiceError::serverError(statusCode);
}

} // namespace kestrelink
