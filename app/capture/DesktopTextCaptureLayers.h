#pragma once

#include "app/capture/EventLoopTextCaptureClock.h"
#include "app/capture/TextCaptureService.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/frontapp/X11FrontApplicationTracker.h"
#include "platform/keysynth/XTestKeySynthesizer.h"

namespace kestrelink {

// The desktop's own facilities behind text capture, created together for the service. The
// accessibility reader falls back on the PRIMARY selection of the clipboard layer.
class DesktopTextCaptureLayers {
public:
    DesktopTextCaptureLayers();
    DesktopTextCaptureLayers(const DesktopTextCaptureLayers&) = delete;
    DesktopTextCaptureLayers& operator=(const DesktopTextCaptureLayers&) = delete;

    // False when there is no X display to work with.
    bool isAvailable() const { return m_tracker.isConnected() && m_clipboard.isConnected(); }

    TextCaptureService::Layers layers()
    {
        return {m_tracker, m_accessibility, m_clipboard, m_keys, m_clock};
    }

    platform::X11FrontApplicationTracker& frontApplications() { return m_tracker; }
    platform::X11Clipboard& clipboard() { return m_clipboard; }
    platform::XTestKeySynthesizer& keys() { return m_keys; }
    platform::AtspiAccessibilityReader& accessibility() { return m_accessibility; }

private:
    platform::X11FrontApplicationTracker m_tracker;
    platform::X11Clipboard m_clipboard;
    platform::XTestKeySynthesizer m_keys;
    platform::AtspiAccessibilityReader m_accessibility;
    EventLoopTextCaptureClock m_clock;
};

} // namespace kestrelink
