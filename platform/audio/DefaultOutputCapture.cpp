/*
 * Keeps one capture open on the monitor of the server's default output and replaces it when that
 * output changes. `open` connects a watch, asks it for the default and opens its monitor; `start`
 * then begins a following thread. Server events and the end of a capture only set a flag under
 * `m_mutex` and wake that thread, which asks the server again and does the closing and reopening.
 * `close` joins the thread before it drops the capture and the watch, because the thread uses both
 * without a lock.
 */
#include "platform/audio/DefaultOutputCapture.h"

#include "core/meetings/MeetingLog.h"
#include "platform/audio/PulseAudioCapture.h"
#include "platform/audio/PulseAudioLoop.h"

#include <pulse/pulseaudio.h>

namespace kestrelink::platform {

namespace {

using Wait = PulseAudioLoop::Wait;

// A stream that ended while its output stayed the default is looked at once more after this
// long, in case the server reported the end before it changed its default.
constexpr std::chrono::milliseconds kSettleTime{250};
// How soon a monitor that could not be opened is tried again.
constexpr std::chrono::milliseconds kRetryInterval{1000};

struct OutputQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    QByteArray sink;
    QByteArray monitor;
    uint32_t monitorIndex = PA_INVALID_INDEX;
};

void serverInfoReceived(pa_context*, const pa_server_info* info, void* data)
{
    auto* query = static_cast<OutputQuery*>(data);
    // The server's strings live only as long as this callback, hence the copy.
    if (info && info->default_sink_name)
        query->sink = QByteArray(info->default_sink_name);
    query->done = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

void sinkInfoReceived(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* query = static_cast<OutputQuery*>(data);
    // Comes once with the sink and once more with `eol` set and no info. An unknown name brings
    // only a negative `eol`, which ends the wait with the monitor left empty.
    if (info && info->monitor_source_name) {
        query->monitor = QByteArray(info->monitor_source_name);
        query->monitorIndex = info->monitor_source;
    }
    if (eol) {
        query->done = true;
        pa_threaded_mainloop_signal(query->loop, 0);
    }
}

struct SuccessQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool success = false;
};

void operationDone(pa_context*, int success, void* data)
{
    auto* query = static_cast<SuccessQuery*>(data);
    query->success = success != 0;
    query->done = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

} // namespace

// A connection of its own to the sound server that says when sinks come or go or the server's
// defaults change, and answers which output is the default now.
class DefaultOutputCapture::ServerWatch {
public:
    ~ServerWatch()
    {
        if (m_server.isOpen()) {
            m_server.lock();
            // The callback holds a bare `this`, so it is taken off under the loop's lock before
            // the connection closes.
            pa_context_set_subscribe_callback(m_server.context(), nullptr, nullptr);
            m_server.unlock();
        }
        m_server.close();
    }

    // `changed` runs on the connection's thread, also once when the connection is lost.
    std::expected<void, AudioCaptureError> connect(std::chrono::milliseconds timeout, std::function<void()> changed)
    {
        // Stored before connecting, since the connection's thread may call it from then on.
        m_changed = std::move(changed);
        if (!m_server.connect(timeout, [this] { m_changed(); }))
            return std::unexpected(AudioCaptureError::serverUnavailable);
        m_server.lock();
        pa_context_set_subscribe_callback(m_server.context(), &ServerWatch::eventReceived, this);
        // Lives on this stack while the callback writes to it, so the operation must be let go
        // before returning, after a timeout too.
        SuccessQuery query{m_server.loop()};
        bool subscribed = false;
        if (pa_operation* op = pa_context_subscribe(
                m_server.context(), pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                operationDone, &query)) {
            // `ready` says only that the server answered; `query.success` says whether it agreed.
            subscribed = m_server.waitLocked([&] { return query.done ? Wait::ready : Wait::pending; }, timeout)
                    == Wait::ready
                && query.success;
            PulseAudioLoop::forgetLocked(op);
        }
        m_server.unlock();
        if (!subscribed)
            return std::unexpected(AudioCaptureError::serverUnavailable);
        return {};
    }

