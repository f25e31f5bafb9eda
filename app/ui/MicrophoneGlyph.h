#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kestrelink {

// The small framed microphone of the tray item, drawn in an 18 × 18 design space (y grows
// downwards) scaled onto `rect`. `widening` (in design units) thickens every line and the
// capsule on each side, for an outline drawn beneath the glyph itself.
void drawMicrophoneGlyph(QPainter& painter, const QColor& color, const QRectF& rect,
                         double widening = 0);

} // namespace kestrelink
