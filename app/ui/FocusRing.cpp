#include "app/ui/FocusRing.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScrollBar>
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

// Lets the surface paint first, then draws the ring on top within the same paint event while
// `owner` has the keyboard focus, and draws the surface again when the focus comes or goes.
class RingOverPaint : public QObject {
public:
    RingOverPaint(QWidget& surface, QWidget& owner, qreal radius, const QMargins& inset = {})
        : QObject(&surface)
        , m_surface(surface)
        , m_owner(&owner)
        , m_radius(radius)
        , m_inset(inset)
    {
        surface.installEventFilter(this);
        if (&owner != &surface)
            owner.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_owner && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            m_surface.update();
        if (watched != &m_surface || event->type() != QEvent::Paint || m_painting)
            return QObject::eventFilter(watched, event);
        m_painting = true;
        static_cast<QObject*>(&m_surface)->event(event);
        m_painting = false;
        if (m_owner && m_owner->hasFocus() && m_owner->isEnabled()) {
            QPainter painter(&m_surface);
            paint(painter, QRectF(m_surface.rect().marginsRemoved(m_inset)), m_radius, surfaceOf(m_surface));
        }
        return true;
    }

public:
    const QWidget* owner() const { return m_owner; }

private:
    QWidget& m_surface;
    // A box's control may go before the box.
    QPointer<QWidget> m_owner;
    qreal m_radius;
    QMargins m_inset;
    bool m_painting = false;
};

} // namespace

void showOn(QWidget& control, qreal radius)
{
    new RingOverPaint(control, control, radius);
}

void showFor(QWidget& box, QWidget& control, qreal radius, const QMargins& inset)
{
    new RingOverPaint(box, control, radius, inset);
}

QWidget* boxShowing(const QWidget& control)
{
    for (QWidget* box = control.parentWidget(); box; box = box->parentWidget()) {
        for (QObject* child : box->children()) {
            const auto* ring = dynamic_cast<const RingOverPaint*>(child);
            if (ring && ring->owner() == &control)
                return box;
        }
    }
    return nullptr;
}

void showOnView(QAbstractScrollArea& view, qreal radius)
{
    QWidget* viewport = view.viewport();
    new RingOverPaint(*viewport, view, radius);
    // The view scrolls by moving what it drew: the ring round its edge would move with it.
    const auto redraw = [viewport, owner = QPointer<QWidget>(&view)] {
        if (owner && owner->hasFocus())
            viewport->update();
    };
    QObject::connect(view.verticalScrollBar(), &QScrollBar::valueChanged, viewport, redraw);
    QObject::connect(view.horizontalScrollBar(), &QScrollBar::valueChanged, viewport, redraw);
}

} // namespace kestrelink::FocusRing
