/*
 * Builds a popup once in its constructor and afterwards only rewrites its texts, icons and
 * visibility in refresh(). That method reads the chosen audio source from the view state and the
 * access levels from the device monitor, so the cards and the lines below them follow the same
 * value. A click on a source card writes to the state first and then refreshes. Hiding the popup,
 * whatever caused it, runs hideEvent(), which tells the state that the record setup is closed.
 */
#include "app/library/RecordMeetingPopover.h"

#include "app/library/LibraryControls.h"
#include "app/ui/AccessiblePopups.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolButton.h"
#include "app/ui/SymbolIcon.h"
#include "core/common/PlatformTexts.h"
#include "core/library/LibraryViewState.h"
#include "platform/audio/AudioDeviceMonitor.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

using Access = platform::AudioDeviceMonitor::DeviceAccess;

// Text sizes of the platform's text styles the popover uses.
constexpr int calloutSize = 12;
constexpr int captionSize = 10;

// Hands the two labels back through `icon` and `text`. Both are children of the returned widget,
// so hiding that widget hides the whole line. The info symbol is only a start value that
// showSymbol() replaces, and the top alignment keeps the icon beside the first row when the text
// wraps.
QWidget* makeLine(QLabel*& icon, QLabel*& text, int size, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    icon = makeSymbol(QStringLiteral("info.circle"), size, DarkAppearance::secondaryText(), line);
    row->addWidget(icon, 0, Qt::AlignTop);
    text = makeLabel(QString(), size, QFont::Normal, DarkAppearance::secondaryText(), line);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return line;
}

// Draws the symbol for the label's current pixel ratio on each call. The symbol's name becomes the
// accessible name, so a checkmark and an info icon also differ for a screen reader.
void showSymbol(QLabel* icon, const QString& symbol, int size)
{
    icon->setPixmap(SymbolIcon::pixmap(symbol, size, DarkAppearance::secondaryText(), icon->devicePixelRatioF()));
    icon->setAccessibleName(symbol);
}

} // namespace

