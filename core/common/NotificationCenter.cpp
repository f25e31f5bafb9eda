/*
 * Relays each posted name as a signal from one instance that is never deleted.
 */
#include "core/common/NotificationCenter.h"

namespace kestrelink {

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* instance = new NotificationCenter;
    return *instance;
}

void NotificationCenter::post(const QString& name)
{
    Q_EMIT posted(name);
}

} // namespace kestrelink
