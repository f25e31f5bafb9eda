#pragma once

#include "core/meetings/MeetingProbeSources.h"

#include <QString>

#include <chrono>
#include <functional>

struct pa_mainloop;
struct pa_context;

namespace kestrelink::platform {

// The programs that record or play, from a PulseAudio (or PipeWire-Pulse) server: its clients
// with their record streams (source outputs) and playback streams (sink inputs). A stream that
// is corked is paused and does not count as running.
//
// The connection is kept between calls on a main loop of its own that only runs inside a call,
// so nothing wakes up between polls. Each call waits at most `answerTimeout`, connecting
// again first when the server went away.
class PulseAudioProcessList final : public AudioProcessSource {
public:
    struct Options {
        // The server to ask; empty: the session's own.
        QString server;
        std::chrono::milliseconds answerTimeout{200};
    };

    PulseAudioProcessList();
    explicit PulseAudioProcessList(Options options);
    ~PulseAudioProcessList() override;
    PulseAudioProcessList(const PulseAudioProcessList&) = delete;
    PulseAudioProcessList& operator=(const PulseAudioProcessList&) = delete;

    std::optional<std::vector<AudioProcess>> audioProcesses() override;

private:
    using Deadline = std::chrono::steady_clock::time_point;
    std::optional<std::vector<AudioProcess>> list();
    bool ensureConnected(Deadline deadline);
    void disconnect();
    // Runs the loop until `done` holds; false when the deadline passed or the connection failed.
    bool runUntil(const std::function<bool()>& done, Deadline deadline);

    Options m_options;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_unreadable = false;
};

} // namespace kestrelink::platform
