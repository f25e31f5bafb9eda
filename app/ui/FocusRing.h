#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kestrelink {

// The one mark of the keyboard focus on the controls the program draws itself and on the
// standard buttons of its dark windows: a two-pixel ring in the desktop's blue, just inside
// the control's outline, that reads on white and on near-black alike.
namespace FocusRing {

inline constexpr qreal width = 2;
QColor color();
// Draws the ring inside `bounds`, following corners of `radius` (the outline's own radius).
void paint(QPainter& painter, const QRectF& bounds, qreal radius);

} // namespace FocusRing

} // namespace kestrelink
