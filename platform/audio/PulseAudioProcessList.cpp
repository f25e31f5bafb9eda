/*
 * Asks the sound server which clients hold record or playback streams and whether those streams
 * run. audioProcesses() calls list(), which makes sure of a connection, sends three requests,
 * gathers the answers in one Listing and joins them by client in processesOf(). The main loop has
 * no thread of its own: callbacks run only while a call here drives it, so calls must not overlap.
 * One deadline covers both connecting and the answers, and the connection is kept from one call to
 * the next.
 */
#include "platform/audio/PulseAudioProcessList.h"

#include "core/meetings/MeetingLog.h"

#include <pulse/pulseaudio.h>

#include <QCoreApplication>

#include <map>

namespace kestrelink::platform {

namespace {

// What one listing collects while its three requests are answered.
struct Listing {
    struct Stream {
        uint32_t client = PA_INVALID_INDEX;
        QStringList identities;
        bool input = false;
        bool running = false;
    };
    // Joined to the streams by index after all three lists are in, so it does not matter which
    // answer comes first.
    std::map<uint32_t, QStringList> clients;
    std::vector<Stream> inputs;
    std::vector<Stream> outputs;
    // One for each request sent in list(); the two must match, or the wait ends too early or runs
    // to the deadline.
    int pending = 3;
    bool failed = false;
};

QStringList identitiesOf(const pa_proplist* properties)
{
    QStringList identities;
    if (!properties)
        return identities;
    for (const char* key : {PA_PROP_APPLICATION_PROCESS_BINARY, PA_PROP_APPLICATION_ID, PA_PROP_APPLICATION_NAME}) {
        if (const char* value = pa_proplist_gets(properties, key); value && *value)
            identities.append(QString::fromUtf8(value));
    }
    return identities;
}

// Called for each item and once more at the end of a list (eol > 0) or on a failure (eol < 0).
bool finishedList(Listing& listing, int eol)
{
    // Two listed clients make three calls, the last with eol above 0. A failure counts down as
    // well, so list() stops waiting instead of running to its deadline.
    if (eol == 0)
        return false;
    if (eol < 0)
        listing.failed = true;
    --listing.pending;
    return true;
}

void clientInfo(pa_context*, const pa_client_info* info, int eol, void* data)
{
    auto& listing = *static_cast<Listing*>(data);
    if (finishedList(listing, eol) || !info)
        return;
    listing.clients[info->index] = identitiesOf(info->proplist);
}

void sourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol, void* data)
{
    auto& listing = *static_cast<Listing*>(data);
    if (finishedList(listing, eol) || !info)
        return;
    listing.inputs.push_back({info->client, identitiesOf(info->proplist), true, info->corked == 0});
}

void sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data)
{
    auto& listing = *static_cast<Listing*>(data);
    if (finishedList(listing, eol) || !info)
        return;
    listing.outputs.push_back({info->client, identitiesOf(info->proplist), false, info->corked == 0});
}

// One entry per client, in the order its first stream was listed (record streams first); a
// stream without a client is an entry of its own.
std::vector<AudioProcess> processesOf(const Listing& listing)
{
    std::vector<AudioProcess> processes;
    std::map<uint32_t, std::size_t> byClient;
    for (const auto* streams : {&listing.inputs, &listing.outputs}) {
        for (const Listing::Stream& stream : *streams) {
            // The next free slot, unless the client is known. With a record stream of client 5 and
            // playback streams of 5 and 7, the first makes entry 0, the second finds 0 again and
            // the third makes entry 1.
            std::size_t at = processes.size();
            if (stream.client != PA_INVALID_INDEX) {
                const auto [known, added] = byClient.try_emplace(stream.client, at);
                at = known->second;
            }
            if (at == processes.size())
                processes.emplace_back();
            AudioProcess& process = processes[at];
            QStringList identities = stream.identities;
            if (const auto client = listing.clients.find(stream.client); client != listing.clients.end())
                identities += client->second;
            for (const QString& identity : identities) {
                if (!process.identities.contains(identity))
                    process.identities.append(identity);
            }
            // A corked stream still gets its process an entry, with the flag left as it was.
            if (stream.running)
                (stream.input ? process.runningInput : process.runningOutput) = true;
        }
    }
    return processes;
}

} // namespace

