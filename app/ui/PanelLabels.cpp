/*
 * Builds text and symbol labels and colours widget text through the palette. A text label can be
 * recoloured later with setTextColor, while a symbol's colour is drawn into its pixmap and changes
 * only with a new one.
 */
#include "app/ui/PanelLabels.h"

#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"

#include <QApplication>
#include <QLabel>

namespace kestrelink {

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text, int size, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(panelFont(size, weight));
    // Without this QLabel guesses the format, and text that looks like markup would be rendered as
    // such.
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, color);
    return label;
}

QLabel* makeSymbol(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::pixmap(name, size, color, qApp->devicePixelRatio()));
    label->setFixedSize(size, size);
    label->setAccessibleName(name);
    return label;
}

} // namespace kestrelink
