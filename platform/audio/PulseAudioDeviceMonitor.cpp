/*
 * Keeps the owner's view of the sound server's default devices current, fed by callbacks on a
 * separate loop thread. A ready connection leads to a subscription and a chain of asynchronous
 * reads, whose results gather in a scratch record until publish() compares them with the last
 * known state. From there a queued call carries a new state to apply(), which stores it for the
 * getters and emits changed(). A failed or lost connection publishes the undetermined state and
 * arms a timer that replaces the context.
 */
#include "platform/audio/PulseAudioDeviceMonitor.h"

#include "core/common/Logging.h"

#include <pulse/pulseaudio.h>

#include <QCoreApplication>

#include <functional>

namespace kestrelink::platform {

using DeviceAccess = AudioDeviceMonitor::DeviceAccess;

// Everything that lives on the main loop's thread. Every member is touched only with the
// loop locked: by the loop's own callbacks, or by the owner after locking it.
class PulseAudioDeviceMonitor::Connection {
public:
    Connection(Options options, std::function<void(const State&)> deliver)
        : m_options(std::move(options)), m_deliver(std::move(deliver))
    {
    }

    // The context and timer are released under the lock while the loop still runs, and m_stopping
    // keeps connectionLost() from arming another retry. Without a loop, start() failed or was not
    // called, and there is nothing to undo.
    ~Connection()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        m_stopping = true;
        if (m_reconnect)
            api()->time_free(m_reconnect);
        m_reconnect = nullptr;
        dropContext();
        // The lock is given up first because stopping joins the loop's thread, which needs the
        // lock to finish; holding it here would deadlock.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    // Starts the loop and waits up to the first-answer timeout for what the server says.
    State start()
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
            qCWarning(Logger::app()) << "Audio device monitor could not start its main loop";
            if (m_loop)
                pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
            return State{};
        }
        pa_threaded_mainloop_lock(m_loop);
        connectContext();
        // The lock has been held since before connecting, so no server reply can have come in and
        // the state returned here is still undetermined.
        if (m_options.firstAnswerTimeout <= std::chrono::milliseconds::zero()) {
            const State known = m_last;
            pa_threaded_mainloop_unlock(m_loop);
            return known;
        }
        bool expired = false;
        timeval deadline{};
        pa_timeval_add(pa_gettimeofday(&deadline),
                       pa_usec_t(m_options.firstAnswerTimeout.count()) * PA_USEC_PER_MSEC);
        pa_time_event* timer = api()->time_new(
            api(), &deadline,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* self = static_cast<Connection*>(data);
                self->m_deadlinePassed = true;
                pa_threaded_mainloop_signal(self->m_loop, 0);
            },
            this);
        // Waiting releases the lock so that the callbacks can run, and takes it back before
        // returning. Both flags change only under that lock, so a wake-up for another reason just
        // checks them again.
        while (!m_answered && !m_deadlinePassed)
            pa_threaded_mainloop_wait(m_loop);
        // An answer that arrives together with the deadline wins: only a missing answer counts as
        // expired.
        expired = !m_answered;
        api()->time_free(timer);
        const State first = m_last;
        pa_threaded_mainloop_unlock(m_loop);
        if (expired)
            qCWarning(Logger::app()) << "Sound server did not describe its devices in time";
        return first;
    }

