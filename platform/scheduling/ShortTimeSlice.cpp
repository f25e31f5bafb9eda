#include "platform/scheduling/ShortTimeSlice.h"

#include "core/common/Logging.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestrelink::platform {

namespace {

// The kernel's first layout of the scheduling attributes; later kernels read it as it is.
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    // For the normal policy: the requested slice, in nanoseconds.
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);

constexpr std::uint64_t resetOnFork = 0x01;

bool attributesOf(int thread, SchedulingAttributes& attributes)
{
    attributes = SchedulingAttributes();
    return ::syscall(SYS_sched_getattr, thread, &attributes, unsigned(sizeof attributes), 0u) == 0;
}

} // namespace

bool requestShortTimeSlice(std::chrono::microseconds slice)
{
    SchedulingAttributes attributes;
    if (!attributesOf(0, attributes)) {
        qCDebug(Logger::app()) << "Thread scheduling not readable; the thread keeps its time slices errno=" << errno;
        return false;
    }
    // Batch and idle threads, and real-time ones, are another's choice.
    if (attributes.policy != SCHED_OTHER)
        return false;
    // Set anew with the same policy and nice value: only the slice differs. The threads it
    // starts later (workers) are the kernel's to slice as usual.
    attributes.size = sizeof attributes;
    attributes.flags = resetOnFork;
    attributes.runtime = std::uint64_t(std::chrono::nanoseconds(slice).count());
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0u) != 0) {
        qCDebug(Logger::app()) << "Time slice request refused errno=" << errno;
        return false;
    }
    return timeSliceOf() == slice;
}

std::chrono::microseconds timeSliceOf(int thread)
{
    SchedulingAttributes attributes;
    if (!attributesOf(thread, attributes) || attributes.policy != SCHED_OTHER)
        return std::chrono::microseconds(0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attributes.runtime));
}

} // namespace kestrelink::platform
