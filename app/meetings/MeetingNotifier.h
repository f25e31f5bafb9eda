#pragma once

#include "core/meetings/DetectedMeeting.h"

#include <QObject>
#include <QString>

#include <functional>

namespace kestrelink {

// The desktop's notifications as meeting detection uses them: one offer to record on the
// screen at a time, with the buttons "Start recording" and "Not now". Main thread only; every
// `done` runs later, on the main thread.
class MeetingNotifier : public QObject {
    Q_OBJECT
public:
    // The answers an offer can get: clicking the notification itself, or one of its buttons.
    static inline const QString defaultAction = QStringLiteral("default");
    static inline const QString recordAction = QStringLiteral("record-meeting");
    static inline const QString dismissAction = QStringLiteral("dismiss-meeting");

    using QObject::QObject;
    ~MeetingNotifier() override = default;

    // Whether offers can be shown with their buttons.
    virtual void checkAuthorization(std::function<void(bool authorized)> done) = 0;
    // Shows the offer of `meeting` in place of the one shown; `done(false)` when it could not
    // be shown.
    virtual void post(const DetectedMeeting& meeting, std::function<void(bool posted)> done) = 0;
    // Takes the offer shown off the screen; nothing when none is shown.
    virtual void withdraw() = 0;
    // Shows a plain notification saying that offers will come this way, so that turning
    // notifications on has an answer the user sees; `done(false)` when none could be shown.
    virtual void confirm(std::function<void(bool shown)> done) = 0;

Q_SIGNALS:
    // The user answered the offer shown for `meetingID`.
    void responded(const QString& meetingID, const QString& action);
};

} // namespace kestrelink
