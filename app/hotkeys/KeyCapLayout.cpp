#include "app/hotkeys/KeyCapLayout.h"

#include <QFontMetricsF>

#include <algorithm>

namespace kestrelink {

namespace {

qreal capWidth(const QFontMetricsF& metrics, const QString& text)
{
    return std::max(KeyCapLayout::minimumCap, metrics.horizontalAdvance(text) + KeyCapLayout::textPadding);
}

qreal rowWidth(const QFontMetricsF& metrics, const QStringList& texts)
{
    qreal total = KeyCapLayout::spacing * std::max<qsizetype>(0, texts.size() - 1);
    for (const QString& text : texts)
        total += capWidth(metrics, text);
    return total;
}

} // namespace

qreal KeyCapLayout::naturalWidth(const QStringList& parts, const QFont& font)
{
    return rowWidth(QFontMetricsF(font), parts);
}

KeyCapLayout KeyCapLayout::fit(const QStringList& parts, const QFont& font, const QRectF& room)
{
    KeyCapLayout layout;
    layout.font = font;
    QStringList texts = parts;
    // A smaller font first: the whole label stays readable.
    while (rowWidth(QFontMetricsF(layout.font), texts) > room.width()
           && layout.font.pixelSize() > smallestPixelSize)
        layout.font.setPixelSize(layout.font.pixelSize() - 1);
    const QFontMetricsF metrics(layout.font);
    // Then the widest label loses its end, one at a time, until the row fits.
    for (int round = 0; round < 4 * texts.size() && rowWidth(metrics, texts) > room.width(); ++round) {
        qsizetype widest = 0;
        for (qsizetype i = 1; i < texts.size(); ++i) {
            if (capWidth(metrics, texts[i]) > capWidth(metrics, texts[widest]))
                widest = i;
        }
        const qreal excess = rowWidth(metrics, texts) - room.width();
        const qreal textRoom = std::max<qreal>(0, capWidth(metrics, texts[widest]) - excess - textPadding);
        const QString shorter = metrics.elidedText(parts[widest], Qt::ElideRight, textRoom);
        // An ellipsis alone is as narrow as a label gets.
        texts[widest] = shorter.isEmpty() ? QStringLiteral("…") : shorter;
        if (textRoom <= 0)
            break;
    }

    const qreal height = std::max(minimumCap, metrics.height() + 4);
    qreal left = room.left() + (room.width() - rowWidth(metrics, texts)) / 2;
    for (const QString& text : texts) {
        const qreal width = capWidth(metrics, text);
        layout.caps.append({QRectF(left, room.top() + (room.height() - height) / 2, width, height), text});
        left += width + spacing;
    }
    return layout;
}

} // namespace kestrelink
