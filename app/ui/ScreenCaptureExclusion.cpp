/*
 * Counts running captures and signals only the first start and the last end, so overlapping
 * captures share one hidden period. Each begin needs its own end, or the windows stay hidden.
 */
#include "app/ui/ScreenCaptureExclusion.h"

#include <QWidget>

#include <algorithm>

namespace kestrelink {

ScreenCaptureExclusion& ScreenCaptureExclusion::shared()
{
    static ScreenCaptureExclusion exclusion;
    return exclusion;
}

void ScreenCaptureExclusion::track(QWidget* window)
{
    m_windows.removeAll(nullptr);
    if (window && !m_windows.contains(window))
        m_windows.append(window);
}

std::chrono::milliseconds ScreenCaptureExclusion::begin()
{
    // Must be read before the signal: a directly connected window hides during it and would no
    // longer count.
    const bool anyShown = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                      [](const QPointer<QWidget>& window) { return window && window->isVisible(); });
    if (++m_captures == 1)
        Q_EMIT capturingChanged(true);
    return anyShown ? settle : std::chrono::milliseconds(0);
}

void ScreenCaptureExclusion::end()
{
    if (m_captures == 0)
        return;
    if (--m_captures == 0)
        Q_EMIT capturingChanged(false);
}

} // namespace kestrelink
