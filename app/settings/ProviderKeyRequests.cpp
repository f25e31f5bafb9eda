/*
 * Keeps one pending provider, stored before the signal so that a slot can already take it.
 */
#include "app/settings/ProviderKeyRequests.h"

#include <utility>

namespace kestrelink {

void ProviderKeyRequests::request(AIProvider provider)
{
    m_pending = provider;
    Q_EMIT requested();
}

std::optional<AIProvider> ProviderKeyRequests::take()
{
    return std::exchange(m_pending, std::nullopt);
}

} // namespace kestrelink
