/*
 * Turns symbol names into images drawn from SVG resources. mask renders the bare shape, or a dot
 * for an unknown name, and pixmap tints such a mask with one colour and keeps the result in Qt's
 * application-wide pixmap cache.
 */
#include "app/ui/SymbolIcon.h"

#include "app/ui/AppResources.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace kestrelink::SymbolIcon {

namespace {

QString pathFor(const QString& name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

} // namespace

bool exists(const QString& name)
{
    // mask reads a drawing only after asking here, so this call comes before any use of a symbol
    // path.
    initAppResources();
    // A name with a slash is refused, which keeps lookups directly inside the symbols folder.
    return !name.contains(QLatin1Char('/')) && QFile::exists(pathFor(name));
}

QImage mask(const QString& name, int size, qreal devicePixelRatio)
{
    // Size 18 at ratio 1.25 is 22.5, rounded to 23 pixels; the minimum of 1 keeps the image
    // paintable at size 0.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (exists(name)) {
        QSvgRenderer renderer(pathFor(name));
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(pixels * 0.3, pixels * 0.3, pixels * 0.4, pixels * 0.4));
    }
    painter.end();
    // Set after painting, because the drawing above works in raw pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    // Lists draw the same few symbols on every row and every repaint: each is drawn from its
    // SVG once per size, colour and pixel ratio.
    const QString key = QStringLiteral("kestrelink-symbol/%1/%2/%3/%4")
                            .arg(name).arg(size).arg(color.rgba(), 0, 16).arg(devicePixelRatio);
    // The key holds the colour's alpha too, so one colour at two opacities makes two entries.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage image = mask(name, size, devicePixelRatio);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in raw pixels but the painter works in logical units; at ratio 2 it
    // overshoots and is clipped.
    painter.fillRect(QRectF(0, 0, image.width(), image.height()), color);
    painter.end();
    const QPixmap drawn = QPixmap::fromImage(image);
    QPixmapCache::insert(key, drawn);
    return drawn;
}

} // namespace kestrelink::SymbolIcon
