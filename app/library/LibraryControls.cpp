/*
 * Draws the buttons of the window by hand and supplies a paragraph label and two colour helpers.
 * Each button's constructor sets its font, focus and click behaviour through prepare(), and its
 * paintEvent() then draws the frame, symbol and title from the checked and focus state. The
 * paddings in a sizeHint() are the ones its paintEvent() draws with, so a change to one needs the
 * same change in the other. Focus rings come last, on top of everything else.
 */
#include "app/library/LibraryControls.h"

#include "app/ui/AccessibleRole.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

namespace {

// Filling a path uses neither the painter's pen nor its brush, so no outline appears and both stay
// as the caller set them.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

// Buttons of the window: the whole frame takes clicks, and the content dims while pressed.
void prepare(QAbstractButton* button, const QFont& font)
{
    button->setFont(font);
    // Buttons take the focus by Tab but not by a click, so a mouse press neither shows the ring
    // nor takes the keyboard from another widget.
    button->setFocusPolicy(Qt::TabFocus);
    FullAreaButtonStyle::apply(button);
}

// A wide button with a title, and one of a group the user chooses from when `choice`.
void prepareTitled(QAbstractButton* button, const QString& title, const QFont& font, bool choice)
{
    button->setText(title);
    button->setAccessibleName(title);
    button->setCheckable(choice);
    // Qt does not uncheck the siblings when one of the group is checked.
    button->setAutoExclusive(false);
    prepare(button, font);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

} // namespace

SegmentButton::SegmentButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    // Each segment shows its own list in the same place: a page tab, selected while chosen.
    setAccessibleRole(*this, QAccessible::PageTab);
    prepareTitled(this, title, panelFont(12, QFont::Medium), true);
}

QSize SegmentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 8 on each side of the centred title: a text 40 wide and 15 high gives 56 by 31.
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 16};
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked())
        fillRounded(painter, QRectF(rect()), 7, whiteAt(0.10));
    painter.setFont(font());
    painter.setPen(whiteAt(isChecked() ? 1.0 : 0.7));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), 7);
}

RoundIconButton::RoundIconButton(const QString& symbol, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    prepare(this, panelFont(18));
    setFixedSize(40, 40);
}

void RoundIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blackAt(0.18));
    painter.drawEllipse(QRectF(rect()));
    const int size = 18;
    // Centred by the spare space: (40 - 18) / 2 puts the symbol 11 from the left and the top. The
    // pixmap is made for the screen's pixel ratio to stay sharp.
    painter.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0),
                       SymbolIcon::pixmap(m_symbol, size, whiteAt(0.85), devicePixelRatioF()));
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), width() / 2.0);
}

SidebarButton::SidebarButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    // Not checkable as built here, and Qt ignores setChecked() on such a button. The highlight in
    // paintEvent() therefore needs setCheckable(true) first.
    prepareTitled(this, title, panelFont(14, QFont::Medium), false);
}

QSize SidebarButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Symbol 14, gap 10 and a margin of 14 at both ends. A title 60 wide gives 112; paintEvent()
    // starts the text at 14 + 14 + 10 = 38 and stops 14 before the edge, which leaves exactly 60.
    return {metrics.horizontalAdvance(text()) + 14 + 10 + 28, qMax(metrics.height(), 14) + 28};
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked())
        fillRounded(painter, QRectF(rect()), 10, whiteAt(0.12));
    const int symbolSize = 14;
    const QColor color = whiteAt(0.92);
    painter.drawPixmap(QPointF(14, (height() - symbolSize) / 2.0),
                       SymbolIcon::pixmap(m_symbol, symbolSize, color, devicePixelRatioF()));
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(rect().adjusted(14 + symbolSize + 10, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), 10);
}

OptionCard::OptionCard(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setAccessibleRole(*this, QAccessible::RadioButton); // one source of two
    prepareTitled(this, title, panelFont(12, QFont::Medium), true);
}

QColor OptionCard::fill() const { return whiteAt(isChecked() ? 0.12 : 0.035); }
QColor OptionCard::border() const { return whiteAt(isChecked() ? 0.35 : 0.08); }

