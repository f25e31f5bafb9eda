#include "app/cloud/CloudPageStyle.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>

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
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; color: %1; }"
                                         "QPushButton:hover { text-decoration: underline; }")
                              .arg(color.name(QColor::HexArgb)));
    return button;
}

} // namespace CloudPageStyle

LineLimitedLabel::LineLimitedLabel(const QString& text, int lines, QWidget* parent)
    : QWidget(parent), m_text(text), m_lines(std::max(1, lines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(text);
}

QStringList LineLimitedLabel::layoutLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_lines - 1) {
            // The last line allowed takes the rest of the text, cut short where it overflows.
            QString rest = m_text.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const auto count = std::max<qsizetype>(1, layoutLines(width).size());
    return int(count) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const
{
    const int natural = fontMetrics().horizontalAdvance(m_text) + 1;
    return {std::min(natural, 480), fontMetrics().lineSpacing()};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 6, fontMetrics().lineSpacing()};
}

void LineLimitedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const int spacing = fontMetrics().lineSpacing();
    int y = fontMetrics().ascent();
    for (const QString& line : layoutLines(width())) {
        painter.drawText(0, y, line);
        y += spacing;
    }
}

} // namespace kestrelink
