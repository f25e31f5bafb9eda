/*
 * Drops stale sightings, records the current poll, then picks the meetings to offer. The order
 * matters: firstSeen.at(id) relies on the recording loop having given each active id a start.
 */
#include "core/meetings/MeetingDetectionSession.h"

namespace kestrelink {

QStringList MeetingDetectionSession::update(const std::set<QString>& active, MeetingClock::time_point now,
                                            bool offeringAllowed, const Rules& rules)
{
    std::erase_if(lastSeen, [&](const auto& seen) {
        if (active.contains(seen.first) || now - seen.second < rules.forgetAfter)
            return false;
        firstSeen.erase(seen.first);
        notified.erase(seen.first);
        return true;
    });
    // A meeting that vanishes before it was offered has to be seen for the full time again.
    std::erase_if(firstSeen, [&](const auto& seen) {
        return !active.contains(seen.first) && !notified.contains(seen.first);
    });
    for (const QString& id : active) {
        // An active id is spared by the cleanup above even after a long gap between polls, so its
        // old sighting is ended here.
        if (const auto last = lastSeen.find(id); last != lastSeen.end() && now - last->second >= rules.forgetAfter) {
            firstSeen.erase(id);
            notified.erase(id);
        }
        firstSeen.try_emplace(id, now);
        lastSeen[id] = now;
    }
    // Returns before anything is marked as notified, so a meeting that came due meanwhile is
    // offered at the first poll that allows it.
    if (!offeringAllowed)
        return {};
    QStringList ready;
    for (const QString& id : active) {
        if (!notified.contains(id) && now - firstSeen.at(id) >= rules.seenBeforeOffer) {
            notified.insert(id);
            ready.append(id);
        }
    }
    return ready;
}

} // namespace kestrelink
