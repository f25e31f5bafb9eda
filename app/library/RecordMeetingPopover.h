#pragma once

#include <QWidget>

class QLabel;

namespace kestrelink {

namespace platform {
class AudioDeviceMonitor;
}

class LibraryViewState;
class MeetingActionButton;
class OptionCard;

// The record-a-meeting setup that opens below "Record a meeting": the audio source, the
// microphone that will be used and whether recording is already allowed, a way to the setup
// checks, and the start. It keeps no state of its own: the source choice lives in the view
// state, so it is still chosen the next time the popover opens. Nothing here asks for a
// permission; the lines only say what the sound server reports.
class RecordMeetingPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 340;

    // `devices` may be missing (no sound server layer): the lines then say the checks happen
    // at the start. Without `canTest` there is no way to the setup checks.
    RecordMeetingPopover(LibraryViewState& state, platform::AudioDeviceMonitor* devices, bool canTest,
                         QWidget* parent = nullptr);

    // Shows the popover below `anchor`, centred on it and kept on its screen.
    void showBelow(QWidget* anchor);
    void setCanStart(bool canStart);

    OptionCard* meetingAudioOption() const { return m_meetingAudio; }
    OptionCard* microphoneOnlyOption() const { return m_microphoneOnly; }
    QLabel* descriptionLabel() const { return m_description; }
    QLabel* microphoneLabel() const { return m_microphone; }
    QLabel* microphoneAccessLabel() const { return m_microphoneAccess; }
    QWidget* systemCaptureLine() const { return m_systemCaptureLine; }
    QLabel* systemCaptureLabel() const { return m_systemCapture; }
    QLabel* permissionNote() const { return m_permissionNote; }
    QLabel* recordingNote() const { return m_recordingNote; }
    MeetingActionButton* testButton() const { return m_test; }
    MeetingActionButton* startButton() const { return m_start; }
    QWidget* closeButton() const { return m_close; }

Q_SIGNALS:
    void testRequested();
    // The user chose to start; the popover has already closed.
    void startRequested(bool systemAudio);

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void dismiss();

    LibraryViewState& m_state;
    platform::AudioDeviceMonitor* m_devices;
    QWidget* m_close = nullptr;
    OptionCard* m_meetingAudio = nullptr;
    OptionCard* m_microphoneOnly = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_microphone = nullptr;
    QLabel* m_microphoneAccessIcon = nullptr;
    QLabel* m_microphoneAccess = nullptr;
    QWidget* m_systemCaptureLine = nullptr;
    QLabel* m_systemCaptureIcon = nullptr;
    QLabel* m_systemCapture = nullptr;
    QLabel* m_permissionNote = nullptr;
    QLabel* m_recordingNote = nullptr;
    MeetingActionButton* m_test = nullptr;
    MeetingActionButton* m_start = nullptr;
};

} // namespace kestrelink
