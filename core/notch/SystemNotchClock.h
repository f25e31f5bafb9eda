#pragma once

#include "core/notch/NotchClock.h"

#include <QHash>
#include <QObject>

class QTimer;

namespace kestrelink {

// The notch panel's clock on the event loop: Qt timers and Qt's animation timer.
class SystemNotchClock : public QObject, public NotchClock {
    Q_OBJECT
public:
    explicit SystemNotchClock(QObject* parent = nullptr);

    TaskId schedule(double delaySeconds, std::function<void()> task) override;
    void cancel(TaskId task) override;
    void play(QVariantAnimation* animation, double delaySeconds,
              std::function<void()> finished) override;
    void discard(QVariantAnimation* animation) override;

private:
    QHash<TaskId, QTimer*> m_tasks;
    TaskId m_nextId = 1;
};

} // namespace kestrelink
