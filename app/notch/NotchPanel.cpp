/*
 * Paints a dark shape in a frameless window and reports its frames, loss of activation and Escape
 * to its owner. The outline set by the caller drives both the window's shape and the two fills of
 * each paint, while the colours and vertical extent affect painting alone. The compositing choice
 * made at construction decides window attributes, shaping and how a frame begins, so these must
 * agree.
 */
#include "app/notch/NotchPanel.h"

#include "app/ui/WindowShape.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

namespace kestrelink {

namespace {
// Stands in for the dark blurred backdrop under the black gradient; without a compositor there
// is nothing to blur, and the panel is opaque.
const QColor backdrop(28, 28, 30);
// Shows only where the gradient on top is itself translucent; opaque colours hide the backdrop
// entirely.
constexpr qreal compositedBackdropAlpha = 0.82;
} // namespace

NotchPanel::NotchPanel(bool takesFocus, bool compositing, QWidget* parent)
    : QWidget(parent)
    , m_takesFocus(takesFocus)
    , m_compositing(compositing)
{
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::NoDropShadowWindowHint;
    if (takesFocus) {
        flags |= Qt::Tool;
    } else {
        flags |= Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    setWindowFlags(flags);
    setWindowTitle(QStringLiteral("Kestrelink"));
    setAttribute(Qt::WA_TranslucentBackground, compositing);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, !compositing);
    // The panel is no stop of its own: its controls take the focus, and keys reach the panel
    // (Escape) whether or not one has it.
    setFocusPolicy(Qt::NoFocus);
    m_colours = {Qt::black, Qt::black, Qt::black};
}

void NotchPanel::setOutline(const QPainterPath& outline)
{
    m_outline = outline;
    applyShape();
    update();
}

void NotchPanel::setSurface(const QList<QColor>& colours, qreal top, qreal bottom)
{
    m_colours = colours;
    m_surfaceTop = top;
    m_surfaceBottom = bottom;
    update();
}

void NotchPanel::applyShape()
{
    applyWindowShape(this, m_outline, m_compositing);
}

void NotchPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_compositing) {
        // No system background is drawn, so the old frame has to be erased here. Source mode
        // replaces pixels, whereas blending transparent over them would change nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::Antialiasing);
    }
    QColor base = backdrop;
    if (m_compositing)
        base.setAlphaF(compositedBackdropAlpha);
    painter.fillPath(m_outline, base);

    // The end lies at least one unit below the top, so a surface with top and bottom both 0 still
    // gets a gradient from 0 to 1.
    QLinearGradient gradient(QPointF(0, m_surfaceTop),
                             QPointF(0, qMax(m_surfaceBottom, m_surfaceTop + 1)));
    const qreal stops[] = {0, 0.25, 1};
    // Colours past the third are ignored. With two, the second sits at 0.25 and continues to the
    // bottom.
    for (int i = 0; i < 3 && i < m_colours.size(); ++i)
        gradient.setColorAt(stops[i], m_colours[i]);
    painter.fillPath(m_outline, gradient);
    painter.end();
    // Emitted after the painter has ended, so directly connected slots run with no painter active
    // on the panel.
    Q_EMIT framePainted();
}

void NotchPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onCancel)
            onCancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool NotchPanel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowDeactivate:
        Q_EMIT resignedKey();
        break;
    case QEvent::Show:
        if (m_compositing)
            applyShape();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace kestrelink
