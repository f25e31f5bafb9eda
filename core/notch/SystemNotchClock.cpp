/*
 * Runs delayed tasks and animations on the Qt event loop. schedule keeps one single-shot timer per
 * id in m_tasks, and an entry leaves the map either when it fires or through cancel. Animations
 * are not tracked there: play ties its callbacks to the animation object itself, and discard ends
 * one without reporting completion.
 */
#include "core/notch/SystemNotchClock.h"

#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace kestrelink {

namespace {
int toMilliseconds(double seconds)
{
    // Negative and NaN delays become 0.
    return seconds > 0 ? int(std::lround(seconds * 1000)) : 0;
}
} // namespace

SystemNotchClock::SystemNotchClock(QObject* parent)
    : QObject(parent)
{
}

NotchClock::TaskId SystemNotchClock::schedule(double delaySeconds, std::function<void()> task)
{
    const TaskId id = m_nextId++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, task = std::move(task)] {
        // The entry is removed before the task runs, so a task that cancels its own id finds
        // nothing. deleteLater is needed because the timer is still emitting its signal.
        if (QTimer* done = m_tasks.take(id))
            done->deleteLater();
        task();
    });
    m_tasks.insert(id, timer);
    timer->start(toMilliseconds(delaySeconds));
    return id;
}

void SystemNotchClock::cancel(TaskId task)
{
    // take yields null for an unknown id or one that has already fired, which makes cancelling it
    // a no-op.
    if (QTimer* timer = m_tasks.take(task)) {
        timer->stop();
        timer->deleteLater();
    }
}

void SystemNotchClock::play(QVariantAnimation* animation, double delaySeconds,
                            std::function<void()> finished)
{
    if (finished)
        connect(animation, &QAbstractAnimation::finished, animation, std::move(finished));
    const int delay = toMilliseconds(delaySeconds);
    if (delay == 0) {
        animation->start();
        return;
    }
    // The animation is the timer's context: deleting it before its start cancels the start.
    QTimer::singleShot(delay, Qt::PreciseTimer, animation, [animation] { animation->start(); });
}

void SystemNotchClock::discard(QVariantAnimation* animation)
{
    if (!animation)
        return;
    // Disconnected first, so that stopping at the very end does not count as completing.
    animation->disconnect();
    animation->stop();
    animation->deleteLater();
}

} // namespace kestrelink
