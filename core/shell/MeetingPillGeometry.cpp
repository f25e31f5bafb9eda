/*
 * Computes where the parts of the meeting pill go, how opaque they are and when the next redraw is
 * due, purely from the sizes and times passed in. For the width, recordingWidth gives the target,
 * animationProgress the fraction of the way there, and pillRect the shape for the width reached.
 * Placing the window is a separate calculation in whole screen coordinates, which tries a few
 * positions in order of preference.
 */
#include "core/shell/MeetingPillGeometry.h"

#include "core/meetings/ElapsedTime.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrelink::MeetingPillGeometry {

QString timeText(double seconds)
{
    return formatElapsed(seconds);
}

double recordingWidth(double timeTextWidth)
{
    // A text 30.2 wide needs 30.2 + 39 + 8 = 77.2, which is rounded up to 78 so that the text
    // keeps its full room.
    return std::ceil(timeTextWidth + textX + textTrailing);
}

double itemWidth(double pillWidth)
{
    return pillWidth + statusItemPadding;
}

double animationProgress(double elapsedSeconds, bool reduceMotion)
{
    if (reduceMotion)
        return 1.0;
    // The clamp holds progress at 0 before the start and at 1 after the end. Halfway, at 0.14 s,
    // the result is already 1 - 0.5³ = 0.875.
    const double s = std::clamp(elapsedSeconds / animationSeconds, 0.0, 1.0);
    return 1.0 - std::pow(1.0 - s, 3.0);
}

QRectF pillRect(double animatedWidth, double viewHeight)
{
    // Keeps a margin of one unit around the pill and caps its height at 24. The idle width of 26
    // gives a width of 24, which is also the minimum.
    const double height = std::min(viewHeight - 2.0, 24.0);
    const double width = std::max(animatedWidth - 2.0, 24.0);
    return QRectF(1.0, (viewHeight - height) / 2.0, width, height);
}

QRectF glyphRect(double viewHeight)
{
    return QRectF(4.0, viewHeight / 2.0 - 9.0, glyphSize, glyphSize);
}

QRectF dotRect(double viewHeight)
{
    return QRectF(29.0, viewHeight / 2.0 - 1.5, 3.0, 3.0);
}

double textTop(double viewHeight, double textHeight)
{
    return viewHeight / 2.0 - textHeight / 2.0;
}

double dotAlpha(double p, double t, bool steady)
{
    // The pulse swings between 0.40 and 0.90 and repeats about every 2.6 s.
    const double a = steady ? 0.55 : 0.65 + 0.25 * std::sin(2.4 * t);
    return p * a;
}

double textAlpha(double p, bool paused)
{
    return p * (paused ? 0.72 : 0.95);
}

Sheen sheen(double t, const QRectF& pill, double p)
{
    const double f = std::fmod(t, sheenPeriodSeconds) / sheenPeriodSeconds;
    Sheen result;
    // The sine is zero at both ends of the sweep, so the jump back to the left edge is not seen.
    result.alpha = std::sin(f * std::numbers::pi) * 0.35 * p;
    // The left edge runs from 27 to 17 short of the pill's right side, so the highlight, 15 wide,
    // stops 2 before it. In a pill too narrow for that it stays at 27.
    const double x = 27.0 + f * std::max(pill.right() - 44.0, 0.0);
    result.rect = QRectF(x, pill.bottom() - 2.0, 15.0, 1.0);
    return result;
}

std::chrono::milliseconds untilTimeTextChanges(double elapsedSeconds)
{
    if (!std::isfinite(elapsedSeconds) || elapsedSeconds < 0)
        elapsedSeconds = 0;
    // At 12.25 s the next change is at 13, so the wait is 750 ms; at exactly 12 s it is a full
    // 1000 ms.
    const double next = std::floor(elapsedSeconds) + 1.0;
    // Rounded up (past the representation error of the subtraction), so that the text has
    // changed when the wait is over.
    const double milliseconds = std::ceil((next - elapsedSeconds) * 1000.0 - 1e-6);
    // Just before a full second the rounding can give zero, which would make a timer fire again
    // without any wait.
    return std::chrono::milliseconds(std::max(1LL, static_cast<long long>(milliseconds)));
}

std::optional<QRect> windowPlacement(QSize size, const QRect& area, int topMargin, const QList<QRect>& panels,
                                     int gap)
{
    // A place is free when it lies in the area and keeps `gap` away from every panel.
    const auto isFree = [&](const QRect& place) {
        // Growing the place by the gap turns the distance test into an overlap test; a panel
        // exactly `gap` away still passes.
        const QRect kept = place.adjusted(-gap, -gap, gap, gap);
        return area.contains(place)
            && std::none_of(panels.cbegin(), panels.cend(), [&kept](const QRect& panel) { return kept.intersects(panel); });
    };
    const QRect centred(QPoint(area.left() + (area.width() - size.width()) / 2, area.top() + topMargin), size);
    if (isFree(centred))
        return centred;
    // The panels at the pill's height, and those above or below its place.
    QRect row;
    QRect column;
    const QRect near = centred.adjusted(-gap, -gap, gap, gap);
    for (const QRect& panel : panels) {
        if (panel.top() <= near.bottom() && panel.bottom() >= near.top())
            row |= panel;
        if (panel.left() <= near.right() && panel.right() >= near.left())
            column |= panel;
    }
    QList<QRect> candidates;
    // Each union spans all the panels it collected, so one step past its edge clears them
    // together. QRect's right() is the last column inside, hence the + 1: with right() at 499 and
    // a gap of 10, the pill starts at 510.
    if (!row.isNull()) {
        candidates.append(QRect(QPoint(row.right() + 1 + gap, centred.top()), size));
        candidates.append(QRect(QPoint(row.left() - gap - size.width(), centred.top()), size));
    }
    if (!column.isNull())
        candidates.append(QRect(QPoint(centred.left(), column.bottom() + 1 + gap), size));
    // Each candidate is tested again, since it may leave the area or meet a panel that was not in
    // the union it was derived from.
    for (const QRect& candidate : candidates) {
        if (isFree(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace kestrelink::MeetingPillGeometry
