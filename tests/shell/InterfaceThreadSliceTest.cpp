#include "platform/scheduling/ShortTimeSlice.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace kestrelink::platform;
using namespace std::chrono_literals;

namespace {

int niceOfThisThread()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(::gettid()));
}

} // namespace

// A thread of its own, so that the suite's main thread keeps the kernel's slices.
TEST(InterfaceThreadSlice, TheThreadKeepsItsNiceValueAndTheThreadsItStartsTheUsualSlice)
{
    std::chrono::microseconds usual{};
    bool requested = false;
    int niceAfter = 0;
    std::chrono::microseconds held{};
    std::chrono::microseconds ofLaterThread{};
    std::thread([&] {
        usual = timeSliceOf();
        if (usual == 0us)
            return;
        // Started under `nice`: the request must not take that back (nor could it, unprivileged).
        ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(::gettid()), 4), 0);
        requested = requestShortTimeSlice(interfaceThreadSlice);
        niceAfter = niceOfThisThread();
        held = timeSliceOf();
        std::thread([&] { ofLaterThread = timeSliceOf(); }).join();
    }).join();
    if (usual == 0us)
        GTEST_SKIP() << "this kernel reports no time slices of threads";
    EXPECT_TRUE(requested);
    EXPECT_EQ(held, interfaceThreadSlice);
    EXPECT_EQ(niceAfter, 4);
    EXPECT_EQ(ofLaterThread, usual) << "a worker started by the interface thread took its short slice";
    EXPECT_EQ(timeSliceOf(), usual) << "another thread's slice changed";
}
