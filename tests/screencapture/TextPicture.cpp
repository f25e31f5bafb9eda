/*
 * Draws lines of text from top to bottom on a filled image, stopping once the next baseline would
 * fall below the bottom edge.
 */
#include "tests/screencapture/TextPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace kestrelink::test {

QImage textPicture(const QStringList& lines, QSize size, int pixelSize, QColor ink, QColor paper)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(ink);
    const QFontMetrics metrics(font);
    // With the default 22 pixels the first baseline is at 32, and each later one is the line
    // spacing plus 11 further down.
    const int step = metrics.lineSpacing() + pixelSize / 2;
    int y = pixelSize + 10;
    for (const QString& line : lines) {
        if (y > size.height())
            break;
        painter.drawText(QPoint(20, y), line);
        y += step;
    }
    return image;
}

} // namespace kestrelink::test
