#pragma once

#include "platform/desktop/DesktopSettingsLauncher.h"

#include <QString>
#include <QWidget>

#include <expected>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace kestrelink {

class RoundedBox;
class SetupAudioSession;
class SetupWaveform;

namespace platform {
class AudioDeviceMonitor;
class MotionPreference;
}

// The name of the default microphone as the microphone check shows it, or "System default
// microphone" when the sound server names none.
QString defaultInputName(const platform::AudioDeviceMonitor& monitor);

// The microphone check: names the microphone in use, starts and stops a test recording on the
// page's test session, draws its level, says when audio was heard and offers troubleshooting
// with links into the desktop's sound settings. Nothing of the test is saved. The page owns
// the session and whether the troubleshooting box is open.
class MicrophoneCheckContent : public QWidget {
    Q_OBJECT

public:
    using SettingsOpener = std::function<std::expected<void, QString>(platform::DesktopSettingsPage)>;

    MicrophoneCheckContent(SetupAudioSession& audio, const QString& inputName,
                           std::shared_ptr<platform::MotionPreference> motion = nullptr,
                           QWidget* parent = nullptr);

    void setInputName(const QString& inputName);
    bool troubleshooting() const { return m_troubleshooting; }
    void setTroubleshooting(bool open);

    // Opens a desktop settings page; where it cannot, the check shows the returned text.
    SettingsOpener openSettings;

    // The parts a page or a test looks at.
    QLabel& inputLabel() { return *m_inputLabel; }
    QPushButton& changeButton() { return *m_change; }
    SetupWaveform& waveform() { return *m_waveform; }
    QPushButton& testButton() { return *m_testButton; }
    QWidget& audioDetected() { return *m_audioDetected; }
    QPushButton& nothingMovesButton() { return *m_nothingMoves; }
    QWidget& troubleshootingBox();
    QPushButton& microphoneSettingsButton() { return *m_microphoneSettings; }
    // The text shown where a settings link could not be opened.
    QLabel& settingsHint() { return *m_settingsHint; }

Q_SIGNALS:
    void troubleshootingChanged(bool open);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void paintSymbols();
    void open(platform::DesktopSettingsPage page);

    SetupAudioSession& m_audio;
    bool m_troubleshooting = false;
    QLabel* m_inputIcon = nullptr;
    QLabel* m_inputLabel;
    QPushButton* m_change;
    QLabel* m_settingsHint;
    SetupWaveform* m_waveform;
    QPushButton* m_testButton;
    QWidget* m_audioDetected;
    QLabel* m_detectedIcon = nullptr;
    QLabel* m_detectedText = nullptr;
    QPushButton* m_nothingMoves;
    RoundedBox* m_troubleshootingBox;
    QPushButton* m_microphoneSettings;
};

} // namespace kestrelink
