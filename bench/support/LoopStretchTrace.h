#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include "bench/support/DisplayRoundTrips.h"

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <vector>

namespace benchsupport {

// Where the interface thread's time goes while it does not wait: each stretch between two
// waits of its event loop (the glib main context's poll), with the events dispatched in it and,
// nested inside them, every event that took a while. Events are timed in the application's
// `notify`, so the program must make its application a `TracingApplication`; the poll is timed
// through the main context's poll function. What a stretch spent outside any event (glib
// sources of libraries, reading the window system's queue) is its time less its events'.
class LoopStretchTrace {
public:
    struct Event {
        QString what;
        int depth = 0;
        double ms = 0;
    };
    // What an event was sent to, taken before it runs: it may delete its receiver.
    struct Target {
        int type = 0;
        const char* classes[3] = {nullptr, nullptr, nullptr};
        // The receiver's object name, where it has one: timers are told apart by it.
        QString name;
    };
    struct Stretch {
        double startMs = 0; // since `begin`
        double ms = 0;
        double clockS = 0; // the monotonic clock at its start, in seconds
        // The replies of the X server it waited for, and how long: the display's part of it.
        long long displayWaits = 0;
        double displayMs = 0;
        // Its time ready to run but waiting for a CPU another thread had, outside those waits.
        double queuedMs = 0;
        // What is the program's own: the stretch less its waits for the X server and for a CPU.
        double ownMs() const { return ms - displayMs - queuedMs; }
        // The interface thread's time on a CPU in it: its own work, which neither the X server,
        // another thread holding a lock nor a CPU given to someone else stretches.
        double cpuMs = 0;
        std::vector<Event> events;
    };

    static LoopStretchTrace& instance()
    {
        static LoopStretchTrace trace;
        return trace;
    }

    // Hooks the poll of the main thread's glib context: false where Qt's event loop does not
    // run on glib (QT_NO_GLIB), where nothing can be traced.
    bool install()
    {
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || !QByteArray(dispatcher->metaObject()->className()).contains("Glib"))
            return false;
        if (!m_installed) {
            m_poll = g_main_context_get_poll_func(g_main_context_default());
            g_main_context_set_poll_func(g_main_context_default(), &LoopStretchTrace::poll);
            m_installed = true;
        }
        m_thread = QThread::currentThread();
        DisplayRoundTrips::timeOn(std::this_thread::get_id());
        m_clock.start();
        return true;
    }

    // Keeps the `keep` longest stretches of the windows it collects in, each with the events of
    // at least `eventMs` inside it.
    void keep(int keep, double eventMs = 0.3)
    {
        m_keep = keep;
        m_eventMs = eventMs;
    }
    bool keeps() const { return m_installed && m_keep > 0; }

    // Collects the stretches from now on, or stops; a window's first stretch starts here.
    void collect(bool on)
    {
        if (on && !m_on) {
            if (!m_originSet)
                m_origin = now();
            m_originSet = true;
            m_current = {};
            m_stretchStart = now();
            markDisplayWaits();
        }
        m_on = on && keeps();
    }

    // The longest stretches collected since the last call, longest first; their times count
    // from the first window collected since then.
    std::vector<Stretch> take()
    {
        std::sort(m_longest.begin(), m_longest.end(), [](const Stretch& a, const Stretch& b) { return a.ms > b.ms; });
        m_originSet = false;
        m_longestOwnMs = 0;
        m_longestCpuMs = 0;
        return std::exchange(m_longest, {});
    }
    // The longest of the program's own parts of the stretches since the last `take`, and the
    // most CPU time a stretch took.
    double longestOwnMs() const { return m_longestOwnMs; }
    double longestCpuMs() const { return m_longestCpuMs; }

    // Writes `stretches` under `title` to standard error.
    static void print(const char* title, const std::vector<Stretch>& stretches)
    {
        std::fprintf(stderr, "-- %s: the interface thread's %zu longest stretches without a wait\n", title,
                     stretches.size());
        for (const Stretch& stretch : stretches) {
            double inEvents = 0;
            for (const Event& event : stretch.events) {
                if (event.depth == 0)
                    inEvents += event.ms;
            }
            std::fprintf(stderr,
                         "  %7.2f ms at %8.1f ms (%.2f ms outside events; %lld replies of the X server waited "
                         "for in %.2f ms, %.2f ms waiting for a CPU, %.2f ms its own, %.2f ms on a CPU; monotonic clock "
                         "%.4f s)\n",
                         stretch.ms, stretch.startMs, stretch.ms - inEvents, stretch.displayWaits, stretch.displayMs,
                         stretch.queuedMs, stretch.ownMs(), stretch.cpuMs, stretch.clockS);
            for (const Event& event : stretch.events)
                std::fprintf(stderr, "    %*s%6.2f %s\n", 2 * event.depth, "", event.ms, qPrintable(event.what));
        }
    }

