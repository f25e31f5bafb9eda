/*
 * Takes provider URLs apart and rebuilds them on another host.
 */
#include "core/ai/providers/ProviderEndpoint.h"

namespace kestrelink {

QUrl endpointOnBase(const QUrl& endpoint, const QUrl& base)
{
    QUrl url = endpoint;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    // A base without a port gives -1, which also clears the endpoint's own port.
    url.setPort(base.port());
    return url;
}

QUrl baseOf(const QUrl& endpoint)
{
    return endpoint.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                             | QUrl::RemoveUserInfo);
}

} // namespace kestrelink
