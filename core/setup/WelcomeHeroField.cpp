/*
 * Computes the dots and caption of an animation purely from a size and a time, so equal inputs
 * give equal frames. fillDots() does the work and dots() wraps it with a fresh buffer.
 */
#include "core/setup/WelcomeHeroField.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace kestrelink::WelcomeHeroField {

void fillDots(std::vector<Dot>& out, double width, double height, double t)
{
    out.clear();
    const double halfWidth = 0.5 * width;
    const double halfHeight = 0.5 * height;
    const double radiusX = 0.48 * width;
    const double radiusY = 0.45 * height;
    // Returns an empty field before the divisions below could use a zero radius.
    if (radiusX <= 0 || radiusY <= 0)
        return;
    for (int i = 0; i < rows; ++i) {
        const double y = height * i / rows;
        const double dy = (y - halfHeight) / radiusY;
        for (int j = 0; j < columns; ++j) {
            const double x = width * j / columns;
            const double dx = (x - halfWidth) / radiusX;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (!(r > 0.25 && r < 1))
                continue;
            // A crest keeps 16r - 1.3t constant, so it moves outward by about 0.08 of the radius
            // per second.
            const double wave = std::sin(16 * r - 1.3 * t);
            // At r = 0.5 the opacity swings between 0.09 and 0.39; near the rim the 0.03 minimum
            // takes over.
            const double opacity = std::max((1 - r) * (0.6 * (wave + 1) / 2 + 0.18), 0.03);
            out.push_back({x, y, std::min(j / 11, colourBands - 1), opacity});
        }
    }
}

std::vector<Dot> dots(double width, double height, double t)
{
    std::vector<Dot> result;
    fillDots(result, width, height, t);
    return result;
}

QString sampleLine(double t)
{
    const auto n = static_cast<long long>(std::floor(t / 5));
    return n % 2 == 0 ? QStringLiteral("“um I’ll send the draft this afternoon”")
                      : QStringLiteral("I’ll send the draft this afternoon.");
}

double timeSinceReferenceDate(const QDateTime& moment)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return double(reference.msecsTo(moment)) / 1000.0;
}

} // namespace kestrelink::WelcomeHeroField
