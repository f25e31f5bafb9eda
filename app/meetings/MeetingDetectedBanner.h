#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace kestrelink {

class MeetingDetectionService;
class RoundedBox;

// The floating offer to record a detected meeting when the desktop's notifications cannot
// carry it: "Meeting detected", which application uses the microphone, and the buttons
// "Not now" and "Start recording". A dark panel of 360 × 150 that stays above other windows
// and never takes the keyboard focus from the meeting.
class MeetingDetectedBanner final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize{360, 150};

    explicit MeetingDetectedBanner(MeetingDetectionService& detector, QWidget* parent = nullptr);

    QString message() const;
    QAbstractButton* dismissButton() const { return m_dismiss; }
    QAbstractButton* startButton() const { return m_start; }

    // "Zoom is using your microphone.", naming "Meeting app" without a detected meeting.
    static QString messageFor(const QString& appName);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void applyShape();

    MeetingDetectionService& m_detector;
    bool m_compositing;
    RoundedBox* m_box;
    QLabel* m_message;
    QAbstractButton* m_dismiss;
    QAbstractButton* m_start;
};

} // namespace kestrelink
