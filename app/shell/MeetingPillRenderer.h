#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>

class QPainter;

namespace kestrelink {

// One frame of the meeting pill.
struct MeetingPillFrame {
    bool recording = false;
    bool paused = false;
    bool reduceMotion = false;
    // The drawn width of the pill and the width animation's progress (0 to 1).
    double animatedWidth = 26.0;
    double progress = 1.0;
    // Seconds on a steady scale, for the dot's pulse and the sheen.
    double t = 0.0;
    QString timeText;
};

// Draws the meeting pill: a plain microphone glyph while no meeting records; a green,
// rounded pill with the glyph, a pulsing dot and the running time while one does, dimmed
// when paused. The tray shows a square icon, so the same parts are also drawn into a square.
class MeetingPillRenderer {
public:
    explicit MeetingPillRenderer(QFont timerFont = defaultTimerFont());

    // Size 12, medium weight; digits of the usual UI fonts are all equally wide.
    static QFont defaultTimerFont();
    static QColor recordingFillColor(bool paused);
    // The idle tray glyph: light, over a dark outline, so that it reads on dark and light
    // panels alike.
    static QColor trayGlyphColor();
    static QColor trayGlyphOutlineColor();

    const QFont& timerFont() const { return m_timerFont; }
    double timeTextWidth(const QString& text) const;
    // The pill's width while recording with this time text.
    double recordingWidth(const QString& text) const;

    // Paints the pill into a view of `viewSize`; `idleGlyphColor` is the glyph's colour when
    // no meeting records.
    void paint(QPainter& painter, const QSizeF& viewSize, const MeetingPillFrame& frame,
               const QColor& idleGlyphColor) const;
    QImage render(const QSizeF& viewSize, const MeetingPillFrame& frame,
                  const QColor& idleGlyphColor) const;

    // The square tray icon of `size` pixels: the glyph alone (over its dark outline) while
    // idle; while recording the green tile with the glyph and the running time as a badge
    // along its bottom.
    QImage renderTrayIcon(int size, const MeetingPillFrame& frame, const QColor& idleGlyphColor) const;

private:
    QFont m_timerFont;
};

} // namespace kestrelink
