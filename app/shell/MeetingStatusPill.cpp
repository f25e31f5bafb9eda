/*
 * Feeds the recording's state and the width of its time text into a width model, and wakes itself
 * when the shown time is due to change. Both update and tick change the model first, then set the
 * next wake-up, then ask for a redraw. Whoever draws fetches a fresh frame, which samples the
 * animation at that moment.
 */
#include "app/shell/MeetingStatusPill.h"

#include "core/shell/MeetingPillGeometry.h"

namespace kestrelink {

MeetingStatusPill::MeetingStatusPill(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        // A steady clock never jumps when the system time is set, so the animation cannot skip or
        // run backwards.
        m_clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    m_model.onWidthChange = [this](double width) { onWidthChange(width); };
    // Precise: a coarse timer may wake before the second has turned.
    m_timer.setTimerType(Qt::PreciseTimer);
    // One shot at a time: each delay is worked out anew from the elapsed time, so late wake-ups do
    // not add up.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MeetingStatusPill::tick);
}

QString MeetingStatusPill::timeText() const
{
    return MeetingPillGeometry::timeText(elapsed());
}

double MeetingStatusPill::currentRecordingWidth() const
{
    return m_renderer.recordingWidth(timeText());
}

void MeetingStatusPill::update(bool recording, bool paused)
{
    m_model.update(recording, paused, currentRecordingWidth(), m_clock());
    // Must follow the model's update, as it reads the recording and paused states from there.
    scheduleNextRedraw();
    Q_EMIT displayNeeded();
}

void MeetingStatusPill::tick()
{
    if (!m_model.recording())
        return;
    m_model.tick(currentRecordingWidth(), m_clock());
    scheduleNextRedraw();
    Q_EMIT displayNeeded();
}

void MeetingStatusPill::scheduleNextRedraw()
{
    m_timer.stop();
    // A paused recording's time stands still.
    if (m_model.recording() && !m_model.paused())
        m_timer.start(MeetingPillGeometry::untilTimeTextChanges(elapsed()));
}

std::chrono::milliseconds MeetingStatusPill::redrawInterval() const
{
    return m_timer.isActive() ? m_timer.intervalAsDuration() : std::chrono::milliseconds(0);
}

MeetingPillFrame MeetingStatusPill::frame() const
{
    // Read once, so that width, progress and pulse belong to the same instant.
    const double now = m_clock();
    const bool reduce = reduceMotion();
    MeetingPillFrame frame;
    frame.recording = m_model.recording();
    frame.paused = m_model.paused();
    frame.reduceMotion = reduce;
    frame.animatedWidth = m_model.animatedWidth(now, reduce);
    frame.progress = m_model.progress(now, reduce);
    frame.t = now;
    frame.timeText = frame.recording ? timeText() : QString();
    return frame;
}

} // namespace kestrelink
