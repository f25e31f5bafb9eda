#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace kestrelink {

// The welcome hero's moving dot field and its sample line, as functions of the time t in
// seconds since 2001-01-01 UTC (0 while motion is reduced). An elliptical ring of dots in five
// colour bands carries waves that run outward as t grows.
namespace WelcomeHeroField {

inline constexpr int rows = 25;
inline constexpr int columns = 55;
inline constexpr int colourBands = 5;
// The refresh interval of the animation: at most ten frames a second.
inline constexpr int frameIntervalMs = 100;

struct Dot {
    double x = 0;
    double y = 0;
    // 0 … 4 from left to right: orange, pink, purple, cyan, mint.
    int band = 0;
    double opacity = 0;
};

// The dots of a field `width` × `height`, each the top-left corner of a 3 × 3 square.
// Dots outside the ring (r ≤ 0.25 or r ≥ 1) are not part of it.
std::vector<Dot> dots(double width, double height, double t);
// Appends into `out` (cleared first), so a caller redrawing often keeps one buffer.
void fillDots(std::vector<Dot>& out, double width, double height, double t);

// "“um I’ll send the draft this afternoon”" while the integer part of t / 5 is even, the
// cleaned-up "I’ll send the draft this afternoon." while it is odd.
QString sampleLine(double t);
// t for a moment.
double timeSinceReferenceDate(const QDateTime& moment);

} // namespace WelcomeHeroField

} // namespace kestrelink
