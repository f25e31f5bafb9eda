#include "app/assistant/QuotedSelectionText.h"

#include <QFontMetrics>
#include <QRect>

namespace kestrelink {

QString QuotedSelectionText::text(const QString& selection, const QFont& font, int width)
{
    const bool same = m_width == width && m_font == font && m_selection.size() == selection.size()
        && (m_selection.constData() == selection.constData() || m_selection == selection);
    if (!same) {
        m_selection = selection;
        m_font = font;
        m_width = width;
        m_text = elidedToLines(selection, font, width, lines);
        ++m_shortenings;
    }
    return m_text;
}

QString elidedToLines(const QString& text, const QFont& font, int width, int lines)
{
    if (width <= 0)
        return text;
    const QFontMetrics metrics(font);
    const int allowed = metrics.lineSpacing() * lines;
    auto fits = [&](const QString& candidate) {
        return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, candidate).height()
            <= allowed;
    };
    // No character is narrower than a pixel (a line break ends a line), so nothing beyond this
    // many characters can show; measuring only them keeps long selections cheap.
    const qsizetype reach = qsizetype(lines) * (width + 1);
    if (text.size() <= reach && fits(text))
        return text;
    const QString candidates = text.left(reach);
    int low = 0;
    int high = int(candidates.size());
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (fits(candidates.left(middle) + QChar(0x2026)))
            low = middle;
        else
            high = middle - 1;
    }
    return text.left(low) + QChar(0x2026);
}

} // namespace kestrelink
