#include "app/ui/FocusRing.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QRegion>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <optional>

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
    // A translucent ground (a style sheet's faint white over a dark box) shows what is under
    // it: the first opaque one, of the control or what holds it, is what the ring stands out from.
    const QWidget* level = &control;
    QColor ground = level->palette().color(QPalette::Window);
    while (ground.alpha() < 255 && level->parentWidget()) {
        level = level->parentWidget();
        ground = level->palette().color(QPalette::Window);
    }
    return ground.lightness() > 128 ? Surface::light : Surface::dark;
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

// Draws the ring on the control's holder, after the holder's own painting, round the control.
// Only the band the ring takes is marked to be drawn again when the focus comes or goes: the
// control inside it keeps what it drew.
class RingAroundControl : public QObject {
public:
    RingAroundControl(QWidget& control, int outset, qreal radius)
        : QObject(&control)
        , m_control(&control)
        , m_outset(outset)
        , m_radius(radius)
    {
        setObjectName(QStringLiteral("focus ring around"));
        control.installEventFilter(this);
        watchHolder();
        refresh();
    }

    void place(int outset, qreal radius)
    {
        forget();
        m_outset = outset;
        m_radius = radius;
        refresh();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_control) {
            switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::EnabledChange:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::Move:
            case QEvent::Resize:
                refresh();
                break;
            case QEvent::ParentAboutToChange:
                forget();
                if (m_holder)
                    m_holder->removeEventFilter(this);
                m_holder = nullptr;
                break;
            case QEvent::ParentChange:
                watchHolder();
                refresh();
                break;
            default:
                break;
            }
            return false;
        }
        // Without the focus the holder paints as it would alone.
        if (watched != m_holder || event->type() != QEvent::Paint || m_painting || !m_drawnAt)
            return false;
        m_painting = true;
        static_cast<QObject*>(m_holder)->event(event);
        m_painting = false;
        QPainter painter(m_holder);
        paint(painter, QRectF(*m_drawnAt), m_radius, surfaceOf(*m_holder));
        return true;
    }

private:
    void watchHolder()
    {
        m_holder = m_control->parentWidget();
        if (m_holder)
            m_holder->installEventFilter(this);
    }

    // Where the ring goes now, if it shows.
    std::optional<QRect> ring() const
    {
        if (!m_holder || !m_control->hasFocus() || !m_control->isEnabled() || !m_control->isVisible())
            return std::nullopt;
        return m_control->geometry().adjusted(-m_outset, -m_outset, m_outset, m_outset);
    }

    void markBand(const QRect& outer)
    {
        const int band = int(width) + 1;
        m_holder->update(QRegion(outer).subtracted(QRegion(outer.adjusted(band, band, -band, -band))));
    }

    // The ring drawn where it goes now, and gone from where it was.
    void refresh()
    {
        const std::optional<QRect> now = ring();
        if (now == m_drawnAt)
            return;
        forget();
        m_drawnAt = now;
        if (m_drawnAt)
            markBand(*m_drawnAt);
    }

    void forget()
    {
        if (m_drawnAt && m_holder)
            markBand(*m_drawnAt);
        m_drawnAt.reset();
    }

    QWidget* m_control;
    QPointer<QWidget> m_holder;
    int m_outset;
    qreal m_radius;
    bool m_painting = false;
    // Where the ring is drawn, while it shows.
    std::optional<QRect> m_drawnAt;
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

void showAround(QWidget& control, int outset, qreal radius)
{
    if (auto* ring = control.findChild<RingAroundControl*>(QStringLiteral("focus ring around"), Qt::FindDirectChildrenOnly)) {
        ring->place(outset, radius);
        return;
    }
    new RingAroundControl(control, outset, radius);
}

} // namespace kestrelink::FocusRing
