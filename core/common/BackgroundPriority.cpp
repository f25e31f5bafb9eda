#include "core/common/BackgroundPriority.h"

#include "core/common/Logging.h"

#include <sched.h>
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
    // A worker woken by the interface thread would otherwise often take the processor from it
    // on the spot (all others being busy) and keep it for its whole slice, while the interface
    // thread is in the middle of an event. Batch threads never take the processor on waking;
    // their share of it stays what their nice value gives them. The nice value stays.
    const sched_param parameters{};
    if (::sched_setscheduler(0, SCHED_BATCH, &parameters) != 0)
        qCDebug(Logger::app()) << "Worker thread keeps waking like the interface thread";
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
