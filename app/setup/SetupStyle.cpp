/*
 * Builds the shared look of the setup: free functions supply colours, a palette and ready-made
 * labels and layouts, and two button classes paint themselves. The helpers build on one another,
 * so secondary text is ordinary text recoloured through its palette, and a symbol row combines a
 * pixmap label with a text label. Both buttons draw a rounded rectangle and, when focused, a ring
 * of the same radius. A card is filled by its owner through its content row and then finished,
 * while the primary button draws its title itself and derives its size hint from it.
 */
#include "app/setup/SetupStyle.h"

#include "app/ui/AccessibleRole.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

namespace SetupStyle {

QColor background() { return QColor::fromRgbF(0.085f, 0.085f, 0.095f); }
QColor secondaryText() { return DarkAppearance::secondaryText(); }
QColor orange() { return systemColor(SystemColor::orange); }
QColor pink() { return QColor(255, 55, 95); }
QColor purple() { return systemColor(SystemColor::purple); }
QColor cyan() { return systemColor(SystemColor::cyan); }
QColor mint() { return StatusColor::mint(); }

QColor color(SetupColor color)
{
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // SetupColor. A value outside the listed cases falls through to orange below.
    switch (color) {
    case SetupColor::orange: return orange();
    case SetupColor::cyan: return cyan();
    case SetupColor::purple: return purple();
    case SetupColor::mint: return mint();
    }
    return orange();
}

QPalette palette()
{
    QPalette palette = DarkAppearance::palette();
    // A palette stores its colours per group. Setting all three keeps the background the same when
    // the window loses focus or is disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, background());
    return palette;
}

QLabel* text(const QString& text, int size, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setFont(panelFont(size, weight));
    label->setWordWrap(true);
    // Plain text stops QLabel from guessing the format, so a string with angle brackets is shown
    // as written and not rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* secondary(const QString& caption, int size, QWidget* parent)
{
    QLabel* label = text(caption, size, parent);
    setTextColor(label, secondaryText());
    return label;
}

void setTextColor(QLabel* label, const QColor& color)
{
    // The label's current palette is copied and one role replaced, so its other colours stay as
    // they were. WindowText is the role QLabel draws its text with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The pixmap is requested for the label's device pixel ratio at this moment, and it is not
    // rendered again here if the label later moves to a screen with another ratio.
    label->setPixmap(SymbolIcon::pixmap(name, size, color, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing, int inset)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* symbolLabel(const QString& symbolName, const QString& caption, const QColor& symbolColor, int size,
                     QWidget* parent, QLabel** textOut)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The symbol is two larger than the text, so a size of 12 gives a 14 symbol. Top alignment
    // keeps it beside the first line when the caption wraps.
    layout->addWidget(symbol(symbolName, size + 2, symbolColor, row), 0, Qt::AlignTop);
    QLabel* label = text(caption, size, row);
    layout->addWidget(label, 1);
    row->setAccessibleName(caption);
    if (textOut)
        *textOut = label;
    return row;
}

} // namespace SetupStyle

SetupCard::SetupCard(const QString& accessibleName, qreal radius, int inset, QWidget* parent)
    : QAbstractButton(parent)
    , m_content(new QHBoxLayout(this))
    , m_radius(radius)
{
    setAccessibleRole(*this, QAccessible::RadioButton);
    setAccessibleName(accessibleName);
    setText(accessibleName);
    m_content->setContentsMargins(inset, inset, inset, inset);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);
}

// Must follow the filling of content(), because the style is applied to the card as it stands at
// the time of the call.
void SetupCard::finishContent()
{
    FullAreaButtonStyle::apply(this);
}

void SetupCard::setFillOpacity(qreal opacity)
{
    // An unchanged opacity returns early and causes no repaint.
    if (qFuzzyCompare(opacity, m_fillOpacity))
        return;
    m_fillOpacity = opacity;
    update();
}

void SetupCard::setSelected(bool selected)
{
    // QAbstractButton ignores setChecked on a button that is not checkable, so this has to come
    // first. A click does not toggle the state, since nextCheckState is overridden to do nothing,
    // and the owner decides through this method which card is checked.
    setCheckable(true);
    setChecked(selected);
}

void SetupCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    // A disabled card keeps 60 % of its fill: the initial 0.04 becomes 0.024.
    painter.fillPath(shape, whiteAt(isEnabled() ? m_fillOpacity : m_fillOpacity * 0.6));
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), m_radius);
}

SetupPrimaryButton::SetupPrimaryButton(const QString& title, int fontSize, QMargins padding, qreal radius,
                                       QWidget* parent)
    : QAbstractButton(parent)
    , m_padding(padding)
    , m_radius(radius)
{
    setText(title);
    setFont(panelFont(fontSize, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize SetupPrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Padding is added around the title's advance width and the font's line height. With 20 left
    // and right, a title 100 wide asks for 140.
    return {metrics.horizontalAdvance(text()) + m_padding.left() + m_padding.right(),
            metrics.height() + m_padding.top() + m_padding.bottom()};
}

void SetupPrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity is set before anything is drawn, so the fill, the focus ring and the title all
    // fade together while the button is down.
    if (isDown())
        painter.setOpacity(FullAreaButtonStyle::pressedOpacity);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(shape, isEnabled() ? QColor(Qt::white) : whiteAt(0.08));
    if (hasFocus() && isEnabled())
        FocusRing::paint(painter, QRectF(rect()), m_radius, FocusRing::Surface::light);
    painter.setPen(isEnabled() ? QColor(Qt::black) : SetupStyle::secondaryText());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kestrelink
