/*
 * Sizes and paints a capsule-shaped button from one set of font, spacing and padding constants.
 * The same capsule helper shapes the fill, the border and the click area, so a press in a corner
 * outside the round ends does not count. Colours follow the primary flag fixed at construction,
 * while the enabled and pressed states act through the opacity.
 */
#include "app/ui/MeetingActionStyle.h"

#include "app/ui/AccessibleRole.h"
#include "app/ui/FocusRing.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

namespace {

QPainterPath capsule(const QRectF& frame)
{
    QPainterPath path;
    // Half the height as radius makes the ends semicircles: a frame 36 high gets a radius of 18.
    const qreal radius = frame.height() / 2;
    path.addRoundedRect(frame, radius, radius);
    return path;
}

} // namespace

QColor MeetingActionStyle::labelColor() const { return primary ? QColor(Qt::black) : whiteAt(0.85); }
QColor MeetingActionStyle::fill() const { return whiteAt(primary ? 0.92 : 0.065); }
// The zero alpha of the primary look is what makes paintEvent skip the border.
QColor MeetingActionStyle::border() const { return whiteAt(primary ? 0.0 : 0.1); }

double MeetingActionStyle::opacity(bool enabled, bool pressed)
{
    if (!enabled)
        return 0.4;
    return pressed ? 0.7 : 1.0;
}

MeetingActionButton::MeetingActionButton(const QString& title, const QString& symbol, bool primary, QWidget* parent)
    : QAbstractButton(parent), m_style{primary}, m_symbol(symbol)
{
    // setText derives a shortcut from an "&" in the title, so the shortcut has to be cleared after
    // this call, and again after any later setText.
    setText(title);
    // The title is drawn as written: an "&" in it is a character, not a mnemonic. Qt would
    // take the key after it as the button's Alt shortcut, and drop it from the name a screen
    // reader reads; read with its own role, the button's name is its title as shown.
    setShortcut(QKeySequence());
    setAccessibleRole(*this, QAccessible::Button);
    setFont(panelFont(MeetingActionStyle::fontSize, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MeetingActionButton::setSymbol(const QString& symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    // Going from no symbol to one, or back, changes the width by 19 (13 for the symbol, 6 for the
    // gap).
    updateGeometry();
    update();
}

void MeetingActionButton::setStretched(bool stretched)
{
    // Fixed holds the width at sizeHint, Expanding lets the layout widen it; the height stays
    // fixed either way.
    setSizePolicy(stretched ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MeetingActionButton::sizeHint() const
{
    // A title 100 wide with a symbol gives 100 + 13 + 6 + 32 = 151, without one 132. paintEvent
    // adds up the same content width, so a change here belongs there too.
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += MeetingActionStyle::fontSize + MeetingActionStyle::symbolSpacing;
    return {width + 2 * MeetingActionStyle::horizontalPadding, metrics.height() + 2 * MeetingActionStyle::verticalPadding};
}

bool MeetingActionButton::hitButton(const QPoint& pos) const
{
    return capsule(QRectF(rect())).contains(pos);
}

void MeetingActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());
    const QRectF frame(rect());
    painter.fillPath(capsule(frame), m_style.fill());
    if (m_style.border().alpha() > 0) {
        // Stroked inside the edge: the line's centre lies half a point in.
        painter.setPen(QPen(m_style.border(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule(frame.adjusted(0.5, 0.5, -0.5, -0.5)));
    }

    const QFontMetrics metrics(font());
    const int symbolSize = m_symbol.isEmpty() ? 0 : MeetingActionStyle::fontSize;
    const int contentWidth = metrics.horizontalAdvance(text())
        + (symbolSize ? symbolSize + MeetingActionStyle::symbolSpacing : 0);
    // Symbol and title are centred as one group: in a frame 200 wide, content of 119 starts at
    // 40.5 and the title at 59.5.
    qreal x = frame.center().x() - contentWidth / 2.0;
    if (symbolSize) {
        const QPixmap symbol = SymbolIcon::pixmap(m_symbol, symbolSize, m_style.labelColor(), devicePixelRatioF());
        painter.drawPixmap(QPointF(x, frame.center().y() - symbolSize / 2.0), symbol);
        x += symbolSize + MeetingActionStyle::symbolSpacing;
    }
    painter.setPen(m_style.labelColor());
    painter.setFont(font());
    painter.drawText(QRectF(x, frame.top(), frame.right() - x, frame.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus() && isEnabled()) {
        // The ring is drawn at full strength even while a press dims the rest to 0.7.
        painter.setOpacity(1);
        FocusRing::paint(painter, frame, frame.height() / 2,
                         m_style.primary ? FocusRing::Surface::light : FocusRing::Surface::dark);
    }
}

} // namespace kestrelink
