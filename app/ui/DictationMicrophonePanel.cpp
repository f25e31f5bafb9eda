/*
 * Stacks a microphone check above an orange error row and keeps both current through two signals:
 * a device change renames the input in the check, and a session change reruns refresh(), which
 * shows or hides the row. The panel owns the session, while the check is a child widget working on
 * that session by reference, so the order in which they are destroyed matters.
 */
#include "app/ui/DictationMicrophonePanel.h"

#include "app/capture/SetupAudioSession.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "platform/audio/AudioDeviceMonitor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrelink {

DictationMicrophonePanel::DictationMicrophonePanel(AIServiceManager& ai, SettingsManager& settings,
                                                   platform::AudioDeviceMonitor& devices,
                                                   std::shared_ptr<platform::MotionPreference> motion,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_audio(std::make_unique<SetupAudioSession>(ai, settings))
    , m_devices(devices)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_check = new MicrophoneCheckContent(*m_audio, defaultInputName(devices), std::move(motion), this);
    column->addWidget(m_check);

    const QColor orange(255, 159, 10);
    m_errorRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_errorRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(m_errorRow);
    icon->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark.circle"), 14, orange,
                                       devicePixelRatioF()));
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(panelFont(12));
    QPalette errorPalette = m_errorText->palette();
    errorPalette.setColor(QPalette::WindowText, orange);
    m_errorText->setPalette(errorPalette);
    // Aligned to the top, the icon stays beside the first line when a long error wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);

    // Another input chosen in the sound settings shows as soon as the server reports it.
    connect(&devices, &platform::AudioDeviceMonitor::changed, this,
            [this] { m_check->setInputName(defaultInputName(m_devices)); });
    connect(m_audio.get(), &SetupAudioSession::changed, this, &DictationMicrophonePanel::refresh);
    // No change has been signalled yet, so this first call settles whether the row shows at all.
    refresh();
}

// Members are destroyed before QWidget deletes its children, so without the explicit delete the
// check would outlive the session it refers to.
DictationMicrophonePanel::~DictationMicrophonePanel()
{
    // The check shows the session: it goes first.
    delete m_check;
}

void DictationMicrophonePanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_audio->cancel();
}

void DictationMicrophonePanel::refresh()
{
    // Visibility follows the optional and not the text: an error holding an empty string would
    // still show the row.
    const std::optional<QString> error = m_audio->error();
    m_errorText->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
}

} // namespace kestrelink
