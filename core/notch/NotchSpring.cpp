#include "core/notch/NotchSpring.h"

#include <cmath>

namespace kestrelink {

namespace {
constexpr double decay = 20.16;                  // ζ·ω
constexpr double dampedFrequency = 19.43127376164517; // ω·√(1 − ζ²)
constexpr double sineWeight = 1.037502751867623;      // ζ / √(1 − ζ²)
} // namespace

double NotchSpring::progressAt(double seconds)
{
    return 1 - std::exp(-decay * seconds) * (std::cos(dampedFrequency * seconds) +
                                             sineWeight * std::sin(dampedFrequency * seconds));
}

const std::array<double, NotchSpring::sampleCount>& NotchSpring::samples()
{
    static const std::array<double, sampleCount> values = [] {
        std::array<double, sampleCount> s{};
        const int last = sampleCount - 1;
        for (int i = 0; i < last; ++i)
            s[i] = progressAt(duration * i / last);
        // The spring has not quite come to rest at the end; the shape must.
        s[last] = 1;
        return s;
    }();
    return values;
}

} // namespace kestrelink
