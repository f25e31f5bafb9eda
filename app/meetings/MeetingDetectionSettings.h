#pragma once

#include "app/ui/SettingsForm.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kestrelink {

class MeetingDetectionService;

// The "Meeting recording" section of the General settings page: what happens when a meeting
// is detected, what detection needs, whether notifications can carry the offers, and why
// detection is not working when it cannot read the sound server. It holds no state of its
// own; the service's changes redraw it.
class MeetingDetectionSettings final : public SettingsSection {
    Q_OBJECT
public:
    explicit MeetingDetectionSettings(MeetingDetectionService& detector, QWidget* parent = nullptr);

    QComboBox* modePicker() const { return m_mode; }
    QLabel* modeDescription() const { return m_description; }
    QLabel* automaticNote() const { return m_automaticNote; }
    QLabel* requirement() const { return m_requirement; }
    QWidget* notificationsRow() const { return m_notificationsRow; }
    QLabel* notificationStatus() const { return m_notificationStatus; }
    QPushButton* enableNotificationsButton() const { return m_enableNotifications; }
    QLabel* diagnostic() const { return m_diagnostic; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    MeetingDetectionService& m_detector;
    QComboBox* m_mode;
    QLabel* m_description;
    QLabel* m_automaticNote;
    QLabel* m_requirement;
    QWidget* m_notificationsRow;
    QLabel* m_notificationStatus;
    QPushButton* m_enableNotifications;
    QLabel* m_diagnostic;
};

} // namespace kestrelink