    // The default output now; none when the server has none.
    std::expected<std::optional<Output>, AudioCaptureError> current(std::chrono::milliseconds timeout)
    {
        m_server.lock();
        OutputQuery query{m_server.loop()};
        const bool answered = ask(pa_context_get_server_info(m_server.context(), serverInfoReceived, &query),
                                  query.done, timeout);
        if (answered && !query.sink.isEmpty()) {
            // Still true from the first answer; left so, the second wait would end before the
            // sink's details are there.
            query.done = false;
            if (!ask(pa_context_get_sink_info_by_name(m_server.context(), query.sink.constData(), sinkInfoReceived,
                                                      &query),
                     query.done, timeout)) {
                m_server.unlock();
                return std::unexpected(AudioCaptureError::serverUnavailable);
            }
        }
        m_server.unlock();
        if (!answered)
            return std::unexpected(AudioCaptureError::serverUnavailable);
        // A default that names a sink already gone is no output.
        if (query.monitor.isEmpty())
            return std::optional<Output>{};
        return std::optional<Output>{
            Output{QString::fromUtf8(query.sink), QString::fromUtf8(query.monitor), query.monitorIndex}};
    }

private:
    // With the loop locked: waits for the operation's answer; false when there is none.
    bool ask(pa_operation* op, const bool& done, std::chrono::milliseconds timeout)
    {
        // libpulse gives no operation when the request could not be made, which counts as no
        // answer.
        if (!op)
            return false;
        // `done` is a reference to the query's own flag, so the wait sees the callback change it.
        const Wait answer = m_server.waitLocked([&] { return done ? Wait::ready : Wait::pending; }, timeout);
        PulseAudioLoop::forgetLocked(op);
        return answer == Wait::ready;
    }

    static void eventReceived(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data)
    {
        // Facility and kind come packed in one value and are compared apart: a removed sink
        // passes, as does any event about the server itself.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A sink's own changes (its volume) say nothing about which one is the default.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER
            || (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE))
            static_cast<ServerWatch*>(data)->m_changed();
    }

    PulseAudioLoop m_server;
    std::function<void()> m_changed;
};

DefaultOutputCapture::DefaultOutputCapture(MakeCapture makeCapture) : m_makeCapture(std::move(makeCapture))
{
    if (!m_makeCapture)
        m_makeCapture = [] { return std::make_unique<PulseAudioCapture>(); };
}

DefaultOutputCapture::~DefaultOutputCapture()
{
    close();
}

std::expected<void, AudioCaptureError> DefaultOutputCapture::open(const AudioCaptureOptions& options)
{
    close();
    m_options = options;
    m_endReported = false;
    {
        // `close` left `m_stopping` set, and a thread started now would return at once. Both flags
        // are settled before the watch connects, so a change from then on is kept in `m_dirty` for
        // the thread's first pass.
        const std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_dirty = false;
    }
    m_watch = std::make_unique<ServerWatch>();
    std::expected<void, AudioCaptureError> opened = m_watch->connect(options.connectTimeout, [this] { wake(); });
    if (opened) {
        // Two layers: no value means the server did not answer, an empty optional inside means it
        // has no output.
        const auto output = m_watch->current(options.connectTimeout);
        if (!output)
            opened = std::unexpected(output.error());
        else if (!*output)
            opened = std::unexpected(AudioCaptureError::noSource);
        else
            opened = openMonitor(**output);
    }
    if (!opened)
        close();
    return opened;
}

// Changes `m_capture` and `m_following` only once the new capture is open. The caller still has to
// start it.
std::expected<void, AudioCaptureError> DefaultOutputCapture::openMonitor(const Output& output)
{
    std::unique_ptr<AudioCapture> capture = m_makeCapture();
    AudioCaptureOptions options = m_options;
    options.source = output.monitor;
    if (auto opened = capture->open(options); !opened)
        return opened;
    // Tells a late end of an old capture from the end of the current one: if capture 1 reports
    // after capture 2 was opened, `m_ended` is 1 and `m_opened` is 2, so it does not count.
    // Numbers begin at 1, so the initial `m_ended` of 0 matches none.
    const uint64_t number = ++m_opened;
    capture->setHandlers(
        [this](const AudioCaptureBuffer& buffer) {
            if (m_onBuffer)
                m_onBuffer(buffer);
        },
        [this, number](AudioCaptureError) {
            // The error is not kept: `reconsider` judges by what the server says whether this is a
            // switch or an end.
            m_ended = number;
            wake();
        });
    {
        const std::lock_guard lock(m_captureMutex);
        m_capture = std::move(capture);
    }
    m_following = output;
    return {};
}

void DefaultOutputCapture::dropCapture()
{
    std::unique_ptr<AudioCapture> capture;
    {
        const std::lock_guard lock(m_captureMutex);
        capture = std::move(m_capture);
    }
    // Closing waits for the server: never under the lock `retime` takes.
    if (capture)
        capture->close();
}

