/*
 * Registers the resources through a helper at global scope, because Q_INIT_RESOURCE cannot be used
 * inside a namespace.
 */
#include "app/ui/AppResources.h"

#include <QtGlobal>

static void initResourcesOutsideNamespace()
{
    Q_INIT_RESOURCE(resources);
}

namespace kestrelink {

void initAppResources()
{
    initResourcesOutsideNamespace();
}

} // namespace kestrelink
