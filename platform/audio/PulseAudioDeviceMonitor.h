#pragma once

#include "platform/audio/AudioDeviceMonitor.h"

#include <chrono>
#include <memory>

namespace kestrelink::platform {

// The device monitor of a PulseAudio (or PipeWire-Pulse) server. A connection on a threaded
// main loop of its own subscribes to the server's changes of sources, sinks and defaults and
// reads them again on each, so the answers are ready before anyone asks. When the server goes
// away everything is undetermined until it answers again; the monitor keeps trying.
class PulseAudioDeviceMonitor final : public AudioDeviceMonitor {
    Q_OBJECT

public:
    struct Options {
        // The server to ask; empty: the session's own.
        QString server;
        // How long construction waits for the server's first answer, so that the first
        // reads already tell the truth; a missing server fails at once. Zero: construction
        // never waits, the reads stay undetermined until the answer arrives with `changed`.
        std::chrono::milliseconds firstAnswerTimeout{2000};
        // Pause between attempts to reach a server that is gone.
        std::chrono::milliseconds reconnectInterval{3000};
    };

    explicit PulseAudioDeviceMonitor(QObject* parent = nullptr);
    explicit PulseAudioDeviceMonitor(Options options, QObject* parent = nullptr);
    ~PulseAudioDeviceMonitor() override;

    QString defaultInputName() const override { return m_state.inputName; }
    DeviceAccess microphoneAccess() const override { return m_state.microphone; }
    DeviceAccess systemAudioAccess() const override { return m_state.systemAudio; }

    // What the monitor knows at one moment.
    struct State {
        QString inputName;
        DeviceAccess microphone = DeviceAccess::undetermined;
        DeviceAccess systemAudio = DeviceAccess::undetermined;
        friend bool operator==(const State&, const State&) = default;
    };

private:
    class Connection;
    void apply(const State& state);

    std::unique_ptr<Connection> m_connection;
    State m_state;
};

} // namespace kestrelink::platform
