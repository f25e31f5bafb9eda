#include "bench/support/DisplayRoundTrips.h"

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <chrono>

namespace {

// Calls `call`, adding the time it took to the timed thread's waits.
template<typename Call>
auto timed(Call&& call)
{
    if (!benchsupport::DisplayRoundTrips::timesThisThread())
        return call();
    const long long queuedBefore = benchsupport::DisplayRoundTrips::queuedNs();
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    benchsupport::DisplayRoundTrips::waited(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    const long long queuedAfter = benchsupport::DisplayRoundTrips::queuedNs();
    if (queuedBefore >= 0 && queuedAfter >= queuedBefore)
        benchsupport::DisplayRoundTrips::queuedInWait(queuedAfter - queuedBefore);
    return result;
}

} // namespace

// Stand-ins for libxcb's two calls that wait for the server, found before libxcb's own by
// every library of the process once the executable exports them; each counts and calls the
// next definition, libxcb's.
extern "C" {

void* xcb_wait_for_reply(xcb_connection_t* connection, unsigned int request, xcb_generic_error_t** error)
{
    using Call = void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**);
    static const auto next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "xcb_wait_for_reply"));
    benchsupport::DisplayRoundTrips::counted();
    return timed([&] { return next(connection, request, error); });
}

xcb_generic_error_t* xcb_request_check(xcb_connection_t* connection, xcb_void_cookie_t cookie)
{
    using Call = xcb_generic_error_t* (*)(xcb_connection_t*, xcb_void_cookie_t);
    static const auto next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "xcb_request_check"));
    benchsupport::DisplayRoundTrips::counted();
    return timed([&] { return next(connection, cookie); });
}

}
