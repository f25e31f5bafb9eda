#pragma once

#include "core/meetings/MeetingEndDetection.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <set>

namespace kestrelink {

// Which meetings detection has seen, since when, and which it has already offered. A meeting
// is offered once per sighting, after it has used the microphone for `seenBeforeOffer`, and
// counts as new again once it has been gone for `forgetAfter`. Keys are meeting ids.
struct MeetingDetectionSession {
    struct Rules {
        std::chrono::milliseconds seenBeforeOffer{6'000};
        std::chrono::milliseconds forgetAfter{90'000};
    };

    // Start of the current uninterrupted sighting.
    std::map<QString, MeetingClock::time_point> firstSeen;
    // The last poll that saw the meeting.
    std::map<QString, MeetingClock::time_point> lastSeen;
    // Offered (or started) during the current sighting.
    std::set<QString> notified;

    // Records one poll that saw `active`; returns the ids to offer now, in ascending order.
    // Nothing is offered while `offeringAllowed` is false, but sightings keep ageing.
    QStringList update(const std::set<QString>& active, MeetingClock::time_point now, bool offeringAllowed,
                       const Rules& rules);
    QStringList update(const std::set<QString>& active, MeetingClock::time_point now, bool offeringAllowed)
    {
        return update(active, now, offeringAllowed, Rules{});
    }
};

} // namespace kestrelink
