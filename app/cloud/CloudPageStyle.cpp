/*
 * Supplies colours and ready-made labels and buttons for a dark surface; colours are looked up or
 * built at the moment of the call, and a button's style sheet keeps the one it was made with.
 */
#include "app/cloud/CloudPageStyle.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"

#include <QLabel>
#include <QPushButton>

namespace kestrelink {

namespace CloudPageStyle {

QColor primary()
{
    return DarkAppearance::palette().color(QPalette::Active, QPalette::WindowText);
}

QColor secondary()
{
    return DarkAppearance::secondaryText();
}

QColor orange()
{
    return QColor(255, 159, 10);
}

QLabel* text(const QString& text, int size, QColor color, QFont::Weight weight, QWidget* parent)
{
    QLabel* label = makeLabel(text, size, weight, color, parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* plainButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(panelFont(callout));
    const QColor color = secondary();
    // A style sheet takes the colour as text. HexArgb writes the alpha first, as in #ccffffff; a
    // plain #rrggbb name would drop it and turn a translucent colour opaque.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; color: %1; }"
                                         "QPushButton:hover { text-decoration: underline; }")
                              .arg(color.name(QColor::HexArgb)));
    // The style sheet leaves out the style's focus mark.
    FocusRing::showOn(*button, 6);
    return button;
}

} // namespace CloudPageStyle

} // namespace kestrelink
