#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace kestrelink {

class AIServiceManager;
class MicrophoneCheckContent;
class SettingsManager;
class SetupAudioSession;

namespace platform {
class AudioDeviceMonitor;
class MotionPreference;
}

// The microphone check of the dictation settings: a check with a test session of its own,
// and the session's error below it. The microphone's name follows the sound server; leaving
// the screen cancels the test.
class DictationMicrophonePanel : public QWidget {
    Q_OBJECT

public:
    DictationMicrophonePanel(AIServiceManager& ai, SettingsManager& settings,
                             platform::AudioDeviceMonitor& devices,
                             std::shared_ptr<platform::MotionPreference> motion = nullptr,
                             QWidget* parent = nullptr);
    ~DictationMicrophonePanel() override;

    SetupAudioSession& audio() { return *m_audio; }
    MicrophoneCheckContent& check() { return *m_check; }
    QWidget& errorRow() { return *m_errorRow; }
    QLabel& errorText() { return *m_errorText; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    std::unique_ptr<SetupAudioSession> m_audio;
    platform::AudioDeviceMonitor& m_devices;
    MicrophoneCheckContent* m_check;
    QWidget* m_errorRow;
    QLabel* m_errorText;
};

} // namespace kestrelink
