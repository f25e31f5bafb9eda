/*
 * Times the current run of silent samples and reports the end once it is long enough.
 */
#include "core/meetings/MeetingEndDetection.h"

namespace kestrelink {

bool MeetingEndDetection::update(std::optional<bool> active, MeetingClock::time_point now, const Rules& rules)
{
    // Runs before lastSample is overwritten, since the gap is measured from the previous sample.
    if (lastSample && now - *lastSample > rules.gap)
        inactiveSince.reset();
    lastSample = now;
    if (!active || *active) {
        inactiveSince.reset();
        return false;
    }
    if (!inactiveSince) {
        inactiveSince = now;
        return false;
    }
    return now - *inactiveSince >= rules.silence;
}

} // namespace kestrelink