PulseAudioProcessList::PulseAudioProcessList()
    : PulseAudioProcessList(Options{})
{
}

PulseAudioProcessList::PulseAudioProcessList(Options options)
    : m_options(std::move(options))
{
}

// The context goes first, as it works through the loop's API.
PulseAudioProcessList::~PulseAudioProcessList()
{
    disconnect();
    if (m_loop)
        pa_mainloop_free(m_loop);
}

// No value means the server gave no full answer; an empty list means it answered and named no
// streams.
std::optional<std::vector<AudioProcess>> PulseAudioProcessList::audioProcesses()
{
    auto processes = list();
    // Said once when the server stops answering and once when it is back, not on every poll.
    if (!processes && !m_unreadable)
        qCWarning(meetingLog()) << "Sound server did not list its streams in time";
    else if (processes && m_unreadable)
        qCInfo(meetingLog()) << "Sound server lists its streams again";
    m_unreadable = !processes;
    return processes;
}

std::optional<std::vector<AudioProcess>> PulseAudioProcessList::list()
{
    const Deadline deadline = std::chrono::steady_clock::now() + m_options.answerTimeout;
    if (!ensureConnected(deadline))
        return std::nullopt;

    // Lives on the stack while the callbacks write into it, hence the cancelling below before it
    // goes.
    Listing listing;
    pa_operation* operations[] = {
        pa_context_get_client_info_list(m_context, clientInfo, &listing),
        pa_context_get_source_output_info_list(m_context, sourceOutputInfo, &listing),
        pa_context_get_sink_input_info_list(m_context, sinkInputInfo, &listing),
    };
    // A null operation was not sent and would leave `pending` above 0, so the wait is skipped.
    bool issued = true;
    for (pa_operation* operation : operations)
        issued = issued && operation;
    const bool answered = issued && runUntil([&] { return listing.pending == 0; }, deadline);
    // Nothing may call back into the listing once this returns.
    for (pa_operation* operation : operations) {
        if (!operation)
            continue;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!answered || listing.failed)
        return std::nullopt;
    return processesOf(listing);
}

bool PulseAudioProcessList::ensureConnected(Deadline deadline)
{
    // The loop outlives its connections; only the context is replaced after a failure.
    if (!m_loop && !(m_loop = pa_mainloop_new()))
        return false;
    // Hears of a connection the server closed since the last call.
    if (m_context)
        pa_mainloop_iterate(m_loop, 0, nullptr);
    if (m_context) {
        // A failed context cannot connect again, so a new one is made below.
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            disconnect();
    }
    if (!m_context) {
        pa_proplist* props = pa_proplist_new();
        const QByteArray appName = QCoreApplication::applicationName().isEmpty()
            ? QByteArrayLiteral("Kestrelink") : QCoreApplication::applicationName().toUtf8();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, appName.constData());
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.kestrelink.app");
        m_context = pa_context_new_with_proplist(pa_mainloop_get_api(m_loop), appName.constData(), props);
        pa_proplist_free(props);
        if (!m_context)
            return false;
        const QByteArray server = m_options.server.toUtf8();
        // Does not start a server when none runs, so polling has no such side effect.
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
            < 0) {
            disconnect();
            return false;
        }
    }
    // A connection still being made when the time is up goes on at the next call.
    return runUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }, deadline);
}

void PulseAudioProcessList::disconnect()
{
    if (!m_context)
        return;
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

// Drives the loop on the calling thread, so the callbacks run inside this call. `done` is tested
// before the deadline, so an answer already in counts even when time is up.
bool PulseAudioProcessList::runUntil(const std::function<bool()>& done, Deadline deadline)
{
    while (!done()) {
        // A lost connection brings no more answers, so there is nothing left to wait for.
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            return false;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return false;
        // Sleeps at most the time left: 0.5 s into a 2 s limit that is 1500000 microseconds. An
        // event that is not the awaited one just leads round the loop again.
        if (pa_mainloop_prepare(m_loop, int(remaining.count())) < 0 || pa_mainloop_poll(m_loop) < 0
            || pa_mainloop_dispatch(m_loop) < 0)
            return false;
    }
    return true;
}

} // namespace kestrelink::platform
