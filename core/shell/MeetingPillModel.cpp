/*
 * Holds the pill's recording state and animates its width. A change of state and a change of the
 * text's width both go through startTransition, which notes the two end widths and the start time;
 * drawing then asks for the width at a given moment, and no timer runs here.
 */
#include "core/shell/MeetingPillModel.h"

#include "core/shell/MeetingPillGeometry.h"

namespace kestrelink {

MeetingPillModel::MeetingPillModel()
    : m_previousWidth(MeetingPillGeometry::idleWidth)
    , m_targetWidth(MeetingPillGeometry::idleWidth)
{
}

void MeetingPillModel::startTransition(double width, double now)
{
    m_previousWidth = m_targetWidth;
    m_targetWidth = width;
    if (onWidthChange)
        onWidthChange(MeetingPillGeometry::itemWidth(m_targetWidth));
    m_transitionStart = now;
}

void MeetingPillModel::update(bool recording, bool paused, double recordingWidth, double now)
{
    const bool wasRecording = m_recording;
    m_recording = recording;
    m_paused = paused;
    // Pausing or repeating the same state starts no animation; while recording, width changes are
    // picked up by tick.
    if (recording != wasRecording)
        startTransition(recording ? recordingWidth : MeetingPillGeometry::idleWidth, now);
}

void MeetingPillModel::tick(double recordingWidth, double now)
{
    if (!m_recording)
        return;
    if (recordingWidth != m_targetWidth)
        startTransition(recordingWidth, now);
}

double MeetingPillModel::progress(double now, bool reduceMotion) const
{
    return MeetingPillGeometry::animationProgress(now - m_transitionStart, reduceMotion);
}

double MeetingPillModel::animatedWidth(double now, bool reduceMotion) const
{
    const double p = progress(now, reduceMotion);
    // From 26 to 78 at progress 0.875 this gives 26 + 0.875 * 52 = 71.5.
    return m_previousWidth + p * (m_targetWidth - m_previousWidth);
}

} // namespace kestrelink