void DefaultOutputCapture::retime()
{
    // Held through the call, so the following thread cannot take the capture away meanwhile.
    const std::lock_guard lock(m_captureMutex);
    if (m_capture)
        m_capture->retime();
}

void DefaultOutputCapture::setHandlers(BufferHandler onBuffer, EndHandler onEnd)
{
    // To be set before `start`: both handlers are read later from other threads without a lock.
    m_onBuffer = std::move(onBuffer);
    m_onEnd = std::move(onEnd);
}

bool DefaultOutputCapture::start()
{
    // A follower still joinable means it was started already; that is checked before the capture
    // is started a second time.
    if (!m_capture || m_follower.joinable() || !m_capture->start())
        return false;
    m_follower = std::thread([this] { follow(); });
    return true;
}

void DefaultOutputCapture::close()
{
    {
        // Set under the lock, or the follower could check the flag, miss the change and then sleep
        // through the notification.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wakeUp.notify_all();
    // May wait for a server question or a settling pause in progress. The end handler runs on this
    // very thread, so it must not call `close`: a thread cannot join itself.
    if (m_follower.joinable())
        m_follower.join();
    dropCapture();
    m_watch.reset();
    m_following.reset();
}

void DefaultOutputCapture::wake()
{
    {
        const std::lock_guard lock(m_mutex);
        // Many wakes before the follower gets to run become one pass.
        m_dirty = true;
    }
    m_wakeUp.notify_all();
}

void DefaultOutputCapture::follow()
{
    std::unique_lock lock(m_mutex);
    bool retry = false;
    while (!m_stopping) {
        const auto due = [this] { return m_dirty || m_stopping; };
        // After a failed attempt no event need come, so the wait also ends by itself after
        // `kRetryInterval`.
        if (retry)
            m_wakeUp.wait_for(lock, kRetryInterval, due);
        else
            m_wakeUp.wait(lock, due);
        if (m_stopping)
            return;
        // Cleared before asking the server, so that a change arriving during the pass sets it
        // again and brings another pass.
        m_dirty = false;
        // `reconsider` waits for the server, whose thread takes this lock in `wake`; holding it
        // here would block that thread.
        lock.unlock();
        retry = reconsider();
        lock.lock();
    }
}

bool DefaultOutputCapture::reconsider()
{
    // Once the end is told, nothing is reopened until `open` clears the flag.
    if (m_endReported)
        return false;
    // A lost connection wakes the follower like any other change; it becomes an end when this
    // question gets no answer.
    auto current = m_watch->current(m_options.connectTimeout);
    if (!current) {
        reportEnd(current.error());
        return false;
    }
    // When a headset is unplugged, its capture ends and the default is another output by now:
    // `ended` is true but the outputs differ, so the settling below is skipped and the new monitor
    // is opened.
    bool ended = m_capture && m_ended.load() == m_opened;
    if (ended && *current == m_following) {
        std::this_thread::sleep_for(kSettleTime);
        current = m_watch->current(m_options.connectTimeout);
        if (!current) {
            reportEnd(current.error());
            return false;
        }
        if (*current == m_following) {
            // Its output is still there and still the default: the stream was ended on purpose.
            reportEnd(AudioCaptureError::streamFailed);
            return false;
        }
    }
    // Also the way out while no output exists: both sides are empty then and equal, so the warning
    // below is not repeated with each event.
    if (!ended && *current == m_following)
        return false;

    dropCapture();
    // Left empty by the failures below, so that the next pass takes the default for a new output
    // and tries it again.
    m_following.reset();
    if (!*current) {
        qCWarning(meetingLog()) << "No sound output is left; system audio waits for one";
        // No timed retry is needed, since a sink that appears brings an event.
        return false;
    }
    if (auto opened = openMonitor(**current); !opened) {
        qCWarning(meetingLog()) << "System audio could not follow the default output:"
                                << errorDescription(opened.error());
        return true;
    }
    if (!m_capture->start()) {
        qCWarning(meetingLog()) << "System audio could not start on the new default output";
        dropCapture();
        // `openMonitor` has set it already; kept, the next pass would take this output for
        // captured.
        m_following.reset();
        return true;
    }
    qCInfo(meetingLog()) << "System audio follows the default output";
    return false;
}

void DefaultOutputCapture::reportEnd(AudioCaptureError error)
{
    // Set before the handler runs, so one `open` leads to at most one report.
    m_endReported = true;
    qCWarning(meetingLog()) << "System audio capture ended:" << errorDescription(error);
    if (m_onEnd)
        m_onEnd(error);
}

} // namespace kestrelink::platform
