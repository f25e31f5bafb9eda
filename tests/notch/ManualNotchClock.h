#pragma once

#include "core/notch/NotchClock.h"

#include <QList>
#include <QPointer>
#include <QVariantAnimation>

namespace kestrelink::test {

// A clock that only moves when the test says so. Animations are stepped frame by frame
// (one frame per millisecond) and their completions can be lost on purpose.
class ManualNotchClock : public NotchClock {
public:
    TaskId schedule(double delaySeconds, std::function<void()> task) override;
    void cancel(TaskId task) override;
    void play(QVariantAnimation* animation, double delaySeconds,
              std::function<void()> finished) override;
    void discard(QVariantAnimation* animation) override;

    // Moves time on, running due tasks and animation frames in order.
    void advance(double seconds);
    qint64 nowMs() const { return m_now; }
    qsizetype pendingTasks() const { return m_tasks.size(); }

    // Animations still reach their end, but nobody is told.
    bool losesAnimationCompletions = false;

private:
    struct Task {
        TaskId id;
        qint64 due;
        std::function<void()> run;
    };
    struct Playing {
        QPointer<QVariantAnimation> animation;
        qint64 start;
        std::function<void()> finished;
        bool begun = false;
    };
    void step();

    qint64 m_now = 0;
    TaskId m_nextId = 1;
    QList<Task> m_tasks;
    QList<Playing> m_playing;
};

} // namespace kestrelink::test
