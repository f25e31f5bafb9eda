#pragma once

#include "app/shell/MeetingPillRenderer.h"
#include "core/shell/MeetingPillModel.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kestrelink {

// The tray item's meeting timer: idle it is the plain microphone glyph; while a meeting
// records it is the green pill with the running time. The tray's square icon shows the time
// and nothing that moves, so the pill asks for a redraw when the shown second changes while
// a meeting runs, and never while it is paused or idle: the program only wakes for it when
// something visible changes.
class MeetingStatusPill : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<double()>;

    explicit MeetingStatusPill(Clock clock = {}, QObject* parent = nullptr);

    // Seconds recorded so far; set by the owner.
    std::function<double()> elapsed = [] { return 0.0; };
    // Asks the owner for a new item width.
    std::function<void(double)> onWidthChange = [](double) {};
    // Whether the desktop asks for reduced motion.
    std::function<bool()> reduceMotion = [] { return false; };

    void update(bool recording, bool paused);
    void tick();

    bool recording() const { return m_model.recording(); }
    bool paused() const { return m_model.paused(); }
    double targetWidth() const { return m_model.targetWidth(); }
    // The wait until the next redraw, or zero while nothing is redrawn.
    std::chrono::milliseconds redrawInterval() const;

    QString timeText() const;
    MeetingPillFrame frame() const;
    const MeetingPillRenderer& renderer() const { return m_renderer; }

Q_SIGNALS:
    void displayNeeded();

private:
    double currentRecordingWidth() const;
    void scheduleNextRedraw();

    Clock m_clock;
    MeetingPillRenderer m_renderer;
    MeetingPillModel m_model;
    QTimer m_timer;
};

} // namespace kestrelink
