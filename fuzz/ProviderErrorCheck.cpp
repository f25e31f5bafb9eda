/*
 * Holds one service error against the HTTP status it came from and reports through the caller's
 * Check. The text rules come first and apply whatever the status; the 401, 429 and 5xx rules
 * follow the status, while the delay rules follow the error's kind, so a rate limit under another
 * status is checked too. As Check keeps the first failure, this order decides which message is
 * reported.
 */
#include "fuzz/ProviderErrorCheck.h"

#include <cmath>

namespace kestrelink::fuzz {

void checkProviderError(const AIServiceError& error, int status, bool readsRetryAfter, Check& check)
{
    using Kind = AIServiceError::Kind;
    const QString where = QStringLiteral("status %1: ").arg(status);
    check.require(!error.errorDescription().trimmed().isEmpty(), where + QStringLiteral("the error reads as nothing"));
    if (error.kind() == Kind::apiError || error.kind() == Kind::invalidAPIKey)
        check.require(!error.message().trimmed().isEmpty(), where + QStringLiteral("a provider message that says nothing"));
    if (status == 401)
        check.require(error.isAPIKeyError(), where + QStringLiteral("not a key error"));
    // A spent quota is the provider's refusal, and a key the provider names invalid is a key
    // error whatever the status (5xx included).
    if (status == 429)
        check.require(error.kind() == Kind::rateLimited || error.kind() == Kind::apiError || error.isAPIKeyError(),
                      where + QStringLiteral("neither a rate limit, the provider's refusal nor a key error"));
    // For 503 the error must itself carry 503, so another 5xx fails.
    if (status >= 500 && status <= 599)
        check.require((error.kind() == Kind::serverError && error.statusCode() == status) || error.isAPIKeyError(),
                      where + QStringLiteral("not a server error of that status"));
    if (error.kind() == Kind::rateLimited) {
        const std::optional<double> delay = error.retryAfter();
        // No delay or a delay of 0 passes; NaN and negatives fail.
        check.require(!delay || (!std::isnan(*delay) && *delay >= 0), where + QStringLiteral("a delay that is no delay"));
        check.require(readsRetryAfter || !delay, where + QStringLiteral("a delay the service never sends"));
    }
}

} // namespace kestrelink::fuzz
