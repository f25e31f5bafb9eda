/*
 * Ends an event loop when a watched widget is sent a paint event, which the filter sees before the
 * widget does.
 */
#pragma once

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace benchlib {

// Quits `loop` once `target` has painted while armed.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* target, QEventLoop& loop) : m_target(target), m_loop(loop) { target->installEventFilter(this); }
    ~PaintWatch() override
    {
        if (m_target)
            m_target->removeEventFilter(this);
    }
    bool painted = false;
    bool armed = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_target && event->type() == QEvent::Paint && armed) {
            painted = true;
            m_loop.quit();
        }
        // Passing the event on lets the widget still draw itself before control returns to the
        // loop.
        return false;
    }

private:
    QPointer<QWidget> m_target;
    QEventLoop& m_loop;
};

} // namespace benchlib
