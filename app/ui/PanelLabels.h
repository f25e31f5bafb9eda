#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kestrelink {

// Gives a widget's text one colour in every palette role that draws text.
void setTextColor(QWidget* widget, const QColor& color);
// A plain-text label in the panel font.
QLabel* makeLabel(const QString& text, int size, QFont::Weight weight, const QColor& color, QWidget* parent = nullptr);
// A label that shows one symbol `size` points square; its accessible name is the symbol's.
QLabel* makeSymbol(const QString& name, int size, const QColor& color, QWidget* parent = nullptr);

} // namespace kestrelink
