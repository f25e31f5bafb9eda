#pragma once

#include <QPalette>
#include <QRect>

class QWidget;

namespace kestrelink {

// The dark look the library window keeps whatever the desktop's theme: its own palette on
// the window and on each popup, menu and alert it opens (those are windows of their own and
// take nothing from their parent).
namespace DarkAppearance {

QPalette palette();
void apply(QWidget* widget);
// Text of lesser weight on the dark surfaces ("secondary").
QColor secondaryText();
// The desktop's orange and red on the dark surfaces (warnings, a running recording).
QColor orange();
QColor red();

// The dark popups (record setup, summary options): painted square and opaque, since without a
// compositor a popup cannot show through its corners, with a faint outline.
void paintPopup(QWidget* popup);
// Shows `popup` in `frame` (global coordinates), moved to stay on the screen of `anchor`.
void showPopup(QWidget* popup, QRect frame, const QWidget* anchor);

} // namespace DarkAppearance

} // namespace kestrelink
