#pragma once

#include <functional>

namespace kestrelink {

// The pill's state: idle or recording (with paused as a sub-state), and the width animation
// between the idle width and the width the running time needs. Time is passed in, in
// seconds on any steady scale, so that the animation can be driven without waiting.
class MeetingPillModel {
public:
    MeetingPillModel();

    bool recording() const { return m_recording; }
    bool paused() const { return m_paused; }
    double previousWidth() const { return m_previousWidth; }
    double targetWidth() const { return m_targetWidth; }

    // Called with the width the owner should give the item holding the pill.
    std::function<void(double itemWidth)> onWidthChange;

    // The only state input. `recordingWidth` is the width the current time text needs.
    void update(bool recording, bool paused, double recordingWidth, double now);
    // One redraw while recording: a time text that got wider or narrower starts a new
    // animation towards the new width.
    void tick(double recordingWidth, double now);
    // The width to draw at `now`.
    double animatedWidth(double now, bool reduceMotion) const;
    double progress(double now, bool reduceMotion) const;

private:
    void startTransition(double width, double now);

    bool m_recording = false;
    bool m_paused = false;
    double m_transitionStart = 0;
    double m_previousWidth;
    double m_targetWidth;
};

} // namespace kestrelink
