#pragma once

#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace benchsupport {

// The round trips to the X server the interface thread makes: every reply it waits for (a
// request's reply, or the check of a checked request). The program's own X calls go through
// libxcb; the benchmark that links DisplayRoundTrips.cpp and exports its two functions (see
// bench/shell/CMakeLists.txt) stands in for libxcb's and counts before it hands each call on.
class DisplayRoundTrips {
public:
    // Counts from now on the calls of the thread that calls this.
    static void countOn(std::thread::id thread)
    {
        s_thread.store(thread);
        s_on.store(true);
    }
    static void stop() { s_on.store(false); }
    static long long count() { return s_count.load(); }
    // Whether the calls reach the counter at all: false where the exports are missing.
    static bool hooked() { return s_hooked.load(); }

    static void counted()
    {
        s_hooked.store(true);
        if (s_on.load() && std::this_thread::get_id() == s_thread.load())
            s_count.fetch_add(1);
    }

    // The time `thread` has spent waiting for the server's replies, in ns, and how many it
    // waited for, from now on: the part of its stretches that is the display's, not its own.
    static void timeOn(std::thread::id thread) { s_timedThread.store(thread); }
    static bool timesThisThread() { return std::this_thread::get_id() == s_timedThread.load(); }
    static void waited(long long ns)
    {
        s_waitedNs.fetch_add(ns);
        s_waits.fetch_add(1);
    }
    static long long waitedNs() { return s_waitedNs.load(); }
    static long long waits() { return s_waits.load(); }
    // The part of those waits the thread spent ready to run again, waiting for a CPU.
    static void queuedInWait(long long ns) { s_queuedInWaitsNs.fetch_add(ns); }
    static long long queuedInWaitsNs() { return s_queuedInWaitsNs.load(); }

    // The calling thread's time spent ready to run but waiting for a CPU, in ns, as the
    // scheduler counts it (-1 where it does not).
    static long long queuedNs()
    {
        thread_local const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (schedstat < 0)
            return -1;
        char text[96];
        const ssize_t read = ::pread(schedstat, text, sizeof text - 1, 0);
        if (read <= 0)
            return -1;
        text[read] = '\0';
        unsigned long long onCpu = 0;
        unsigned long long queued = 0;
        return std::sscanf(text, "%llu %llu", &onCpu, &queued) == 2 ? (long long)queued : -1;
    }

private:
    static inline std::atomic<bool> s_on{false};
    static inline std::atomic<bool> s_hooked{false};
    static inline std::atomic<std::thread::id> s_thread{};
    static inline std::atomic<long long> s_count{0};
    static inline std::atomic<std::thread::id> s_timedThread{};
    static inline std::atomic<long long> s_waitedNs{0};
    static inline std::atomic<long long> s_waits{0};
    static inline std::atomic<long long> s_queuedInWaitsNs{0};
};

} // namespace benchsupport
