/*
 * Shows one screen's frozen picture under a dark veil and turns mouse input into a selected
 * rectangle. Mouse events update the press and pointer positions and request a repaint; painting
 * and release both go through selectionFor, so the clear area previews what a release would
 * report. The press is kept in desktop coordinates and the pointer in widget coordinates, with the
 * screen's top left corner as the offset between them. Results leave through signals, and the
 * overlay does not close itself.
 */
#include "app/assistant/ScreenPickerOverlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <cstdlib>

namespace kestrelink {

namespace {

const QColor kVeil(0, 0, 0, 110);
const QColor kOutline(255, 255, 255, 230);

} // namespace

ScreenPickerOverlay::ScreenPickerOverlay(platform::GrabbedScreen grab, QList<QRect> windowFrames,
                                         QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint)
    , m_grab(std::move(grab))
    , m_windowFrames(std::move(windowFrames))
{
    // The picture stays in memory only; the window system keeps no backing of its own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, moves arrive only while a button is held, and the window under an idle
    // pointer would not light up.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(m_grab.geometry);
}

QRect ScreenPickerOverlay::selectionFor(QPoint press, QPoint release, int dragThreshold,
                                        const QList<QRect>& windowFrames, const QRect& screen)
{
    const QPoint moved = release - press;
    // With a threshold of 10, a press at (100,100) and release at (60,130) moves 70, giving a 40
    // by 30 rectangle at (60,100). A perfectly horizontal or vertical drag has a zero side and so
    // comes out empty.
    if (moved.manhattanLength() >= dragThreshold) {
        // The pixels between the two pointer positions; the release point's own pixel
        // lies outside, as with any drawn rectangle.
        const QRect dragged(QPoint(std::min(press.x(), release.x()), std::min(press.y(), release.y())),
                            QSize(std::abs(moved.x()), std::abs(moved.y())));
        return dragged & screen;
    }
    // Frames come topmost first, so the first hit is the window the user sees at that point.
    for (const QRect& frame : windowFrames) {
        if (frame.contains(release))
            return frame & screen;
    }
    return {};
}

QRect ScreenPickerOverlay::highlightedRect() const
{
    if (!m_hasPointer)
        return {};
    const QPoint origin = m_grab.geometry.topLeft();
    const QPoint pointer = m_pointer + origin;
    // Before a press the pointer stands in for it, so the distance is zero and the window under
    // the pointer is previewed.
    const QPoint press = m_press ? *m_press : pointer;
    const QRect selection = selectionFor(press, pointer, QApplication::startDragDistance(),
                                         m_windowFrames, m_grab.geometry);
    return selection.translated(-origin);
}

void ScreenPickerOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(rect(), m_grab.image);
    const QRect highlight = highlightedRect();
    QRegion veil(rect());
    if (!highlight.isEmpty())
        veil -= QRegion(highlight);
    // The veil is clipped around the highlight, which leaves the selection at full brightness.
    painter.setClipRegion(veil);
    painter.fillRect(rect(), kVeil);
    painter.setClipping(false);
    if (!highlight.isEmpty()) {
        painter.setPen(QPen(kOutline, 1));
        painter.setBrush(Qt::NoBrush);
        // A one pixel pen draws the right and bottom edges just outside the rectangle, so it is
        // shrunk by one to keep the outline inside.
        painter.drawRect(highlight.adjusted(0, 0, -1, -1));
    }
    // Only the first paint reports. The flag is set before the signal because the picker's slot
    // reads isReady() on every overlay.
    if (!m_ready) {
        m_ready = true;
        Q_EMIT ready();
    }
}

void ScreenPickerOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        Q_EMIT cancelRequested();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_pointer = event->position().toPoint();
    m_hasPointer = true;
    m_press = m_pointer + m_grab.geometry.topLeft();
    update();
}

void ScreenPickerOverlay::mouseMoveEvent(QMouseEvent* event)
{
    m_pointer = event->position().toPoint();
    m_hasPointer = true;
    update();
}

void ScreenPickerOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_press)
        return;
    const QPoint release = event->position().toPoint() + m_grab.geometry.topLeft();
    const QPoint press = *m_press;
    // Cleared before the signal, since the picker hides this overlay while handling it.
    m_press.reset();
    Q_EMIT regionSelected(selectionFor(press, release, QApplication::startDragDistance(),
                                       m_windowFrames, m_grab.geometry));
}

void ScreenPickerOverlay::leaveEvent(QEvent*)
{
    // The pointer went on to another screen's overlay; a drag in progress keeps its
    // rectangle here.
    if (!m_press) {
        m_hasPointer = false;
        update();
    }
}

void ScreenPickerOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT cancelRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrelink
