#include "app/ui/LineLimitedLabel.h"

#include <QPainter>
#include <QTextLayout>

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

LineLimitedLabel::LineLimitedLabel(const QString& text, const QFont& font, const QColor& color, int maxLines,
                                   QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
    , m_maxLines(qMax(1, maxLines))
{
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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

QStringList LineLimitedLabel::linesFor(int width) const
{
    if (m_text.isEmpty())
        return {};
    // The layout breaks only at a line separator, not at a newline character.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return wrappedLines(text, font(), qMax(1, width), m_maxLines);
}

QStringList LineLimitedLabel::shownLines() const
{
    return linesFor(width());
}

int LineLimitedLabel::heightForWidth(int width) const
{
    return int(qMax<qsizetype>(1, linesFor(width).size())) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const
{
    const int natural = fontMetrics().horizontalAdvance(m_text.section(QLatin1Char('\n'), 0, 0));
    const int width = qMin(natural, 360);
    return {width, heightForWidth(qMax(width, 1))};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().lineSpacing()};
}

void LineLimitedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color);
    const int lineHeight = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : shownLines()) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

} // namespace kestrelink