    // Around each event the application dispatches.
    template<typename Dispatch>
    bool timed(QObject* receiver, QEvent* event, Dispatch&& dispatch)
    {
        // Worker threads dispatch their events through the application too.
        if (!m_on || QThread::currentThread() != m_thread)
            return dispatch();
        const int depth = m_depth++;
        const std::size_t slot = m_current.events.size();
        const bool top = depth == 0;
        // A top-level event is always listed, so that the stretch's parts add up; nested ones
        // only when they took a while.
        m_current.events.push_back({QString(), depth, 0});
        Target target;
        target.type = int(event->type());
        target.name = receiver->objectName();
        QObject* object = receiver;
        for (const char*& name : target.classes) {
            if (!object)
                break;
            name = object->metaObject()->className();
            object = object->parent();
        }
        const double start = now();
        const bool result = dispatch();
        const double ms = now() - start;
        --m_depth;
        if (top || ms >= m_eventMs) {
            m_current.events[slot].what = describe(target);
            m_current.events[slot].ms = ms;
        } else {
            m_current.events.erase(m_current.events.begin() + std::ptrdiff_t(slot), m_current.events.end());
        }
        return result;
    }

private:
    LoopStretchTrace() = default;

    double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }

    void markDisplayWaits()
    {
        m_waitsAtStart = DisplayRoundTrips::waits();
        m_waitedNsAtStart = DisplayRoundTrips::waitedNs();
        m_cpuAtStart = threadCpuMs();
        m_queuedNsAtStart = DisplayRoundTrips::queuedNs();
        m_queuedInWaitsNsAtStart = DisplayRoundTrips::queuedInWaitsNs();
    }

    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    static gint poll(GPollFD* fds, guint count, gint timeout)
    {
        LoopStretchTrace& trace = instance();
        if (QThread::currentThread() != trace.m_thread)
            return trace.m_poll(fds, count, timeout);
        trace.stretchEnded();
        const gint result = trace.m_poll(fds, count, timeout);
        trace.m_stretchStart = trace.now();
        trace.markDisplayWaits();
        return result;
    }

    void stretchEnded()
    {
        if (!m_on || m_depth > 0)
            return;
        m_current.startMs = m_stretchStart - m_origin;
        // The monotonic clock's reading, for finding the stretch in a profile taken with it.
        m_current.clockS = (double(m_clock.msecsSinceReference()) + m_stretchStart) / 1e3;
        m_current.ms = now() - m_stretchStart;
        m_current.displayWaits = DisplayRoundTrips::waits() - m_waitsAtStart;
        m_current.displayMs = double(DisplayRoundTrips::waitedNs() - m_waitedNsAtStart) / 1e6;
        if (const long long queued = DisplayRoundTrips::queuedNs(); queued >= 0 && m_queuedNsAtStart >= 0) {
            const long long inWaits = DisplayRoundTrips::queuedInWaitsNs() - m_queuedInWaitsNsAtStart;
            m_current.queuedMs = double(std::max(0LL, queued - m_queuedNsAtStart - inWaits)) / 1e6;
        }
        m_longestOwnMs = std::max(m_longestOwnMs, m_current.ownMs());
        m_current.cpuMs = threadCpuMs() - m_cpuAtStart;
        m_longestCpuMs = std::max(m_longestCpuMs, m_current.cpuMs);
        // Short top-level events are many and say little: they are summed into one line.
        std::vector<Event> kept;
        double small = 0;
        int smallCount = 0;
        bool skipping = false;
        for (Event& event : m_current.events) {
            if (event.depth == 0) {
                skipping = event.ms < m_eventMs;
                if (skipping) {
                    small += event.ms;
                    ++smallCount;
                    continue;
                }
            } else if (skipping) {
                continue;
            }
            kept.push_back(std::move(event));
        }
        if (smallCount > 0)
            kept.push_back({QStringLiteral("%1 shorter events").arg(smallCount), 0, small});
        m_current.events = std::move(kept);
        if (int(m_longest.size()) < m_keep) {
            m_longest.push_back(std::move(m_current));
        } else {
            auto shortest = std::min_element(m_longest.begin(), m_longest.end(),
                                             [](const Stretch& a, const Stretch& b) { return a.ms < b.ms; });
            if (shortest->ms < m_current.ms)
                *shortest = std::move(m_current);
        }
        m_current = {};
    }

    static QString describe(const Target& target)
    {
        const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(target.type);
        QString text = type ? QString::fromLatin1(type) : QString::number(target.type);
        QStringList chain;
        for (const char* name : target.classes) {
            if (name)
                chain << QString::fromLatin1(name);
        }
        const QString named = target.name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(target.name);
        return text + QStringLiteral(" to ") + chain.join(QStringLiteral(" < ")) + named;
    }

    QElapsedTimer m_clock;
    GPollFunc m_poll = nullptr;
    QThread* m_thread = nullptr;
    bool m_installed = false;
    bool m_on = false;
    int m_keep = 0;
    double m_eventMs = 0.3;
    int m_depth = 0;
    double m_origin = 0;
    bool m_originSet = false;
    double m_stretchStart = 0;
    long long m_waitsAtStart = 0;
    long long m_waitedNsAtStart = 0;
    long long m_queuedNsAtStart = -1;
    long long m_queuedInWaitsNsAtStart = 0;
    double m_longestOwnMs = 0;
    double m_cpuAtStart = 0;
    double m_longestCpuMs = 0;
    Stretch m_current;
    std::vector<Stretch> m_longest;
};

// An application whose events the stretch trace times.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        return LoopStretchTrace::instance().timed(receiver, event, [&] { return QApplication::notify(receiver, event); });
    }
};

} // namespace benchsupport
