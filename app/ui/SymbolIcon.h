#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace kestrelink {

// The small monochrome symbols of the panels, drawn from the application's own SVGs and
// looked up by symbol name ("mic.circle.fill"). A name without a drawing gets a neutral dot.
namespace SymbolIcon {

bool exists(const QString& name);
// The symbol `size` device-independent pixels square, in `color`.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1);
// The symbol's shape as an alpha mask, for fills other than a plain colour.
QImage mask(const QString& name, int size, qreal devicePixelRatio = 1);

} // namespace SymbolIcon

// White at an opacity, the colour language of the dark panels.
inline QColor whiteAt(qreal opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
inline QColor blackAt(qreal opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }

} // namespace kestrelink
