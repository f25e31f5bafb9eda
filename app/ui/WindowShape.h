#pragma once

class QPainterPath;
class QWidget;

namespace kestrelink {

// Limits a borderless window to `outline` (window coordinates). Where nothing composites the
// window is cut to it; otherwise the window stays translucent and only the outline takes
// clicks, which X11 would otherwise give to every pixel, transparent or not.
void applyWindowShape(QWidget* window, const QPainterPath& outline, bool compositing);

} // namespace kestrelink
