/*
 * Holds a snapshot of permission states and page flags, and turns it into the rows and texts a
 * page shows. refresh() fills the snapshot through the callbacks in Dependencies; the getters and
 * rows() then read the stored values without asking the system again. Accessibility is the
 * exception, since its answer arrives later through a future and causes its own changed() signal.
 */
#include "core/setup/ReadinessModel.h"

#include "core/catalog/DictationModelCatalog.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "core/setup/OnboardingModel.h"

#include <QRegularExpression>

namespace kestrelink {

ReadinessModel::ReadinessModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    refresh();
}

// A missing callback leaves the previous value in place, so the defaults from the header hold
// until one is supplied. Accessibility differs: without its callback it is set to a known false
// rather than staying unanswered.
void ReadinessModel::refresh()
{
    if (m_deps.screenAccess)
        m_screenAccess = m_deps.screenAccess();
    if (m_deps.speechStatus)
        m_speechAccess = m_deps.speechStatus();
    if (m_deps.microphoneStatus)
        m_microphone = m_deps.microphoneStatus();
    // changed() fires here when the answer arrives, separately from the one at the end of
    // refresh(). Until the first answer, accessibility() reads as false and accessibilityKnown()
    // tells the two cases apart.
    if (m_deps.checkAccessibility)
        m_accessibility.ask(this, m_deps.checkAccessibility(), [this] { Q_EMIT changed(); });
    else
        m_accessibility.set(false);
    if (m_deps.inputName)
        m_inputName = m_deps.inputName();
    Q_EMIT changed();
}

bool ReadinessModel::showsSpeechRow() const
{
    const SettingsManager& settings = m_deps.settings;
    return settings.selectedDictationModel() == DictationModelCatalog::defaultModelID()
        || settings.recordingTheme() == RecordingTheme::live;
}

QList<SetupPermission> ReadinessModel::rows() const
{
    const QString open = QStringLiteral("Open Settings");
    QList<SetupPermission> rows{
        {SetupPermissionKind::microphone, QStringLiteral("Microphone"), QStringLiteral("Needed for dictation and recording."),
         QStringLiteral("mic"), SetupColor::orange, m_microphone == PermissionStatus::authorized, open},
        {SetupPermissionKind::accessibility, QStringLiteral("Accessibility"),
         QStringLiteral("Needed to capture and insert text in other apps."), QStringLiteral("accessibility"),
         SetupColor::cyan, accessibility(), open},
        {SetupPermissionKind::screenAndSystemAudio, QStringLiteral("Screen & system audio"),
         PlatformTexts::readinessScreenAudioDetail(), QStringLiteral("rectangle.dashed"), SetupColor::purple,
         m_screenAccess, open},
    };
    // Added last, so the three fixed rows keep their positions whether or not this one is shown.
    if (showsSpeechRow()) {
        rows.append({SetupPermissionKind::speechRecognition, QStringLiteral("Speech Recognition"),
                     PlatformTexts::readinessSpeechDetail(), QStringLiteral("waveform"), SetupColor::mint,
                     m_speechAccess == PermissionStatus::authorized, open});
    }
    return rows;
}

bool ReadinessModel::requestMicrophone()
{
    if (m_microphone != PermissionStatus::notDetermined)
        return true;
    // This still returns false when the refresh finds a definite status; only the next call sees
    // it and returns true.
    refresh();
    return false;
}

void ReadinessModel::setShowingSetup(bool showing)
{
    // Unlike refresh(), which signals each time, the two setters signal only on a real change.
    if (showing == m_showingSetup)
        return;
    m_showingSetup = showing;
    Q_EMIT changed();
}

void ReadinessModel::setTroubleshooting(bool open)
{
    if (open == m_troubleshooting)
        return;
    m_troubleshooting = open;
    Q_EMIT changed();
}

std::optional<QString> ReadinessModel::lastPracticeText(const QLocale& locale) const
{
    const std::optional<QDateTime> date = m_deps.defaults.date(OnboardingModel::lastSuccessfulPracticeKey());
    if (!date)
        return std::nullopt;
    // Converted first because the formatter prints the date and time in whatever zone the moment
    // carries.
    return QStringLiteral("Last successful practice: ") + abbreviatedDateTime(date->toLocalTime(), locale);
}

QString ReadinessModel::abbreviatedDateTime(const QDateTime& moment, const QLocale& locale)
{
    // The locale's long date with the month abbreviated and no weekday: "Dec 14, 2026".
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // For example, "dddd, MMMM d, yyyy" loses "dddd, " here and becomes "MMM d, yyyy" after the
    // next step. A lone "d" survives because the pattern needs four in a row.
    dateFormat.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    dateFormat.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    const QString date = locale.toString(moment.date(), dateFormat.trimmed());
    const QString time = locale.toString(moment.time(), QLocale::ShortFormat);
    const QString joint = locale.language() == QLocale::English ? QStringLiteral(" at ") : QStringLiteral(" ");
    return date + joint + time;
}

} // namespace kestrelink
