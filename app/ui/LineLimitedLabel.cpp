/*
 * Wraps a plain string into a bounded number of lines and paints them one line spacing apart.
 * Painting and the height calculation both go through layoutLines, so the height reported for a
 * width matches what is drawn at that width. No wrapped lines are stored: they are worked out
 * again from the text, the font and the width on each call, so a new text only has to request new
 * geometry and a repaint.
 */
#include "app/ui/LineLimitedLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace kestrelink {

QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With maxLines 3 this holds once two lines are stored. The last line takes all the
        // remaining text, not just its own part, so that elidedText sees the overflow and cuts it;
        // a rest that fits stays whole. maxLines must be at least 1, as 0 would never match and
        // leave the text unlimited.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

LineLimitedLabel::LineLimitedLabel(const QString& text, int lines, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_lines(std::max(1, lines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(text);
}

void LineLimitedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList LineLimitedLabel::layoutLines(int width) const
{
    if (m_text.isEmpty() || width <= 0)
        return {};
    // The layout breaks at a line separator, not at a newline character.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return wrappedLines(text, font(), width, m_lines);
}

int LineLimitedLabel::heightForWidth(int width) const
{
    // An empty text or a width of 0 gives no lines but still takes the height of one.
    const auto count = std::max<qsizetype>(1, layoutLines(width).size());
    return int(count) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const
{
    // Only the first paragraph is measured, and a 700 pixel one asks for 480; the height for
    // several lines comes from heightForWidth.
    const int natural = fontMetrics().horizontalAdvance(m_text.section(QLatin1Char('\n'), 0, 0)) + 1;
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
    // drawText places the baseline at y, so the first line starts one ascent down.
    int y = fontMetrics().ascent();
    for (const QString& line : layoutLines(width())) {
        painter.drawText(0, y, line);
        y += spacing;
    }
}

} // namespace kestrelink
