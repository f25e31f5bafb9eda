#pragma once

#include "platform/screengrab/ScreenGrabber.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <optional>

namespace kestrelink {

// The frozen picture of one screen, covering that screen, on which the user drags out a
// rectangle or clicks a window. Positions it reports are desktop coordinates.
class ScreenPickerOverlay final : public QWidget {
    Q_OBJECT

public:
    // `windowFrames` are the desktop's window frames at grab time, topmost first.
    ScreenPickerOverlay(platform::GrabbedScreen grab, QList<QRect> windowFrames,
                        QWidget* parent = nullptr);

    const platform::GrabbedScreen& grab() const { return m_grab; }
    // True once the overlay has been drawn on screen.
    bool isReady() const { return m_ready; }

    // What a press at `press` and a release at `release` select on `screen` (desktop
    // coordinates): the dragged rectangle, or, when the pointer moved less than
    // `dragThreshold`, the frame of the topmost window under the release point; clipped
    // to the screen. An empty rectangle means nothing was selected.
    static QRect selectionFor(QPoint press, QPoint release, int dragThreshold,
                              const QList<QRect>& windowFrames, const QRect& screen);

Q_SIGNALS:
    void ready();
    void cancelRequested();
    // The user finished a selection, in desktop coordinates; possibly empty.
    void regionSelected(const QRect& region);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // What the user would get on release now, in this widget's coordinates.
    QRect highlightedRect() const;

    platform::GrabbedScreen m_grab;
    QList<QRect> m_windowFrames;
    std::optional<QPoint> m_press;
    QPoint m_pointer;
    bool m_hasPointer = false;
    bool m_ready = false;
};

} // namespace kestrelink
