/*
 * Paints one clickable row by hand and passes its clicks to a callback. The hover and badge flags
 * are plain fields: the code that changes one calls update(), and the next paintEvent() reads them
 * back through outlineColor() and badgeText(). The height is fixed and the width follows the
 * layout, so the name is elided to whatever space the badge leaves.
 */
#include "app/assistant/AssistantCommandRow.h"

#include "app/ui/PanelFonts.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

AssistantCommandRow::AssistantCommandRow(QuickAction action, std::optional<int> shortcut,
                                         bool showShortcut, std::function<void()> onRun,
                                         QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action)), m_shortcut(shortcut),
      m_showShortcut(showShortcut)
{
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(m_action.prompt);
    setAccessibleName(m_action.name);
    setMouseTracking(true);
    FullAreaButtonStyle::apply(this);
    connect(this, &QAbstractButton::clicked, this, [onRun = std::move(onRun)] {
        if (onRun)
            onRun();
    });
}

void AssistantCommandRow::setShowShortcut(bool show)
{
    if (show == m_showShortcut)
        return;
    m_showShortcut = show;
    update();
}

QString AssistantCommandRow::badgeText() const
{
    // A row without a digit has no badge even while badges are shown.
    return m_showShortcut && m_shortcut ? QString::number(*m_shortcut) : QString();
}

QColor AssistantCommandRow::outlineColor() const
{
    return whiteAt(m_hovering ? 0.24 : 0.1);
}

void AssistantCommandRow::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AssistantCommandRow::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AssistantCommandRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 1 wide and straddles its path, so the frame is inset by half: on a 42-high row
    // the top line covers 0 to 1 and the bottom one 41 to 42, with nothing cut off at the edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    painter.fillPath(shape, blackAt(0.3));
    painter.setPen(QPen(outlineColor(), 1));
    painter.drawPath(shape);

    qreal x = 12;
    const qreal centre = height() / 2.0;
    const QPixmap icon = SymbolIcon::pixmap(m_action.icon, 15, whiteAt(0.7), devicePixelRatioF());
    // The 15-wide icon sits in the middle of a 22-wide column: it starts at 12 + 3.5 = 15.5, and
    // the name at 12 + 22 + 11 = 45.
    painter.drawPixmap(QPointF(x + (22 - 15) / 2.0, centre - 7.5), icon);
    x += 22 + 11;

    QString badge = badgeText();
    const qreal badgeSide = 22;
    // On a row 320 wide the name may run to 308, or to 278 beside a badge.
    const qreal right = width() - 12 - (badge.isEmpty() ? 0 : badgeSide + 8);
    painter.setFont(panelFont(13, QFont::Medium));
    painter.setPen(whiteAt(0.85));
    const QFontMetricsF metrics(painter.font());
    const QString name = metrics.elidedText(m_action.name, Qt::ElideRight, qMax(0.0, right - x));
    painter.drawText(QRectF(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft, name);

    if (!badge.isEmpty()) {
        const QRectF box(width() - 12 - badgeSide, centre - badgeSide / 2, badgeSide, badgeSide);
        QPainterPath badgeShape;
        badgeShape.addRoundedRect(box, 5, 5);
        painter.fillPath(badgeShape, blackAt(0.3));
        painter.setFont(panelFont(11, QFont::Medium, true));
        painter.setPen(whiteAt(0.45));
        painter.drawText(box, Qt::AlignCenter, badge);
    }
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), 8);
}

} // namespace kestrelink
