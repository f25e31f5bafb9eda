#pragma once

#include "core/meetings/DetectedMeeting.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace kestrelink {

// What the meeting coordinator asks of meeting detection. Main thread only.
class MeetingDetectionProbes {
public:
    virtual ~MeetingDetectionProbes() = default;
    // The meeting a new recording is linked to: the detected meeting it was started for (the
    // detector's value, passed through unchanged), else the single meeting now using the
    // microphone; none for an unlinked recording.
    virtual std::optional<DetectedMeeting> linkedMeeting(const QVariant& detected) = 0;
    // Takes one activity sample of the linked meeting; true once the meeting has ended.
    virtual bool meetingHasEnded(const QString& meetingID) = 0;
    // Forgets the samples taken so far, so that every recording begins with no history.
    virtual void resetEndDetection() = 0;
};

} // namespace kestrelink