QSize OptionCard::sizeHint() const
{
    const QFontMetrics metrics(font());
    // From the top: margin 12, symbol 18, gap 8, the title and margin 12. A title 15 high is drawn
    // at y 38 and gives a card 65 high.
    return {metrics.horizontalAdvance(text()) + 24, 12 + 18 + 8 + metrics.height() + 12};
}

void OptionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    fillRounded(painter, frame, 12, fill());
    painter.setPen(QPen(border(), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so half a pixel of inset keeps the whole border
    // inside the card. The radius shrinks by the same half, from 12 to 11.5, to stay parallel to
    // the fill.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    const QColor color = whiteAt(0.92);
    const int symbolSize = 18;
    painter.drawPixmap(QPointF(12, 12), SymbolIcon::pixmap(m_symbol, symbolSize, color, devicePixelRatioF()));
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(QRect(12, 12 + symbolSize + 8, width() - 24, QFontMetrics(font()).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    // Inside the card's own border, which a chosen card draws light.
    if (hasFocus())
        FocusRing::paint(painter, frame.adjusted(1, 1, -1, -1), 11);
}

QColor mainAreaColor() { return QColor::fromRgbF(0.065f, 0.065f, 0.075f); }

void makeBackgroundClear(QWidget* widget)
{
    // Base is the role that lists and text fields fill their background with. It is cleared in all
    // three groups, or the fill would come back when the window loses the focus or the widget is
    // disabled.
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, Qt::transparent);
    widget->setPalette(palette);
}

TabCapsuleButton::TabCapsuleButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setAccessibleRole(*this, QAccessible::PageTab);
    prepareTitled(this, title, panelFont(13, QFont::DemiBold), true);
    // Has to follow prepareTitled(), which sets an expanding width; a capsule stays as wide as its
    // title needs.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TabCapsuleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 36, metrics.height() + 14};
}

void TabCapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(FullAreaButtonStyle::opacity(this));
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    if (isChecked()) {
        fillRounded(painter, bounds, radius, whiteAt(0.14));
        painter.setPen(QPen(whiteAt(0.13), 1));
        // No brush has been set on the painter, so this adds only the outline over the fill.
        painter.drawRoundedRect(bounds, radius, radius);
    }
    painter.setFont(font());
    painter.setPen(isChecked() ? QColor(Qt::white) : whiteAt(0.55));
    painter.drawText(rect(), Qt::AlignCenter, text());
    // Inside the outline the shown tab draws.
    if (hasFocus()) {
        // The opacity set above dims the content; the ring is drawn at full strength regardless.
        painter.setOpacity(1);
        FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1);
    }
}

bool TabCapsuleButton::hitButton(const QPoint& pos) const
{
    // Clicks in the corners outside the round ends do not count. At a height of 30 the radius is
    // 15, so the point (1, 1), about 20 from the centre of the left end at (15, 15), misses.
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return capsule.contains(pos);
}

ParagraphLabel::ParagraphLabel(int size, QFont::Weight weight, const QColor& color, int lineSpacing, QWidget* parent)
    : QLabel(parent), m_lineSpacing(lineSpacing)
{
    setFont(panelFont(size, weight));
    // The line height is set through markup, so the label reads its text as rich text, and
    // setParagraph() has to escape what it is given.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    QPalette palette = this->palette();
    // Both text roles get the colour, so it holds whichever of them the label draws with.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

void ParagraphLabel::setParagraph(const QString& text)
{
    // The same text is not laid out again. The second test lets the first call through even for an
    // empty paragraph; after it the label holds markup and is no longer empty.
    if (text == m_paragraph && !this->text().isEmpty())
        return;
    m_paragraph = text;
    // Screen readers get the plain words instead of the markup.
    setAccessibleName(text);
    // The extra spacing is added to the font's own: 17 from the font and 5 extra give lines of
    // 22px.
    const int lineHeight = QFontMetrics(font()).lineSpacing() + m_lineSpacing;
    // Escaping comes before the line breaks are put in, or the break tags would be escaped too and
    // show as text. Both values go into a single arg() call, so a "%1" inside the paragraph is not
    // taken for a placeholder.
    setText(QStringLiteral("<div style=\"line-height: %1px\">%2</div>")
                .arg(QString::number(lineHeight),
                     text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
}

} // namespace kestrelink
