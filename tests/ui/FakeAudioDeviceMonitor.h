#pragma once

#include "platform/audio/AudioDeviceMonitor.h"

namespace kestrelink::test {

// A sound server whose answers the test sets; `set` reports a change as the real one does.
class FakeAudioDeviceMonitor : public platform::AudioDeviceMonitor {
public:
    QString inputName;
    DeviceAccess microphone = DeviceAccess::allowed;
    DeviceAccess systemAudio = DeviceAccess::allowed;

    QString defaultInputName() const override { return inputName; }
    DeviceAccess microphoneAccess() const override { return microphone; }
    DeviceAccess systemAudioAccess() const override { return systemAudio; }

    void setInputName(const QString& name)
    {
        inputName = name;
        Q_EMIT changed();
    }
};

} // namespace kestrelink::test
