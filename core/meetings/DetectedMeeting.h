#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrelink {

// A meeting found running on this computer: what an offer names, and what a recording is
// linked to.
struct DetectedMeeting {
    // The meeting application's name from the detection table ("Zoom"), or a browser's
    // identifier ("org.mozilla.firefox"); activity samples are taken of it.
    QString id;
    // The name the user reads.
    QString appName;
    // The meeting window's title, when one was read.
    std::optional<QString> title;

    bool operator==(const DetectedMeeting&) const = default;
};

} // namespace kestrelink

Q_DECLARE_METATYPE(kestrelink::DetectedMeeting)
