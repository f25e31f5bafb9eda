#pragma once

#include "core/ai/AIServiceError.h"
#include "fuzz/FuzzTarget.h"

namespace kestrelink::fuzz {

// The status rules that no error body or header may bend: 401 is a key error, 429 a rate
// limit or the provider's own refusal, 5xx a server error of that status (a key the provider
// names invalid is a key error whatever the status), and every error reads as a sentence. `readsRetryAfter` tells whether the caller honours "Retry-After".
void checkProviderError(const AIServiceError& error, int status, bool readsRetryAfter, Check& check);

} // namespace kestrelink::fuzz
