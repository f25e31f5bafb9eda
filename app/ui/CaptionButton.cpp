/*
 * Measures and paints a caption with an optional symbol before it. sizeHint() and paintEvent()
 * work out the text size, symbol width and gap in the same way, so a change to one needs the same
 * change in the other, or the caption no longer fits the size it asked for.
 */
#include "app/ui/CaptionButton.h"

#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"

#include <QPainter>

#include <algorithm>

namespace kestrelink {

namespace {

// Shared by measuring and drawing, so that an ampersand marking a shortcut takes no width in
// either.
constexpr int textFlags = Qt::TextSingleLine | Qt::TextShowMnemonic;
constexpr qreal focusRadius = 6;

} // namespace

CaptionButton::CaptionButton(const QString& text, const QFont& font, int verticalPadding, QWidget* parent)
    : QAbstractButton(parent), m_verticalPadding(verticalPadding)
{
    setText(text);
    setFont(font);
    FullAreaButtonStyle::apply(this);
}

QSize CaptionButton::sizeHint() const
{
    const QSize textSize = fontMetrics().size(textFlags, text());
    int width = textSize.width();
    int height = textSize.height();
    if (!icon().isNull()) {
        // The gap counts only between two things: a 12 wide symbol and 40 wide text need 12 + 4 +
        // 40 = 56, the symbol alone 12.
        width += iconSize().width() + (text().isEmpty() ? 0 : iconSpacing);
        height = std::max(height, iconSize().height());
    }
    return {width, height + 2 * m_verticalPadding};
}

void CaptionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect content = rect().adjusted(0, m_verticalPadding, 0, -m_verticalPadding);
    const QSize textSize = fontMetrics().size(textFlags, text());
    // Symbol and gap together, 16 in that example; in a button 80 wide the symbol then starts at
    // (80 - 16 - 40) / 2 = 12 and the text at 28. When the button is too narrow the start stays at
    // the left edge.
    const int iconWidth = icon().isNull() ? 0 : iconSize().width() + (text().isEmpty() ? 0 : iconSpacing);
    // Centred as a whole, as a push button draws its label.
    int left = content.left() + std::max(0, (content.width() - iconWidth - textSize.width()) / 2);
    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QPixmap symbol = icon().pixmap(iconSize(), devicePixelRatioF(), mode);
        const QRect symbolRect(QPoint(left, content.top() + (content.height() - iconSize().height()) / 2), iconSize());
        if (!isEnabled())
            painter.setOpacity(disabledAlpha / 255.0);
        painter.drawPixmap(symbolRect, symbol);
        // Only the symbol is faded by opacity; the text colour below carries its own alpha and
        // would otherwise be dimmed twice.
        painter.setOpacity(1.0);
        left += iconWidth;
    }
    QColor colour = palette().color(QPalette::ButtonText);
    if (!isEnabled())
        colour = QColor(255, 255, 255, disabledAlpha);
    painter.setPen(colour);
    // QRect::right() is the last column inside the rectangle, hence the + 1 to reach the full
    // remaining width.
    painter.drawText(QRect(left, content.top(), content.right() - left + 1, content.height()),
                     textFlags | Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus() && isEnabled())
        FocusRing::paint(painter, QRectF(rect()), focusRadius, FocusRing::surfaceOf(*this));
}

} // namespace kestrelink
