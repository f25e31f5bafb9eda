/*
 * Lays the microphone check out as one column and keeps it in step with a test session that it
 * refers to but does not own, so the session has to outlive the widget's use of it. The test
 * button only asks the session to start or cancel; the session's changed signal then leads to
 * refresh, which reads its state back into the waveform, the button and the "Audio detected" row.
 * The settings buttons go through the replaceable openSettings function, whose error text appears
 * under the microphone's name.
 */
#include "app/ui/MicrophoneCheckContent.h"

#include "app/capture/SetupAudioSession.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SetupWaveform.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemSettingsLink.h"
#include "core/common/PlatformTexts.h"
#include "platform/audio/AudioDeviceMonitor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int kCalloutSize = 12;
constexpr int kCaptionSize = 11;

// Mint, a deeper shade on a light page so that it stays readable.
QColor mint(const QPalette& palette)
{
    // A window colour of (30, 30, 30) has a lightness near 0.12 and gets the bright mint; a white
    // page gets the dark one.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(102, 212, 207) : QColor(0, 150, 140);
}
QColor orangeAt(double opacity)
{
    QColor orange(255, 159, 10);
    // Opacity runs from 0 to 1; the 0.08 of the troubleshooting box is an alpha of about 20 out of
    // 255.
    orange.setAlphaF(float(opacity));
    return orange;
}

// A symbol and a text side by side, as one label row.
QWidget* symbolLabel(const QString& symbol, const QColor& color, QLabel*& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The icon has to be created before the text: the constructor gets the text through the
    // reference parameter but finds the icon as the row's first QLabel child.
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcon::pixmap(symbol, 14, color, row->devicePixelRatioF()));
    text = new QLabel(row);
    text->setFont(panelFont(kCalloutSize));
    layout->addWidget(icon);
    layout->addWidget(text);
    return row;
}

} // namespace

QString defaultInputName(const platform::AudioDeviceMonitor& monitor)
{
    const QString name = monitor.defaultInputName();
    // An empty name would leave the row with a bare symbol, so a general wording stands in.
    return name.isEmpty() ? QStringLiteral("System default microphone") : name;
}

MicrophoneCheckContent::MicrophoneCheckContent(SetupAudioSession& audio, const QString& inputName,
                                               std::shared_ptr<platform::MotionPreference> motion,
                                               QWidget* parent)
    : QWidget(parent)
    , openSettings([](platform::DesktopSettingsPage page) { return openSystemSettingsURL(page); })
    , m_audio(audio)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* nameRow = new QHBoxLayout;
    // This call also sets m_inputLabel, which is unset before it.
    QWidget* name = symbolLabel(QStringLiteral("mic"), palette().color(QPalette::WindowText), m_inputLabel, this);
    m_inputIcon = name->findChild<QLabel*>();
    m_inputLabel->setText(inputName);
    m_change = new QPushButton(QStringLiteral("Change ↗"), this);
    m_change->setFlat(true);
    m_change->setToolTip(QStringLiteral("Choose an input in Sound settings, then return and restart the test"));
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    nameRow->addWidget(m_change);
    column->addLayout(nameRow);

    m_settingsHint = new QLabel(this);
    m_settingsHint->setWordWrap(true);
    m_settingsHint->setFont(panelFont(kCaptionSize));
    m_settingsHint->setForegroundRole(QPalette::PlaceholderText);
    // Takes no room in the column until open() has an error to show.
    m_settingsHint->hide();
    column->addWidget(m_settingsHint);

    // The waveform starts from the session's present state, since a test may already be running.
    // motion is moved away here and is empty afterwards.
    m_waveform = new SetupWaveform(audio.level(), audio.recording(), std::move(motion), this);
    column->addWidget(m_waveform);

    auto* testRow = new QHBoxLayout;
    m_testButton = new QPushButton(this);
    m_audioDetected = symbolLabel(QStringLiteral("checkmark.circle.fill"), mint(palette()), m_detectedText, this);
    m_detectedIcon = m_audioDetected->findChild<QLabel*>();
    m_detectedText->setText(QStringLiteral("Audio detected"));
    testRow->addWidget(m_testButton);
    testRow->addStretch(1);
    testRow->addWidget(m_audioDetected);
    column->addLayout(testRow);

    m_nothingMoves = new QPushButton(QStringLiteral("Nothing moves"), this);
    m_nothingMoves->setFlat(true);
    column->addWidget(m_nothingMoves, 0, Qt::AlignLeft);

    m_troubleshootingBox = new RoundedBox(orangeAt(0.08), 14, this);
    auto* box = new QVBoxLayout(m_troubleshootingBox);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(10);
    auto* advice = new QLabel(PlatformTexts::microphoneCheckTroubleshooting(), m_troubleshootingBox);
    advice->setWordWrap(true);
    advice->setFont(panelFont(kCalloutSize));
    m_microphoneSettings = new QPushButton(QStringLiteral("Open Microphone settings"), m_troubleshootingBox);
    m_microphoneSettings->setFont(panelFont(kCalloutSize));
    box->addWidget(advice);
    box->addWidget(m_microphoneSettings, 0, Qt::AlignLeft);
    // Hidden to match the initial false of m_troubleshooting; setTroubleshooting returns early on
    // an equal value and would not correct a mismatch.
    m_troubleshootingBox->hide();
    column->addWidget(m_troubleshootingBox);

    auto* note = new QLabel(PlatformTexts::microphoneCheckPrivacyNote(), this);
    note->setWordWrap(true);
    note->setFont(panelFont(kCaptionSize));
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    column->addStretch(1);

    connect(m_change, &QPushButton::clicked, this, [this] { open(platform::DesktopSettingsPage::soundInput); });
    connect(m_microphoneSettings, &QPushButton::clicked, this,
            [this] { open(platform::DesktopSettingsPage::microphone); });
    // Goes through the public setter, so a click emits troubleshootingChanged just as a call from
    // the page does.
    connect(m_nothingMoves, &QPushButton::clicked, this, [this] { setTroubleshooting(!m_troubleshooting); });
    connect(m_testButton, &QPushButton::clicked, this, [this] {
        // Stopping discards the take: the check only shows that the microphone is heard.
        if (m_audio.recording())
            m_audio.cancel();
        else
            m_audio.startMicrophoneTest();
    });
    connect(&audio, &SetupAudioSession::changed, this, &MicrophoneCheckContent::refresh);
    // Needed once by hand, as no signal has come yet: it gives the test button its first text and
    // hides the "Audio detected" row unless the session has already heard something.
    refresh();
    // symbolLabel coloured only the icons; this also gives the "Audio detected" text its mint.
    paintSymbols();
}

