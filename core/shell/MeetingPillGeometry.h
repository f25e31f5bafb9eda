#pragma once

#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

#include <chrono>
#include <optional>

namespace kestrelink {

// The fixed measures of the meeting pill, in its own top-left-origin coordinates.
namespace MeetingPillGeometry {

inline constexpr double idleWidth = 26.0;
inline constexpr double statusItemPadding = 2.0;
inline constexpr double textX = 39.0;
inline constexpr double textTrailing = 8.0;
inline constexpr double animationSeconds = 0.28;
inline constexpr double sheenPeriodSeconds = 2.8;
inline constexpr double glyphSize = 18.0;

// The running time shown in the pill: whole minutes and seconds, "%02d:%02d", the minutes
// not wrapped at 60. Negative or non-finite input reads as zero.
QString timeText(double seconds);

// Width of the pill while recording, for a time text of the given measured width.
double recordingWidth(double timeTextWidth);
// The width the item holding the pill is asked to take for a pill of `pillWidth`.
double itemWidth(double pillWidth);

// Progress of a width animation `elapsedSeconds` after it began: ease-out cubic over
// 0.28 s, or finished at once when motion is to be reduced.
double animationProgress(double elapsedSeconds, bool reduceMotion);

QRectF pillRect(double animatedWidth, double viewHeight);
QRectF glyphRect(double viewHeight);
QRectF dotRect(double viewHeight);
// Top of the time text for a text of `textHeight`, centred on the view's mid-height.
double textTop(double viewHeight, double textHeight);

// Opacity of the pulsing dot at time `t` (seconds) for animation progress `p`.
double dotAlpha(double p, double t, bool steady);
// Opacity of the time text.
double textAlpha(double p, bool paused);

// The thin highlight that sweeps across the pill every 2.8 s.
struct Sheen {
    QRectF rect;
    double alpha = 0;
};
Sheen sheen(double t, const QRectF& pill, double p);

// How long until the running time shown for `elapsedSeconds` turns to the next second (at
// least 1 ms). The tray shows nothing else that moves, so this is when a running recording
// needs its next redraw.
std::chrono::milliseconds untilTimeTextChanges(double elapsedSeconds);

// Where the pill's window of `size` goes on the screen's free `area`: centred, `topMargin`
// below its top; where that would cover or touch one of the program's panels (`panels`, in
// the same coordinates), beside them at the same height, on their right and else on their
// left, `gap` away; else `gap` below them, centred. None where it fits nowhere (a panel that
// covers the screen): the pill then does not show.
std::optional<QRect> windowPlacement(QSize size, const QRect& area, int topMargin, const QList<QRect>& panels,
                                     int gap);

} // namespace MeetingPillGeometry

} // namespace kestrelink
