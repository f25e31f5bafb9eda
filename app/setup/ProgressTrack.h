#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QWidget>

namespace kestrelink {

// The colours of the voice-progress views.
namespace ProgressPalette {
QColor mint(qreal opacity = 1);
QColor sky(qreal opacity = 1);
QColor amber(qreal opacity = 1);
// Mint to sky, leading edge to trailing edge of `rect`.
QLinearGradient gradient(const QRectF& rect);
} // namespace ProgressPalette

// A thin progress bar: a capsule track with the reached part filled, mint to sky once earned,
// sky otherwise. Its height is the caller's.
class ProgressTrack : public QWidget {
    Q_OBJECT
public:
    ProgressTrack(double value, bool earned, int height, QWidget* parent = nullptr);

    void setValue(double value, bool earned);
    double value() const { return m_value; }
    bool earned() const { return m_earned; }
    // The width of the reached part for a track `width` wide: the value clamped to 0…1.
    static double filledWidth(double value, double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value;
    bool m_earned;
};

} // namespace kestrelink
