#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kestrelink {

// The small framed microphone of the tray item, drawn in an 18 × 18 design space (y grows
// downwards) scaled onto `rect`.
void drawMicrophoneGlyph(QPainter& painter, const QColor& color, const QRectF& rect);

} // namespace kestrelink
