/*
 * Draws one frame of the pill, either into a wide view or into a square tray icon. Both ways share
 * the fill, the glyph and the timer font, and take all that changes from the frame passed in, so
 * the renderer holds no state but its font. Positions and fades of the wide pill come from
 * MeetingPillGeometry, while the tray icon scales its own layout from the icon's size.
 */
#include "app/shell/MeetingPillRenderer.h"

#include "app/ui/MicrophoneGlyph.h"
#include "core/shell/MeetingPillGeometry.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrelink {

namespace {

// Mixes each channel in a straight line, alpha included: 0 gives `from`, 1 gives `to`.
QColor blended(const QColor& from, const QColor& to, double fraction)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * fraction),
                            float(from.greenF() + (to.greenF() - from.greenF()) * fraction),
                            float(from.blueF() + (to.blueF() - from.blueF()) * fraction),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * fraction));
}

// The clamp keeps a computed alpha within the 0 to 1 that QColor accepts.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// The platform's dark grey, towards which a paused pill is dimmed.
const QColor darkGray = QColor::fromRgbF(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);

void fillPill(QPainter& painter, const QPainterPath& path, const QRectF& rect, bool paused)
{
    const QColor fill = MeetingPillRenderer::recordingFillColor(paused);
    const QColor end = blended(fill, Qt::white, 0.1);
    // With y growing downwards, position 0 is the bottom edge, so the plain colour sits there and
    // the fill turns a tenth lighter towards the top.
    QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
    gradient.setColorAt(0.0, fill);
    gradient.setColorAt(1.0, end);
    painter.fillPath(path, gradient);
    QPen stroke(withAlpha(Qt::white, 0.15));
    stroke.setWidthF(0.6);
    painter.strokePath(path, stroke);
}

} // namespace

MeetingPillRenderer::MeetingPillRenderer(QFont timerFont)
    : m_timerFont(std::move(timerFont))
{
}

QFont MeetingPillRenderer::defaultTimerFont()
{
    // Sized in pixels rather than points, so the text does not grow with the screen's font
    // resolution.
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

QColor MeetingPillRenderer::trayGlyphColor()
{
    return QColor(245, 245, 245);
}

QColor MeetingPillRenderer::trayGlyphOutlineColor()
{
    return QColor(20, 20, 20, 235);
}

QColor MeetingPillRenderer::recordingFillColor(bool paused)
{
    const QColor green = QColor::fromRgbF(0.35f, 1.0f, 0.16f);
    // Paused moves 58% of the way to the grey: the green channel falls from 1.0 to about 0.61,
    // while red stays near 0.34.
    return paused ? blended(green, darkGray, 0.58) : green;
}

double MeetingPillRenderer::timeTextWidth(const QString& text) const
{
    // Measured with the same font that paint draws with; a different one here would make the pill
    // too wide or too narrow for its time.
    return QFontMetricsF(m_timerFont).horizontalAdvance(text);
}

double MeetingPillRenderer::recordingWidth(const QString& text) const
{
    return MeetingPillGeometry::recordingWidth(timeTextWidth(text));
}

void MeetingPillRenderer::paint(QPainter& painter, const QSizeF& viewSize,
                                const MeetingPillFrame& frame, const QColor& idleGlyphColor) const
{
    namespace G = MeetingPillGeometry;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double height = viewSize.height();
    const QRectF pill = G::pillRect(frame.animatedWidth, height);
    // Half the height as radius makes both ends full half circles.
    const double radius = pill.height() / 2.0;
    QPainterPath pillPath;
    pillPath.addRoundedRect(pill, radius, radius);

    if (frame.recording)
        fillPill(painter, pillPath, pill, frame.paused);

    const QColor glyphColor = frame.recording ? withAlpha(Qt::black, 0.88) : idleGlyphColor;
    drawMicrophoneGlyph(painter, glyphColor, G::glyphRect(height));

    if (frame.recording) {
        painter.save();
        // The drawn width is animated and can differ from what the text needs, so dot, time and
        // sheen are cut at the pill's edge. The inner save and restore confine the clip to them.
        painter.setClipPath(pillPath);
        // Paused or with reduced motion the dot is asked for its steady alpha and the sheen is
        // left out.
        const bool steady = frame.paused || frame.reduceMotion;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Qt::black, G::dotAlpha(frame.progress, frame.t, steady)));
        painter.drawEllipse(G::dotRect(height));

        const QFontMetricsF metrics(m_timerFont);
        painter.setFont(m_timerFont);
        painter.setPen(withAlpha(Qt::black, G::textAlpha(frame.progress, frame.paused)));
        const double top = G::textTop(height, metrics.height());
        // Drawing text at a point places its baseline there, hence the ascent added to the top.
        painter.drawText(QPointF(G::textX, top + metrics.ascent()), frame.timeText);

        if (!steady) {
            const G::Sheen sheen = G::sheen(frame.t, pill, frame.progress);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(Qt::white, sheen.alpha));
            painter.drawRoundedRect(sheen.rect, 0.5, 0.5);
        }
        painter.restore();
    }
    painter.restore();
}

