#pragma once

#include <QColor>
#include <QMargins>
#include <QRectF>

class QAbstractScrollArea;
class QPainter;
class QWidget;

namespace kestrelink {

// The one mark of the keyboard focus on the controls the program draws itself and on the
// standard buttons of its dark windows: a two-pixel ring in the desktop's blue, just inside
// the control's outline, that stands out 3:1 from what it is drawn over.
namespace FocusRing {

// What the ring is drawn over: the faint fills and frames of the dark windows, or a light
// button.
enum class Surface { dark, light };

inline constexpr qreal width = 2;
QColor color(Surface surface = Surface::dark);
// Draws the ring inside `bounds`, following corners of `radius` (the outline's own radius).
void paint(QPainter& painter, const QRectF& bounds, qreal radius, Surface surface = Surface::dark);

// The surface a control shows on, read from its palette, or from what holds it where its own
// ground is translucent: a light window ground needs the deeper blue.
Surface surfaceOf(const QWidget& control);

// For a control whose look comes from a style sheet, which leaves out the style's own mark:
// the ring is drawn over whatever the control paints while it has the keyboard focus.
void showOn(QWidget& control, qreal radius);
// For a box that frames a control of no frame of its own (a field in a rounded row): the box
// wears the ring round its outline, `inset` inside its edges, while the control has the
// keyboard focus.
void showFor(QWidget& box, QWidget& control, qreal radius, const QMargins& inset = {});
// The box that wears the ring of `control`, if one does (see showFor).
QWidget* boxShowing(const QWidget& control);
// For a text view that draws on its viewport: the ring is drawn round the viewport while the
// view has the keyboard focus.
void showOnView(QAbstractScrollArea& view, qreal radius);

// For a control that fills its whole area (text to its edges): the ring is drawn on the widget
// holding it, `outset` pixels round its outline, while it has the keyboard focus. The ring
// follows the control when it moves, grows or is handed to another holder; its holder must
// leave it that room free. A second call changes the ring's place and corners.
void showAround(QWidget& control, int outset, qreal radius);

} // namespace FocusRing

} // namespace kestrelink
