/*
 * Builds a small dark frameless window that offers to record a detected meeting, and keeps its
 * text and shape up to date. The constructor lays out a rounded box with a heading, a message and
 * two buttons, and connects the buttons straight to the detection service, whose `changed` signal
 * comes back through `refresh`. A click is not handled here: the service decides what happens and
 * takes the window away. Whether a compositor runs is read once, at construction, and decides the
 * box's opacity, the translucent background and how `applyShape` cuts the window.
 */
#include "app/meetings/MeetingDetectedBanner.h"

#include "app/meetings/MeetingDetectionService.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolIcon.h"
#include "platform/desktop/DesktopCompositor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int padding = 20;
constexpr int contentWidth = 320;
constexpr qreal cornerRadius = 18;

// The dark material behind the banner; opaque where nothing could blend with it.
QColor material(bool compositing)
{
    QColor color(36, 36, 38);
    if (compositing)
        color.setAlphaF(0.94f);
    return color;
}

} // namespace

MeetingDetectedBanner::MeetingDetectedBanner(MeetingDetectionService& detector, QWidget* parent)
    : QWidget(parent)
    , m_detector(detector)
    , m_compositing(platform::DesktopCompositor::isCompositing())
{
    // Above the meeting, on every workspace, and never taking the keyboard from it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                   | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without a compositor the window stays opaque, and the mask set in `applyShape` rounds its
    // corners instead.
    setAttribute(Qt::WA_TranslucentBackground, m_compositing);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Meeting detected"));
    DarkAppearance::apply(this);
    setFixedSize(panelSize);

    m_box = new RoundedBox(material(m_compositing), cornerRadius, this);
    m_box->setOutline(whiteAt(0.12), whiteAt(0.06));
    // 320 + 2 × 20 = 360, the full width of `panelSize`; a change to either constant has to be
    // matched there.
    m_box->setFixedWidth(contentWidth + 2 * padding);
    auto* stack = new QVBoxLayout(m_box);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(14);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* symbol = new QLabel(m_box);
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("waveform"), 14, whiteAt(0.92), devicePixelRatioF()));
    heading->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("Meeting detected"), m_box);
    title->setFont(panelFont(13, QFont::DemiBold));
    heading->addWidget(title, 1);
    stack->addLayout(heading);

    // The application's name comes from another program: it is shown as it is, never as markup.
    m_message = new QLabel(m_box);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(panelFont(12));
    QPalette secondary = m_message->palette();
    secondary.setColor(QPalette::WindowText, DarkAppearance::secondaryText());
    m_message->setPalette(secondary);
    stack->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    m_dismiss = new MeetingActionButton(QStringLiteral("Not now"), QString(), false, m_box);
    m_start = new MeetingActionButton(QStringLiteral("Start recording"), QString(), true, m_box);
    buttons->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(m_start, 0, Qt::AlignVCenter);
    stack->addLayout(buttons);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The two stretches share the height the box leaves free, so it sits in the middle of the 150
    // pixels.
    outer->addStretch(1);
    outer->addWidget(m_box, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    // The service hides this window and schedules its deletion while the click is still being
    // delivered, so the button must outlive the call; that is why the service uses `deleteLater`.
    connect(m_dismiss, &QAbstractButton::clicked, &m_detector, &MeetingDetectionService::dismissPrompt);
    connect(m_start, &QAbstractButton::clicked, &m_detector, &MeetingDetectionService::startDetectedMeeting);
    connect(&m_detector, &MeetingDetectionService::changed, this, &MeetingDetectedBanner::refresh);
    // The signal only reports later changes, so the first text is set here.
    refresh();
}

QString MeetingDetectedBanner::messageFor(const QString& appName)
{
    return (appName.isEmpty() ? QStringLiteral("Meeting app") : appName) + QStringLiteral(" is using your microphone.");
}

QString MeetingDetectedBanner::message() const
{
    return m_message->text();
}

void MeetingDetectedBanner::refresh()
{
    // `changed` also arrives after an offer was withdrawn, when this window is hidden but not yet
    // deleted, so having no detected meeting is a normal case here.
    const auto& detected = m_detector.detected();
    m_message->setText(messageFor(detected ? detected->appName : QString()));
}

void MeetingDetectedBanner::showEvent(QShowEvent* event)
{
    // `applyShape` reads the box's geometry, which is only right once the layout has run.
    layout()->activate();
    applyShape();
    QWidget::showEvent(event);
}

void MeetingDetectedBanner::resizeEvent(QResizeEvent* event)
{
    applyShape();
    QWidget::resizeEvent(event);
}

void MeetingDetectedBanner::applyShape()
{
    // Only the rounded box is the banner: without a compositor the corners are cut away, with
    // one they are transparent and let clicks through.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(m_box->geometry()), cornerRadius, cornerRadius);
    // The curve is flattened to whole pixels, as a region takes integer points. The input region
    // is set only while the window is visible; a resize before that loses nothing, because
    // `showEvent` shapes the window again.
    const QRegion region(outline.toFillPolygon().toPolygon());
    if (!m_compositing)
        setMask(region);
    else if (isVisible())
        platform::DesktopCompositor::setInputRegion(this, region);
}

} // namespace kestrelink
