#pragma once

#include "core/ai/AIServiceError.h"
#include "core/net/HttpResponseHead.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrelink {

// The status rules every keyed provider shares: 429 is a rate limit (with the server's
// requested delay when `retryAfter` is given), 401 a rejected key, 403 a refusal, 5xx a
// server failure; any other status shows the provider's own message when its body carried one.
// `bodyMessage` is the message read from the error body, if any; a blank one counts as none.
AIServiceError mapProviderStatus(int statusCode, std::optional<double> retryAfter,
                                 const std::optional<QString>& bodyMessage);

} // namespace kestrelink
