/*
 * Eases a stored level toward each new reading by a share that grows with the time since the
 * previous one.
 */
#include "core/dictation/LiveVoiceEnvelope.h"

#include <algorithm>
#include <cmath>

namespace kestrelink {

double LiveVoiceEnvelope::update(double input, double time)
{
    double dt = 0.025;
    if (previousTime) {
        const double d = time - *previousTime;
        // A repeated or backward time still counts as 1 ms, and a long pause as 100 ms.
        dt = d < 0.001 ? 0.001 : std::min(d, 0.1);
    }
    previousTime = time;

    double x = input;
    if (!std::isfinite(x) || x <= 0)
        x = 0;
    else if (x > 1)
        x = 1;

    const double timeConstant = x > level ? 0.07 : 0.22;
    level += (x - level) * (1 - std::exp(-dt / timeConstant));
    if (level < 0.002 && x == 0)
        level = 0;
    return level;
}

} // namespace kestrelink