private:
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(m_loop); }

    void connectContext()
    {
        pa_proplist* props = pa_proplist_new();
        const QByteArray appName = QCoreApplication::applicationName().isEmpty()
            ? QByteArrayLiteral("Kestrelink") : QCoreApplication::applicationName().toUtf8();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, appName.constData());
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.kestrelink.app");
        m_context = pa_context_new_with_proplist(api(), appName.constData(), props);
        pa_proplist_free(props);
        if (!m_context) {
            connectionLost();
            return;
        }
        pa_context_set_state_callback(m_context, &Connection::contextStateChanged, this);
        const QByteArray server = m_options.server.toUtf8();
        // A null name selects the library's default server. Without autospawn, a server that is
        // not running makes the attempt fail instead of being launched.
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr)
            < 0)
            connectionLost();
    }

    // The callbacks are removed before disconnecting, since the disconnect itself changes the
    // state and would be taken for a lost connection. The refresh flags are reset because a pass
    // cut short gets no more replies: with m_refreshing left true, refresh() on the next context
    // would only mark itself dirty and never read anything.
    void dropContext()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        m_refreshing = false;
        m_dirty = false;
    }

    // The server is gone or never answered: nothing is known until it answers again.
    void connectionLost()
    {
        // Only the loss of a working connection is logged; failed retries find m_connected already
        // false and stay quiet.
        if (m_connected)
            qCWarning(Logger::app()) << "Sound server connection lost; device answers undetermined";
        m_connected = false;
        // This counts as an answer too, so start() stops waiting for a server that cannot be
        // reached.
        publish(State{});
        // One retry at a time: a second failure report while the timer is armed adds nothing.
        if (m_stopping || m_reconnect)
            return;
        // The context cannot be released inside its own callback; the retry does it.
        timeval when{};
        // The default pause of 3000 ms becomes 3,000,000 microseconds added to the current time.
        pa_timeval_add(pa_gettimeofday(&when),
                       pa_usec_t(m_options.reconnectInterval.count()) * PA_USEC_PER_MSEC);
        m_reconnect = api()->time_new(
            api(), &when,
            [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
                // m_reconnect has to be cleared before connectContext(): if that attempt fails at
                // once, connectionLost() would otherwise take the retry for still armed and the
                // attempts would end.
                auto* self = static_cast<Connection*>(data);
                api->time_free(event);
                self->m_reconnect = nullptr;
                self->dropContext();
                self->connectContext();
            },
            this);
    }

    static void contextStateChanged(pa_context* context, void* data)
    {
        auto* self = static_cast<Connection*>(data);
        if (context != self->m_context)
            return;
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->m_connected = true;
            pa_context_set_subscribe_callback(context, &Connection::serverEvent, self);
            // Subscribing before the first read means that a change falling between the two still
            // raises an event and so another pass. Releasing the operation only drops this
            // reference; the request goes on.
            if (pa_operation* op = pa_context_subscribe(
                    context,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE
                                           | PA_SUBSCRIPTION_MASK_SINK),
                    nullptr, nullptr))
                pa_operation_unref(op);
            self->refresh();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->connectionLost();
            break;
        default:
            break;
        }
    }

    // What changed is ignored, because a single event already leads to a full reread.
    static void serverEvent(pa_context* context, pa_subscription_event_type_t, uint32_t, void* data)
    {
        auto* self = static_cast<Connection*>(data);
        if (context == self->m_context)
            self->refresh();
    }

    // Reads the defaults, then the default source, then the default sink. Events that arrive
    // meanwhile ask for one more pass once this one is done.
    void refresh()
    {
        if (m_refreshing) {
            m_dirty = true;
            return;
        }
        m_refreshing = true;
        // Each pass starts from blanks, so a default device that has disappeared cannot leave its
        // old name or access behind.
        m_pending = Pending{};
        if (pa_operation* op = pa_context_get_server_info(m_context, &Connection::serverInfo, this))
            pa_operation_unref(op);
        else
            finishRefresh();
    }

    static void serverInfo(pa_context* context, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<Connection*>(data);
        if (context != self->m_context || !self->m_refreshing)
            return;
        // A failed request passes null and leaves both names empty, which skips the device reads.
        // The names are copied because the structure is valid only during this callback.
        if (info && info->default_source_name)
            self->m_pending.sourceName = QByteArray(info->default_source_name);
        if (info && info->default_sink_name)
            self->m_pending.sinkName = QByteArray(info->default_sink_name);
        self->askForSource();
    }

    // With no default source, or when the request cannot be sent, the chain goes straight on to
    // the sink, so that it still reaches finishRefresh().
    void askForSource()
    {
        if (!m_pending.sourceName.isEmpty()) {
            if (pa_operation* op = pa_context_get_source_info_by_name(
                    m_context, m_pending.sourceName.constData(), &Connection::sourceInfo, this)) {
                pa_operation_unref(op);
                return;
            }
        }
        askForSink();
    }

    // A lookup calls this with the source and eol at zero, then once more with info null and eol
    // positive; a failure gives a negative eol instead. Moving on only when eol is nonzero asks
    // for the sink once, not twice. After a failure the blanks in m_pending stand and the
    // microphone comes out as denied.
    static void sourceInfo(pa_context* context, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<Connection*>(data);
        if (context != self->m_context || !self->m_refreshing)
            return;
        if (info) {
            // The same rule a microphone recording applies: the monitor of an output is what
            // the speakers play, not anyone's voice.
            self->m_pending.realInput = info->monitor_of_sink == PA_INVALID_INDEX;
            // A missing or empty description falls back to the source's name.
            self->m_pending.sourceDescription = QString::fromUtf8(
                info->description && *info->description ? info->description : info->name);
        }
        if (eol != 0)
            self->askForSink();
    }

    void askForSink()
    {
        if (!m_pending.sinkName.isEmpty()) {
            if (pa_operation* op = pa_context_get_sink_info_by_name(
                    m_context, m_pending.sinkName.constData(), &Connection::sinkInfo, this)) {
                pa_operation_unref(op);
                return;
            }
        }
        finishRefresh();
    }

    static void sinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* data)
    {
        auto* self = static_cast<Connection*>(data);
        if (context != self->m_context || !self->m_refreshing)
            return;
        // System audio is recorded through a sink's monitor source, so a sink without one offers
        // nothing to capture.
        if (info)
            self->m_pending.sinkHasMonitor = info->monitor_source != PA_INVALID_INDEX;
        if (eol != 0)
            self->finishRefresh();
    }

    // Turns the gathered record into a state. m_refreshing must be false before the rerun, or
    // refresh() would only set m_dirty again. Since m_dirty is a flag and not a count, three
    // events during one pass cause one more pass, not three.
    void finishRefresh()
    {
        State state;
        state.microphone = m_pending.realInput ? DeviceAccess::allowed : DeviceAccess::denied;
        // When the default source is the monitor of an output, its description was read but is
        // withheld, so a denied microphone has no name.
        state.inputName = m_pending.realInput ? m_pending.sourceDescription : QString();
        state.systemAudio = m_pending.sinkHasMonitor ? DeviceAccess::allowed : DeviceAccess::denied;
        m_refreshing = false;
        publish(state);
        if (m_dirty) {
            m_dirty = false;
            refresh();
        }
    }

    // Repeats are dropped, except that the first answer goes through even when it equals the
    // initial undetermined state. The signal wakes start(), and m_deliver runs with the loop
    // locked, so it must not block on the owner's thread.
    void publish(const State& state)
    {
        const bool first = !m_answered;
        m_answered = true;
        if (state == m_last && !first)
            return;
        m_last = state;
        pa_threaded_mainloop_signal(m_loop, 0);
        if (m_deliver)
            m_deliver(state);
    }

    // Results of the pass in progress, kept apart from m_last so that a half-finished pass is not
    // visible to anyone.
    struct Pending {
        QByteArray sourceName;
        QByteArray sinkName;
        QString sourceDescription;
        bool realInput = false;
        bool sinkHasMonitor = false;
    };

    Options m_options;
    std::function<void(const State&)> m_deliver;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_reconnect = nullptr;
    Pending m_pending;
    State m_last;
    bool m_connected = false;
    bool m_refreshing = false;
    bool m_dirty = false;
    // Set by the first publish() and not cleared when the connection is lost later.
    bool m_answered = false;
    bool m_deadlinePassed = false;
    bool m_stopping = false;
};

PulseAudioDeviceMonitor::PulseAudioDeviceMonitor(QObject* parent)
    : PulseAudioDeviceMonitor(Options{}, parent)
{
}

PulseAudioDeviceMonitor::PulseAudioDeviceMonitor(Options options, QObject* parent)
    : AudioDeviceMonitor(parent)
{
    // Runs on the loop's thread with the loop locked; the owner's destructor takes that lock
    // before anything else, so no post can race with the object going away.
    m_connection = std::make_unique<Connection>(std::move(options), [this](const State& state) {
        // Queuing moves the update to the object's own thread, so m_state needs no lock.
        QMetaObject::invokeMethod(this, [this, state] { apply(state); }, Qt::QueuedConnection);
    });
    // The first answer is both returned here and posted; when the posted copy arrives, apply()
    // finds it equal and emits nothing.
    m_state = m_connection->start();
}

PulseAudioDeviceMonitor::~PulseAudioDeviceMonitor()
{
    // Joins the loop's thread while this object is still whole. Updates already queued are
    // discarded with the QObject.
    m_connection.reset();
}

void PulseAudioDeviceMonitor::apply(const State& state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so that slots calling the getters see the new values.
    m_state = state;
    Q_EMIT changed();
}

} // namespace kestrelink::platform
