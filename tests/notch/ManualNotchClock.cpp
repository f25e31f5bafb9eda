/*
 * Replaces real time with a millisecond counter that moves only inside advance(). Every
 * millisecond first steps the running animations and then runs the due tasks, so a completion and
 * a task that fall on the same millisecond run in that order. Callbacks may call back into the
 * clock, which is why entries leave their list before their callback runs.
 */
#include "tests/notch/ManualNotchClock.h"

#include <algorithm>
#include <cmath>

namespace kestrelink::test {

namespace {
qint64 toMs(double seconds)
{
    // Zero, negative and NaN input fails the comparison and gives 0; 0.011 s gives 11 ms.
    return seconds > 0 ? qint64(std::llround(seconds * 1000)) : 0;
}
} // namespace

NotchClock::TaskId ManualNotchClock::schedule(double delaySeconds, std::function<void()> task)
{
    const TaskId id = m_nextId++;
    m_tasks.append({id, m_now + toMs(delaySeconds), std::move(task)});
    return id;
}

void ManualNotchClock::cancel(TaskId task)
{
    m_tasks.removeIf([task](const Task& t) { return t.id == task; });
}

void ManualNotchClock::play(QVariantAnimation* animation, double delaySeconds,
                            std::function<void()> finished)
{
    m_playing.append({animation, m_now + toMs(delaySeconds), std::move(finished)});
}

void ManualNotchClock::discard(QVariantAnimation* animation)
{
    m_playing.removeIf([animation](const Playing& p) { return p.animation == animation; });
    if (!animation)
        return;
    // Disconnected before stop(), so that whatever stop() emits reaches no listener.
    animation->disconnect();
    animation->stop();
    animation->deleteLater();
}

void ManualNotchClock::advance(double seconds)
{
    const qint64 target = m_now + toMs(seconds);
    while (m_now < target) {
        ++m_now;
        step();
    }
}

void ManualNotchClock::step()
{
    // Callbacks may start, stop or delete animations and tasks: work on snapshots.
    const QList<Playing> playing = m_playing;
    for (const Playing& entry : playing) {
        QVariantAnimation* animation = entry.animation;
        if (!animation || m_now < entry.start)
            continue;
        auto it = std::find_if(m_playing.begin(), m_playing.end(),
                               [&](const Playing& p) { return p.animation == animation; });
        // A callback earlier in this same step may have discarded the animation, which the
        // snapshot still lists.
        if (it == m_playing.end())
            continue;
        if (!it->begun) {
            // Started and paused at once: Qt's own animation timer never drives it.
            animation->start();
            animation->pause();
            it->begun = true;
        }
        const qint64 elapsed = m_now - entry.start;
        animation->setCurrentTime(int(std::min<qint64>(elapsed, animation->duration())));
        if (elapsed >= animation->duration()) {
            std::function<void()> finished = it->finished;
            // Erased before finished() runs, because that callback may change m_playing and
            // invalidate the iterator.
            m_playing.erase(it);
            animation->stop();
            if (finished && !losesAnimationCompletions)
                finished();
        }
    }
    m_playing.removeIf([](const Playing& p) { return !p.animation; });

    for (;;) {
        auto due = std::min_element(m_tasks.begin(), m_tasks.end(),
                                    [](const Task& a, const Task& b) { return a.due < b.due; });
        // The search restarts after every task, so one that a task schedules with no delay still
        // runs in this millisecond. Equal due times run in scheduling order, as min_element
        // returns the first.
        if (due == m_tasks.end() || due->due > m_now)
            break;
        const std::function<void()> run = due->run;
        m_tasks.erase(due);
        run();
    }
}

} // namespace kestrelink::test
