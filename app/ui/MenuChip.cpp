/*
 * Shows a tool button's text and chevron as two child labels in a row, with the style painting
 * only the surface behind them. The text is held twice, by the button and by the name label, and
 * setLabel keeps the two equal; setText alone would leave the visible label as it was. The chevron
 * is a ready-made pixmap, so it is drawn again when the palette, the font or the enabled state
 * changes.
 */
#include "app/ui/MenuChip.h"

#include "app/ui/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace kestrelink {

MenuChip::MenuChip(QWidget* parent) : QToolButton(parent), m_name(new QLabel(this)), m_chevron(new QLabel(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    m_name->setObjectName(QStringLiteral("chipName"));
    m_name->setTextFormat(Qt::PlainText);
    m_chevron->setObjectName(QStringLiteral("chipChevron"));
    m_chevron->setAlignment(Qt::AlignCenter);
    // The parts only show; the button takes the pointer and is what assistive tools read.
    for (QLabel* part : {m_name, m_chevron}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        part->setFocusPolicy(Qt::NoFocus);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(chevronGap);
    row->addWidget(m_name, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    drawChevron();
}

void MenuChip::setLabel(const QString& text)
{
    setText(text);
    m_name->setText(text);
    updateGeometry();
}

QSize MenuChip::sizeHint() const
{
    // The row decides the size: a name 60 wide and a chevron of 9 give 6 + 60 + 5 + 9 + 6 = 86.
    return layout()->sizeHint();
}

void MenuChip::paintEvent(QPaintEvent*)
{
    // Only the button's hover and press surface: the text and chevron are the child labels.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Text, icon and menu arrow are taken out of the option, or the style would paint them beneath
    // the labels.
    option.text.clear();
    option.icon = QIcon();
    option.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void MenuChip::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::EnabledChange)
        drawChevron();
}

void MenuChip::drawChevron()
{
    // A font 16 high gives 8.8, rounded to 9; one 8 high gives 4, raised to the minimum of 6.
    const int size = qMax(6, qRound(fontMetrics().height() * 0.55));
    // The inactive group is not used, so the chevron keeps its colour when the window loses
    // activation.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    m_chevron->setPixmap(SymbolIcon::pixmap(QStringLiteral("chevron.down"), size,
                                            palette().color(group, QPalette::ButtonText), devicePixelRatioF()));
    m_chevron->setFixedSize(size, size);
}

} // namespace kestrelink
