#pragma once

#include <QGraphicsEffect>

namespace kestrelink {

// How a surface's content enters and leaves: its opacity, a slight shrink about its centre and
// a shift. While rasterized the content is drawn from an offscreen image of itself, so that an
// entrance does not lay the content out again for every frame.
class NotchContentEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit NotchContentEffect(QObject* parent = nullptr);

    qreal opacity() const { return m_opacity; }
    qreal scale() const { return m_scale; }
    // In window coordinates.
    QPointF offset() const { return m_offset; }
    bool isRasterized() const { return m_rasterized; }

    void setOpacity(qreal opacity);
    void setTransform(qreal scale, QPointF offset);
    void setRasterized(bool rasterized);

    QRectF boundingRectFor(const QRectF& sourceRect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    bool isIdentity() const;
    void syncEnabled();

    qreal m_opacity = 1;
    qreal m_scale = 1;
    QPointF m_offset;
    bool m_rasterized = false;
};

} // namespace kestrelink
