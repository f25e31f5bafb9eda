#include "app/ui/FocusRing.h"

#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>

namespace kestrelink::FocusRing {

QColor color(Surface surface)
{
    // Over the dark windows the blue is light enough to stand out from the faint frames; a
    // white button needs a deeper one.
    return surface == Surface::light ? QColor(10, 110, 230) : QColor(40, 145, 255);
}

void paint(QPainter& painter, const QRectF& bounds, qreal radius, Surface surface)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(surface), width));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path: half a width in, the whole ring falls inside the outline.
    const qreal inset = width / 2;
    const qreal inner = std::max<qreal>(0, radius - inset);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), inner, inner);
    painter.restore();
}

Surface surfaceOf(const QWidget& control)
{
    return control.palette().color(QPalette::Window).lightness() > 128 ? Surface::light : Surface::dark;
}

namespace {

// Lets the control paint first, then draws the ring on top within the same paint event.
class RingOverPaint : public QObject {
public:
    RingOverPaint(QWidget& control, qreal radius)
        : QObject(&control)
        , m_radius(radius)
    {
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_painting)
            return QObject::eventFilter(watched, event);
        auto* control = static_cast<QWidget*>(watched);
        m_painting = true;
        static_cast<QObject*>(control)->event(event);
        m_painting = false;
        if (control->hasFocus() && control->isEnabled()) {
            QPainter painter(control);
            paint(painter, QRectF(control->rect()), m_radius, surfaceOf(*control));
        }
        return true;
    }

private:
    qreal m_radius;
    bool m_painting = false;
};

} // namespace

void showOn(QWidget& control, qreal radius)
{
    new RingOverPaint(control, radius);
}

} // namespace kestrelink::FocusRing
