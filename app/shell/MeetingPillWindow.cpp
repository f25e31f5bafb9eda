#include "app/shell/MeetingPillWindow.h"

#include "app/shell/MeetingStatusPill.h"
#include "app/ui/ScreenCaptureExclusion.h"
#include "app/ui/TopCentreSurfaces.h"
#include "app/ui/WindowShape.h"
#include "core/shell/MeetingPillGeometry.h"
#include "platform/desktop/DesktopCompositor.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace kestrelink {

MeetingPillWindow::MeetingPillWindow(MeetingStatusPill& pill, std::optional<bool> compositing, QWidget* parent)
    : QWidget(parent)
    , m_pill(pill)
    , m_compositing(compositing.value_or(platform::DesktopCompositor::isCompositing()))
{
    // Above every window and left alone by the window manager, like the notch surfaces; it
    // never takes the keyboard from the meeting the user is in.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint
                   | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, m_compositing);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setWindowTitle(QStringLiteral("Kestrelink meeting recording"));
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, &MeetingPillWindow::nextFrame);
    connect(&m_pill, &MeetingStatusPill::displayNeeded, this, &MeetingPillWindow::follow);
    connect(&TopCentreSurfaces::shared(), &TopCentreSurfaces::changed, this, &MeetingPillWindow::follow);
    ScreenCaptureExclusion::shared().track(this);
    connect(&ScreenCaptureExclusion::shared(), &ScreenCaptureExclusion::capturingChanged, this,
            &MeetingPillWindow::follow);
}

std::chrono::milliseconds MeetingPillWindow::frameInterval() const
{
    if (m_pill.paused() || m_pill.reduceMotion())
        return std::chrono::milliseconds(1000);
    return std::chrono::milliseconds(1000 / 24);
}

void MeetingPillWindow::follow()
{
    // A capture of the screen must not see the pill, and its full-screen picker must not have
    // it on top.
    if (!m_pill.recording() || ScreenCaptureExclusion::shared().isCapturing()) {
        hide();
        return;
    }
    const QSize wanted(int(std::ceil(MeetingPillGeometry::itemWidth(m_pill.targetWidth()))), viewHeight);
    if (wanted != size())
        setFixedSize(wanted);
    // A panel at the top centre (the assistant, a dictation's card that waits for the user)
    // may show for long: the pill steps beside it, so the recording stays in sight.
    const std::optional<QRect> place = placement(wanted);
    if (!place) {
        hide();
        return;
    }
    if (place->topLeft() != pos())
        move(place->topLeft());
    if (!isVisible())
        show();
    m_frames.start(frameInterval());
    nextFrame();
}

std::optional<QRect> MeetingPillWindow::placement(QSize size) const
{
    // The primary screen holds the desktop's top bar; its free area starts below it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return MeetingPillGeometry::windowPlacement(size, screen->availableGeometry(), topMargin,
                                                TopCentreSurfaces::shared().shownFootprints(), panelGap);
}

void MeetingPillWindow::nextFrame()
{
    // The pill's width follows its animation; outside the drawn pill nothing may show.
    const double width = m_pill.frame().animatedWidth;
    if (width != m_shapedWidth)
        applyShape(width);
    update();
}

void MeetingPillWindow::applyShape(double pillWidth)
{
    m_shapedWidth = pillWidth;
    const QRectF rect = MeetingPillGeometry::pillRect(pillWidth, viewHeight);
    QPainterPath outline;
    outline.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    applyWindowShape(this, outline, m_compositing);
}

void MeetingPillWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_pill.renderer().paint(painter, QSizeF(size()), m_pill.frame(), Qt::white);
}

void MeetingPillWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void MeetingPillWindow::hideEvent(QHideEvent* event)
{
    m_frames.stop();
    QWidget::hideEvent(event);
}

} // namespace kestrelink
