#pragma once

class QWidget;

namespace kestrelink {

// Gives back what a hidden top-level window holds on the display side, its native window and
// the drawing buffer behind it (a full-window image shared with the X server), while the
// widget and everything it shows stay as they are. The next show() makes a new native window.
// Does nothing for a visible window or a child widget, nor while a window of its own (a
// window-modal alert) shows over it: that one stands on the native window.
void releaseNativeWindow(QWidget* window);

// Whether a top-level window has its native window on the display now.
bool hasNativeWindow(const QWidget* window);

} // namespace kestrelink
