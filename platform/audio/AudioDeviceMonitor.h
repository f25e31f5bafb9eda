#pragma once

#include <QObject>
#include <QString>

namespace kestrelink::platform {

// What the sound server says about the default devices: the name of the default microphone
// and whether a recording of the microphone or of system audio could start. Reads answer at
// once from what the monitor last heard; `changed` fires on the main thread whenever any of
// them changes (a device plugged in, another default chosen, the server gone or back).
class AudioDeviceMonitor : public QObject {
    Q_OBJECT

public:
    enum class DeviceAccess {
        // No sound server answered, so nothing can be said yet.
        undetermined,
        allowed,
        denied,
    };

    using QObject::QObject;
    ~AudioDeviceMonitor() override = default;

    // The default microphone's description, as the desktop's sound settings show it; empty
    // when there is no server, no default source, or the default source is not a real input.
    virtual QString defaultInputName() const = 0;
    // Allowed when the default source is a real input (not the monitor of an output), denied
    // when it is not or there is none.
    virtual DeviceAccess microphoneAccess() const = 0;
    // Allowed when the default output has a monitor that system audio can be recorded from.
    virtual DeviceAccess systemAudioAccess() const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace kestrelink::platform
