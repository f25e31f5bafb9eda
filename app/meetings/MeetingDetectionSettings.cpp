/*
 * Builds the settings rows for meeting detection and keeps them in step with the detection
 * service. The constructor creates the rows once, and `refresh` fills them from the service, first
 * at construction and then on its `changed` signal. A choice in the mode picker goes to the
 * service's `setMode`, whose signal comes back to `refresh`, so the page shows what the service
 * holds and not what was clicked.
 */
#include "app/meetings/MeetingDetectionSettings.h"

#include "app/meetings/MeetingDetectionService.h"
#include "app/ui/SystemColors.h"
#include "core/common/PlatformTexts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

QLabel* secondaryCaption(const QString& text)
{
    QLabel* label = SettingsStyle::caption(text);
    SettingsStyle::setTextColor(label, SettingsStyle::secondaryText());
    return label;
}

} // namespace

MeetingDetectionSettings::MeetingDetectionSettings(MeetingDetectionService& detector, QWidget* parent)
    : SettingsSection(QStringLiteral("Meeting recording"), parent)
    , m_detector(detector)
{
    auto* pickerLabel = new QLabel(QStringLiteral("When a meeting is detected"));
    m_mode = new QComboBox;
    m_mode->setAccessibleName(pickerLabel->text());
    // The raw value is stored with each item, so picking and showing a mode both go by value and
    // do not depend on the order of the items.
    for (const MeetingRecordingMode mode : allCases<MeetingRecordingMode>())
        m_mode->addItem(displayName(mode), rawValue(mode));
    addLabeledRow(pickerLabel, m_mode);
    // `activated` comes only from the user, so `setCurrentIndex` in `refresh` does not loop back
    // into `setMode`. It also comes when the current item is picked again, which withdraws an open
    // offer.
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        if (const auto mode = fromRawValue<MeetingRecordingMode>(m_mode->itemData(index).toString()))
            m_detector.setMode(*mode);
    });

    m_description = SettingsStyle::callout(QString());
    addRow(m_description);
    m_automaticNote = secondaryCaption(PlatformTexts::meetingAutomaticRecordingNote());
    addRow(m_automaticNote);
    m_requirement = secondaryCaption(PlatformTexts::meetingDetectionRequirement());
    addRow(m_requirement);

    m_notificationsRow = SettingsStyle::row();
    // Relies on `SettingsStyle::row` giving its widget a horizontal layout; this cast must change
    // with it.
    auto* notifications = static_cast<QHBoxLayout*>(m_notificationsRow->layout());
    auto* notificationsLabel = new QLabel(QStringLiteral("Notifications"), m_notificationsRow);
    notifications->addWidget(notificationsLabel);
    m_notificationStatus = new QLabel(m_notificationsRow);
    m_notificationStatus->setWordWrap(true);
    SettingsStyle::setTextColor(m_notificationStatus, SettingsStyle::secondaryText());
    notificationsLabel->setBuddy(m_notificationStatus);
    notifications->addWidget(m_notificationStatus, 1);
    m_enableNotifications = new QPushButton(QStringLiteral("Enable system notifications"), m_notificationsRow);
    notifications->addWidget(m_enableNotifications, 0, Qt::AlignVCenter);
    addRow(m_notificationsRow);
    connect(m_enableNotifications, &QPushButton::clicked, &m_detector,
            &MeetingDetectionService::requestNotificationAuthorization);

    m_diagnostic = SettingsStyle::caption(QString());
    SettingsStyle::setTextColor(m_diagnostic, systemColor(SystemColor::orange));
    addRow(m_diagnostic);

    connect(&m_detector, &MeetingDetectionService::changed, this, &MeetingDetectionSettings::refresh);
    refresh();
}

void MeetingDetectionSettings::showEvent(QShowEvent* event)
{
    SettingsSection::showEvent(event);
    // Asked again on each showing, as the answer may have changed since. A new status arrives
    // later, through `changed`.
    m_detector.refreshNotificationStatus();
}

void MeetingDetectionSettings::refresh()
{
    const MeetingRecordingMode mode = m_detector.mode();
    m_mode->setCurrentIndex(m_mode->findData(rawValue(mode)));
    m_description->setText(kestrelink::modeDescription(mode));
    m_automaticNote->setVisible(mode == MeetingRecordingMode::automatic);
    // Only ask mode makes offers, so the row is hidden in the others.
    m_notificationsRow->setVisible(mode == MeetingRecordingMode::ask);
    m_notificationStatus->setText(m_detector.notificationStatus());
    const auto& diagnostic = m_detector.diagnostic();
    // Without a diagnostic the text is emptied and the row hidden.
    m_diagnostic->setText(diagnostic.value_or(QString()));
    m_diagnostic->setVisible(diagnostic.has_value());
}

} // namespace kestrelink