// `state` and a non-null `devices` are kept without ownership and read again at each refresh, so
// both must outlive the popover's use.
RecordMeetingPopover::RecordMeetingPopover(LibraryViewState& state, platform::AudioDeviceMonitor* devices,
                                           bool canTest, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_state(state)
    , m_devices(devices)
{
    DarkAppearance::apply(this);
    setFixedWidth(popoverWidth);
    setAccessibleRole(*this, QAccessible::Dialog);
    setAccessibleName(QStringLiteral("Record a meeting"));
    listPopupsInAccessibilityTree();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("Record a meeting"), 17, QFont::DemiBold, Qt::white, this));
    header->addStretch();
    auto* close = new SymbolButton(QStringLiteral("xmark"), 11, DarkAppearance::secondaryText(), this);
    close->setFixedSize(24, 24);
    close->setAccessibleName(QStringLiteral("Close recording setup"));
    FullAreaButtonStyle::apply(close);
    m_close = close;
    header->addWidget(close);
    column->addLayout(header);
    connect(close, &QAbstractButton::clicked, this, [this] { dismiss(); });

    auto* options = new QHBoxLayout;
    options->setSpacing(8);
    m_meetingAudio = new OptionCard(QStringLiteral("laptopcomputer.and.arrow.down"), QStringLiteral("Meeting audio"), this);
    m_microphoneOnly = new OptionCard(QStringLiteral("mic"), QStringLiteral("Microphone only"), this);
    options->addWidget(m_meetingAudio, 1);
    options->addWidget(m_microphoneOnly, 1);
    column->addLayout(options);
    connect(m_meetingAudio, &QAbstractButton::clicked, this, [this] {
        m_state.setSystemAudio(true);
        // Clicking the card that is already chosen does not change the state's value, so the
        // refresh does not rely on a change signal: it sets the checked marks of both cards again
        // in any case.
        refresh();
    });
    connect(m_microphoneOnly, &QAbstractButton::clicked, this, [this] {
        m_state.setSystemAudio(false);
        refresh();
    });

    m_description = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_description->setWordWrap(true);
    column->addWidget(m_description);

    // The microphone and the two access lines sit closer together, as one block.
    auto* devicesBlock = new QVBoxLayout;
    devicesBlock->setSpacing(6);
    QLabel* micIcon = nullptr;
    devicesBlock->addWidget(makeLine(micIcon, m_microphone, calloutSize, this));
    showSymbol(micIcon, QStringLiteral("mic"), calloutSize);
    devicesBlock->addWidget(makeLine(m_microphoneAccessIcon, m_microphoneAccess, captionSize, this));
    // The line's widget is kept as well as its labels, because refresh() hides icon and text
    // together when only the microphone is recorded.
    m_systemCaptureLine = makeLine(m_systemCaptureIcon, m_systemCapture, captionSize, this);
    devicesBlock->addWidget(m_systemCaptureLine);
    column->addLayout(devicesBlock);

    m_test = new MeetingActionButton(QStringLiteral("Test microphone & check permissions"), QString(), false, this);
    m_test->setVisible(canTest);
    column->addWidget(m_test, 0, Qt::AlignLeft);
    connect(m_test, &QAbstractButton::clicked, this, [this] {
        // An open Qt::Popup takes mouse and keyboard input, so it closes before the receiver of
        // the signal can open something else.
        dismiss();
        Q_EMIT testRequested();
    });

    m_permissionNote = makeLabel(QString(), captionSize, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_permissionNote->setWordWrap(true);
    column->addWidget(m_permissionNote);
    m_recordingNote = makeLabel(PlatformTexts::savedOnThisComputer()
                                    + QStringLiteral(" Transcribed automatically when you stop. Let everyone know you’re recording."),
                                11, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_recordingNote->setWordWrap(true);
    column->addWidget(m_recordingNote);

    m_start = new MeetingActionButton(QStringLiteral("Start recording"), QStringLiteral("record.circle"), true, this);
    m_start->setStretched(true);
    column->addWidget(m_start);
    connect(m_start, &QAbstractButton::clicked, this, [this] {
        // Read before dismiss(), because hide() runs hideEvent() at once and that writes to the
        // view state. The signal thus carries the choice as it stood at the click.
        const bool systemAudio = m_state.systemAudio();
        dismiss();
        Q_EMIT startRequested(systemAudio);
    });

    connect(&m_state, &LibraryViewState::systemAudioChanged, this, &RecordMeetingPopover::refresh);
    if (m_devices)
        connect(m_devices, &platform::AudioDeviceMonitor::changed, this, &RecordMeetingPopover::refresh);
    // Several labels were created empty; this first call fills them.
    refresh();
}

void RecordMeetingPopover::refresh()
{
    const bool systemAudio = m_state.systemAudio();
    // setChecked() does not emit clicked, so marking the cards here does not run their click
    // handlers and write the state again.
    m_meetingAudio->setChecked(systemAudio);
    m_microphoneOnly->setChecked(!systemAudio);
    m_meetingAudio->update();
    m_microphoneOnly->update();
    m_description->setText(systemAudio ? QStringLiteral("Your mic + audio from other apps. No video.")
                                       : QStringLiteral("Your mic only, for in-person conversations."));

    m_microphone->setText(m_devices ? defaultInputName(*m_devices) : QStringLiteral("System default microphone"));
    // Only a reported `allowed` counts. Without a monitor, or with another access value, the line
    // says that the check comes at the start and keeps the info icon.
    const bool microphoneAllowed = m_devices && m_devices->microphoneAccess() == Access::allowed;
    m_microphoneAccess->setText(microphoneAllowed ? QStringLiteral("Microphone access allowed")
                                                  : QStringLiteral("Microphone access will be checked when you start"));
    showSymbol(m_microphoneAccessIcon, microphoneAllowed ? QStringLiteral("checkmark.circle") : QStringLiteral("info.circle"),
               captionSize);
    m_systemCaptureLine->setVisible(systemAudio);
    const bool systemAllowed = m_devices && m_devices->systemAudioAccess() == Access::allowed;
    m_systemCapture->setText(systemAllowed ? QStringLiteral("System capture access allowed")
                                           : QStringLiteral("System capture access will be checked when you start"));
    showSymbol(m_systemCaptureIcon, systemAllowed ? QStringLiteral("checkmark.circle") : QStringLiteral("info.circle"),
               captionSize);
    m_permissionNote->setText(systemAudio
                                  ? PlatformTexts::meetingSystemAudioNote() + QStringLiteral(" Kestrelink captures audio only.")
                                  : PlatformTexts::meetingMicrophoneOnlyNote());
    // The wrapped texts differ in length between the two sources, so an open popover needs a new
    // height; its width is fixed. A hidden one is measured by showBelow().
    if (isVisible())
        adjustSize();
}

// Affects the start button alone. refresh() leaves it untouched, so the setting lasts from one
// opening to the next.
void RecordMeetingPopover::setCanStart(bool canStart)
{
    m_start->setEnabled(canStart);
}

void RecordMeetingPopover::showBelow(QWidget* anchor)
{
    // The order matters: the texts decide the height, and the rectangle passed on below uses the
    // resulting size().
    refresh();
    adjustSize();
    // For an anchor 160 wide and 32 high this is the point (80, 38) inside it. The left edge then
    // lies at 80 - 170 = -90, so the popover spans -90 to 250 around the anchor's centre.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height() + 6));
    DarkAppearance::showPopup(this, QRect(QPoint(below.x() - popoverWidth / 2, below.y()), size()), anchor);
    // The keyboard and a screen reader go on inside, from the chosen source; when the popover
    // closes, the window gives the focus back to the control that had it.
    (m_state.systemAudio() ? m_meetingAudio : m_microphoneOnly)->setFocus(Qt::PopupFocusReason);
}

// Only hides; the state is updated in hideEvent(), so closing from a button and closing by a click
// outside share one path.
void RecordMeetingPopover::dismiss()
{
    hide();
}

void RecordMeetingPopover::hideEvent(QHideEvent* event)
{
    // Clicking outside closes a popup without asking: the state learns it here.
    m_state.setShowRecord(false);
    QWidget::hideEvent(event);
}

void RecordMeetingPopover::paintEvent(QPaintEvent*)
{
    DarkAppearance::paintPopup(this);
}

} // namespace kestrelink
