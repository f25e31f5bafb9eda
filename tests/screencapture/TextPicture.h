#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>

namespace kestrelink::test {

// A picture of `lines` in black on white, one below the other, in a common sans-serif
// face at `pixelSize`, as text looks on a screen.
QImage textPicture(const QStringList& lines, QSize size, int pixelSize = 22,
                   QColor ink = Qt::black, QColor paper = Qt::white);

} // namespace kestrelink::test
