#include "core/common/BackgroundPriority.h"

#include "core/common/Logging.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kestrelink {

namespace {

// Low enough that a thread waking on the same processor takes it at once; not the idle class,
// which a busy machine starves, and a write of the index must still land within moments.
constexpr int backgroundNice = 10;
// A step below the interface thread's 0.
constexpr int viewWorkerNice = 2;

void setThisThreadsNice(int nice)
{
    // Pooled threads take one kind of work each: once set, they are set.
    thread_local int current = 0;
    if (current == nice)
        return;
    // Linux keeps a nice value per thread.
    if (::setpriority(PRIO_PROCESS, id_t(::gettid()), nice) != 0) {
        qCDebug(Logger::app()) << "Worker thread keeps its priority";
        return;
    }
    current = nice;
}

} // namespace

void lowerThisThreadsPriority()
{
    setThisThreadsNice(backgroundNice);
}

void yieldToTheInterfaceThread()
{
    setThisThreadsNice(viewWorkerNice);
}

} // namespace kestrelink
