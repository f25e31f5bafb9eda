#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

namespace kestrelink {

class MeetingStatusPill;

// The meeting pill on the screen while a meeting records: a small window at the top centre,
// just below the desktop's top bar, drawn whole (the time, the pulsing dot and sheen, the
// dimmed pause) where the tray has room only for a square icon. It shows and hides with the
// recording, steps beside a panel that opens at its place, hides while the screen is
// captured, never takes the keyboard, and a click on it opens the library.
class MeetingPillWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 26;
    // Between the top of the screen's free area and the pill.
    static constexpr int topMargin = 6;
    // Between the pill and a panel it steps beside.
    static constexpr int panelGap = 8;

    // `compositing`: none asks the window system.
    explicit MeetingPillWindow(MeetingStatusPill& pill, std::optional<bool> compositing = {},
                               QWidget* parent = nullptr);

    // How often the pill is drawn while it shows: the pulse and sheen want 24 frames a second;
    // paused or with reduced motion nothing moves but the time.
    std::chrono::milliseconds frameInterval() const;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Shows, sizes and places the window as the pill's state asks.
    void follow();
    // Where a pill of `size` goes now; none while it has no place.
    std::optional<QRect> placement(QSize size) const;
    void nextFrame();
    void applyShape(double pillWidth);

    MeetingStatusPill& m_pill;
    bool m_compositing;
    QTimer m_frames;
    double m_shapedWidth = -1;
};

} // namespace kestrelink