QImage MeetingPillRenderer::render(const QSizeF& viewSize, const MeetingPillFrame& frame,
                                   const QColor& idleGlyphColor) const
{
    QImage image(viewSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, viewSize, frame, idleGlyphColor);
    return image;
}

QImage MeetingPillRenderer::renderTrayIcon(int size, const MeetingPillFrame& frame,
                                           const QColor& idleGlyphColor) const
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double s = size;
    if (!frame.recording) {
        // Tray hosts are dark on most desktops and light on some: a dark outline under the
        // glyph keeps a light glyph readable on both.
        const double margin = s * 2.0 / 24.0;
        const QRectF glyph(margin, margin, s - 2 * margin, s - 2 * margin);
        drawMicrophoneGlyph(painter, trayGlyphOutlineColor(), glyph, 0.9);
        drawMicrophoneGlyph(painter, idleGlyphColor, glyph);
        return image;
    }

    // At size 24 the tile runs from 0.5 to 23.5 with a corner radius of 5.
    const QRectF tile(s * 0.5 / 24.0, s * 0.5 / 24.0, s * 23.0 / 24.0, s * 23.0 / 24.0);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, s * 5.0 / 24.0, s * 5.0 / 24.0);
    fillPill(painter, tilePath, tile, frame.paused);

    // The glyph ends at 0.06 + 0.56 = 0.62 of the side, just where the badge begins, so the two do
    // not overlap.
    const double glyphSide = s * 0.56;
    drawMicrophoneGlyph(painter, withAlpha(Qt::black, 0.88),
                        QRectF((s - glyphSide) / 2.0, s * 0.06, glyphSide, glyphSide));

    // The badge: the running time across the bottom, shrunk until it fits the tile.
    QFont badgeFont = m_timerFont;
    badgeFont.setWeight(QFont::Bold);
    const QRectF badge(tile.left() + s * 0.04, s * 0.62, tile.width() - s * 0.08, s * 0.34);
    double pixelSize = badge.height();
    badgeFont.setPixelSize(std::max(1, int(pixelSize)));
    // At size 24 the badge is 8.16 high, so the font starts at 8 pixels and tries 7, then 6, as
    // the half steps are cut to whole pixels. It stops at one pixel even if the text is still too
    // wide.
    while (pixelSize > 1 && QFontMetricsF(badgeFont).horizontalAdvance(frame.timeText) > badge.width()) {
        pixelSize -= 0.5;
        badgeFont.setPixelSize(std::max(1, int(pixelSize)));
    }
    painter.setFont(badgeFont);
    painter.setPen(withAlpha(Qt::black, MeetingPillGeometry::textAlpha(frame.progress, frame.paused)));
    painter.drawText(badge, Qt::AlignCenter, frame.timeText);
    return image;
}

} // namespace kestrelink
