#include "core/common/BackgroundPriority.h"

#include "core/common/Logging.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kestrelink {

namespace {

// Low enough that a thread waking on the same processor takes it at once; not the idle class,
// which a busy machine starves, and a write of the index must still land within moments.
constexpr int backgroundNice = 10;

} // namespace

void lowerThisThreadsPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // Linux keeps a nice value per thread.
    if (::setpriority(PRIO_PROCESS, id_t(::gettid()), backgroundNice) != 0)
        qCDebug(Logger::app()) << "Background thread keeps its priority";
}

} // namespace kestrelink