void MicrophoneCheckContent::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still building the parts.
    // m_detectedIcon is the last of the pointers paintSymbols uses to be set, so once it is there
    // the others are too.
    if (event->type() == QEvent::PaletteChange && m_detectedIcon)
        paintSymbols();
}

void MicrophoneCheckContent::paintSymbols()
{
    // The symbols take the colours of the page they land on.
    const qreal ratio = devicePixelRatioF();
    m_inputIcon->setPixmap(SymbolIcon::pixmap(QStringLiteral("mic"), 14, palette().color(QPalette::WindowText), ratio));
    const QColor detected = mint(palette());
    m_detectedIcon->setPixmap(SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"), 14, detected, ratio));
    // Changes one role in a copy of the label's palette. The change goes to the label, not to this
    // widget, so it does not lead back into changeEvent.
    QPalette text = m_detectedText->palette();
    text.setColor(QPalette::WindowText, detected);
    m_detectedText->setPalette(text);
}

QWidget& MicrophoneCheckContent::troubleshootingBox()
{
    return *m_troubleshootingBox;
}

void MicrophoneCheckContent::setInputName(const QString& inputName)
{
    m_inputLabel->setText(inputName);
}

void MicrophoneCheckContent::setTroubleshooting(bool open)
{
    // The signal reports real changes only, so a page that passes the signalled value back in does
    // not start a loop.
    if (open == m_troubleshooting)
        return;
    // Stored before the signal, so that a listener calling troubleshooting() reads the new value.
    m_troubleshooting = open;
    m_troubleshootingBox->setVisible(open);
    Q_EMIT troubleshootingChanged(open);
}

void MicrophoneCheckContent::open(platform::DesktopSettingsPage page)
{
    // With no opener set, the empty expected counts as success and no hint appears.
    const auto opened = openSettings ? openSettings(page) : std::expected<void, QString>{};
    // A success clears the text of an earlier failure; error() is read only when there is one.
    m_settingsHint->setText(opened ? QString() : opened.error());
    m_settingsHint->setVisible(!opened);
}

void MicrophoneCheckContent::refresh()
{
    m_waveform->setActive(m_audio.recording());
    m_waveform->setLevel(m_audio.level());
    // Recording is tested before busy, so a session reporting both shows "Stop test".
    if (m_audio.recording())
        m_testButton->setText(QStringLiteral("Stop test"));
    else if (m_audio.busy())
        m_testButton->setText(QStringLiteral("Starting…"));
    else
        m_testButton->setText(QStringLiteral("Start microphone test"));
    // While the session is busy the button takes no clicks, so a second press cannot ask for
    // another start.
    m_testButton->setEnabled(!m_audio.busy());
    m_audioDetected->setVisible(m_audio.heardAudio());
}

} // namespace kestrelink
