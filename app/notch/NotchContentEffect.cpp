#include "app/notch/NotchContentEffect.h"

#include <QPainter>

namespace kestrelink {

NotchContentEffect::NotchContentEffect(QObject* parent)
    : QGraphicsEffect(parent)
{
}

void NotchContentEffect::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    syncEnabled();
    update();
}

void NotchContentEffect::setTransform(qreal scale, QPointF offset)
{
    if (qFuzzyCompare(scale, m_scale) && offset == m_offset)
        return;
    m_scale = scale;
    m_offset = offset;
    updateBoundingRect();
    syncEnabled();
    update();
}

void NotchContentEffect::setRasterized(bool rasterized)
{
    if (rasterized == m_rasterized)
        return;
    m_rasterized = rasterized;
    syncEnabled();
    update();
}

void NotchContentEffect::syncEnabled()
{
    // A settled surface paints as if no effect were there: children that repaint only a part
    // of themselves (scroll areas, blinking cursors) are then drawn where they belong, which
    // an enabled effect does not guarantee.
    setEnabled(m_rasterized || !isIdentity());
}

bool NotchContentEffect::isIdentity() const
{
    return qFuzzyCompare(m_opacity, 1.0) && qFuzzyCompare(m_scale, 1.0) && m_offset.isNull();
}

QRectF NotchContentEffect::boundingRectFor(const QRectF& sourceRect) const
{
    // The shifted content may reach beyond the widget; the parent must repaint there too.
    return sourceRect.united(sourceRect.translated(m_offset));
}

void NotchContentEffect::draw(QPainter* painter)
{
    if (qFuzzyIsNull(m_opacity))
        return;
    if (!m_rasterized && isIdentity()) {
        drawSource(painter);
        return;
    }
    QPoint origin;
    const QPixmap image = sourcePixmap(Qt::LogicalCoordinates, &origin, NoPad);
    if (image.isNull())
        return;
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF centre = bounds.center();
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QTransform transform;
    transform.translate(m_offset.x(), m_offset.y());
    transform.translate(centre.x(), centre.y());
    transform.scale(m_scale, m_scale);
    transform.translate(-centre.x(), -centre.y());
    painter->setTransform(transform, true);
    painter->drawPixmap(origin, image);
    painter->restore();
}

} // namespace kestrelink
