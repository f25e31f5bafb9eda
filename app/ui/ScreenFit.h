#pragma once

#include <QMargins>
#include <QSize>

class QScreen;
class QWidget;

namespace kestrelink {

// What a window's frame is taken to add before the window manager has framed it: a title bar
// and thin borders.
inline constexpr QMargins assumedWindowFrame{4, 40, 4, 4};

// The size a window that would rather be `preferred` can have on `screen`: no larger than the
// screen's usable area (less panels and docks) once `frame` is added around it.
QSize fittedWindowSize(QSize preferred, const QScreen& screen, QMargins frame);

// Gives `window` a fixed size, `preferred` where its screen has room and less where it has not,
// and places its frame inside the screen's usable area: centred over the window it belongs to,
// or on the screen. The frame is the window's own once the window manager framed it,
// else `assumedWindowFrame`.
void fitWindowToScreen(QWidget& window, QSize preferred);

// For a window the user may resize: its size becomes `preferred`, or less where the screen
// has no room (its minimum size shrinks with it), and its frame is centred in the screen's
// usable area.
void fitResizableWindowToScreen(QWidget& window, QSize preferred);

// For a window whose place was restored from an earlier session, maybe on a larger screen:
// shrinks it to the screen's usable area and moves its frame inside it: the frame the window
// manager draws, once it has framed the window (until then, the inside).
void keepWindowOnScreen(QWidget& window);

} // namespace kestrelink
