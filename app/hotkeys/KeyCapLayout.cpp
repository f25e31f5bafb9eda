#include "app/hotkeys/KeyCapLayout.h"

#include <QFontMetricsF>

#include <algorithm>

namespace kestrelink {

namespace {

// A whole label's cap is at least square; a shortened one is only as wide as what it shows.
qreal capWidth(const QFontMetricsF& metrics, const QString& text, bool shortened = false)
{
    const qreal width = metrics.horizontalAdvance(text) + KeyCapLayout::textPadding;
    return shortened ? width : std::max(KeyCapLayout::minimumCap, width);
}

qreal rowWidth(const QFontMetricsF& metrics, const QStringList& texts, const QList<bool>& shortened = {})
{
    qreal total = KeyCapLayout::spacing * std::max<qsizetype>(0, texts.size() - 1);
    for (qsizetype i = 0; i < texts.size(); ++i)
        total += capWidth(metrics, texts[i], i < shortened.size() && shortened[i]);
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
    // Then the widest labels lose their ends, the widest first, each once, until the row fits.
    QList<bool> shortened(texts.size(), false);
    QList<bool> tried(texts.size(), false);
    while (rowWidth(metrics, texts, shortened) > room.width()) {
        qsizetype widest = -1;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (!tried[i] && (widest < 0 || capWidth(metrics, texts[i]) > capWidth(metrics, texts[widest])))
                widest = i;
        }
        if (widest < 0)
            break;
        const qreal excess = rowWidth(metrics, texts, shortened) - room.width();
        const QString shorter =
            metrics.elidedText(parts[widest], Qt::ElideRight, capWidth(metrics, texts[widest]) - excess - textPadding);
        // An ellipsis alone is as narrow as a label gets.
        texts[widest] = shorter.isEmpty() ? QStringLiteral("…") : shorter;
        shortened[widest] = texts[widest] != parts[widest];
        tried[widest] = true;
    }

    const qreal height = std::max(minimumCap, metrics.height() + 4);
    qreal left = room.left() + (room.width() - rowWidth(metrics, texts, shortened)) / 2;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const qreal width = capWidth(metrics, texts[i], shortened[i]);
        layout.caps.append({QRectF(left, room.top() + (room.height() - height) / 2, width, height), texts[i]});
        left += width + spacing;
    }
    return layout;
}

} // namespace kestrelink
