/*
 * Owns a threaded main loop and one server connection, and turns the library's asynchronous state
 * changes into blocking waits with a timeout. connect() builds both through open() and tears them
 * down again on failure; callers then work between lock() and unlock(). Waiting relies on
 * callbacks signalling the loop, after which the condition is checked again. cancel() may come
 * from another thread, so a separate mutex guards the loop pointer while it is created, freed or
 * used there.
 */
#include "platform/audio/PulseAudioLoop.h"

#include <pulse/pulseaudio.h>

#include <QByteArray>
#include <QCoreApplication>

namespace kestrelink::platform {

namespace {

// Lives on the stack of waitLocked(), which frees the timer before returning, so the callback
// cannot reach a dead object.
struct Deadline {
    pa_threaded_mainloop* loop = nullptr;
    bool expired = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* deadline = static_cast<Deadline*>(data);
    deadline->expired = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

} // namespace

PulseAudioLoop::~PulseAudioLoop()
{
    close();
}

void PulseAudioLoop::lock() const
{
    pa_threaded_mainloop_lock(m_loop);
}

void PulseAudioLoop::unlock() const
{
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseAudioLoop::signal() const
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

// Needs the loop locked; each wait releases the lock while sleeping. The condition is tested
// before the first sleep, so one already met returns at once, and again after each wake-up, so a
// result arriving with the deadline still counts. If it stays pending, a cancel gives failed and
// an elapsed timeout gives timedOut.
PulseAudioLoop::Wait PulseAudioLoop::waitLocked(const std::function<Wait()>& done,
                                                std::chrono::milliseconds timeout) const
{
    Deadline deadline{m_loop};
    // The deadline uses the monotonic clock, so changes of the system time do not move it; 500 ms
    // becomes 500,000 microseconds from now.
    pa_time_event* timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC, deadlinePassed, &deadline);
    Wait state = done();
    while (state == Wait::pending && !deadline.expired && !m_cancelled) {
        pa_threaded_mainloop_wait(m_loop);
        state = done();
    }
    if (timer)
        pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    if (state == Wait::pending)
        return m_cancelled ? Wait::failed : Wait::timedOut;
    return state;
}

// An existing connection is closed first. The lost handler is installed only after success, so a
// failure while connecting is reported by the return value alone, and under the lock because the
// loop's thread reads it.
std::expected<void, int> PulseAudioLoop::connect(std::chrono::milliseconds timeout, std::function<void()> lost)
{
    close();
    auto connected = open(timeout);
    if (!connected) {
        close();
        return connected;
    }
    lock();
    m_lost = std::move(lost);
    unlock();
    return connected;
}

std::expected<void, int> PulseAudioLoop::open(std::chrono::milliseconds timeout)
{
    {
        const std::lock_guard guard(m_loopGuard);
        m_loop = pa_threaded_mainloop_new();
    }
    if (!m_loop)
        return std::unexpected(PA_ERR_INTERNAL);
    pa_proplist* props = pa_proplist_new();
    const QByteArray appName = QCoreApplication::applicationName().isEmpty()
        ? QByteArrayLiteral("Kestrelink") : QCoreApplication::applicationName().toUtf8();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, appName.constData());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.kestrelink.app");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), appName.constData(), props);
    pa_proplist_free(props);
    if (!m_context)
        return std::unexpected(PA_ERR_INTERNAL);
    // The loop's thread does not run yet, so the callback and the connect request need no lock.
    pa_context_set_state_callback(m_context, &PulseAudioLoop::contextStateChanged, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(pa_context_errno(m_context));
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return std::unexpected(PA_ERR_INTERNAL);
    lock();
    const Wait connected = waitLocked(
        [this] {
            switch (pa_context_get_state(m_context)) {
            case PA_CONTEXT_READY:
                return Wait::ready;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                return Wait::failed;
            default:
                return Wait::pending;
            }
        },
        timeout);
    // Read before unlocking, while the loop's thread cannot change the context.
    const int code = pa_context_errno(m_context);
    m_connected = connected == Wait::ready;
    unlock();
    // A cancel is reported as a timeout even if the connection became ready meanwhile; connect()
    // then closes it.
    if (connected == Wait::timedOut || m_cancelled)
        return std::unexpected(PA_ERR_TIMEOUT);
    if (connected != Wait::ready)
        return std::unexpected(code);
    return {};
}

// Nothing here watches the stream, so its owner's state callback has to signal the loop; otherwise
// a change is noticed only at the next unrelated wake-up or the deadline.
PulseAudioLoop::Wait PulseAudioLoop::waitForStreamLocked(pa_stream* stream, std::chrono::milliseconds timeout) const
{
    return waitLocked(
        [stream] {
            switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                return Wait::ready;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                return Wait::failed;
            default:
                return Wait::pending;
            }
        },
        timeout);
}

// Cancelling a running operation keeps its callback from being called later; the reference is
// dropped in either case. Null is accepted.
void PulseAudioLoop::forgetLocked(pa_operation* operation)
{
    if (!operation)
        return;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

// Does nothing without a loop, so repeated calls are harmless. The state callback goes before the
// disconnect, which would otherwise be seen as a state change.
void PulseAudioLoop::close()
{
    if (!m_loop)
        return;
    lock();
    m_connected = false;
    m_lost = nullptr;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    unlock();
    // Stopping joins the loop's thread, so it must come after the unlock and must not be called
    // from that thread.
    pa_threaded_mainloop_stop(m_loop);
    // Keeps cancel() from locking a loop that is being freed.
    const std::lock_guard guard(m_loopGuard);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

void PulseAudioLoop::cancel()
{
    // Set even when there is no loop yet: a wait that begins later sees the flag before it sleeps.
    m_cancelled = true;
    // Whoever waits checks the flag with the loop locked before each wait: taking the lock
    // here means the signal cannot fall between that check and the wait.
    const std::lock_guard guard(m_loopGuard);
    if (!m_loop)
        return;
    lock();
    signal();
    unlock();
}

void PulseAudioLoop::contextStateChanged(pa_context* context, void* data)
{
    auto* self = static_cast<PulseAudioLoop*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    // m_connected is false until open() succeeds, so an early failure only wakes the waiter. The
    // handler runs on the loop's thread with the lock held and so must not call close().
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->m_connected && self->m_lost)
        self->m_lost();
    self->signal();
}

} // namespace kestrelink::platform
