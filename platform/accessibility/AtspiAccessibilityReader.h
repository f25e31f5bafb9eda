#pragma once

#include "platform/accessibility/AccessibilityReader.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kestrelink::platform {

// The AT-SPI 2 accessibility bus: the application's focused object and that object's Text
// interface. AT-SPI counts characters (code points); the ranges given out here are converted
// to UTF-16 code units.
//
// The focused object is known from the focus events the bus sends while the program runs, so
// a lookup is one question to that object. Without an event for the application (it started
// its accessibility late, or sends none) the lookup searches what its active window shows, for
// no longer than the lookup budget; the capture then falls back to the synthetic copy.
//
// Programs without accessibility support (terminals, most plain X11 programs), and every
// program on a desktop whose accessibility bus is off, still publish what is highlighted as
// the PRIMARY selection: when AT-SPI gives no answer for the focused object (no bus, no
// object, no Text interface), that text counts as the application's selection if the
// selection belongs to its process. An empty selection that AT-SPI reports stands: programs
// keep PRIMARY after the visible selection is gone (Qt fields and browsers do), which is also
// why `selectedTextOfFocusedObject` never looks at it.
//
// Every call to the bus, and every focus event, runs on a thread of the reader's own: the
// library behind the bus is not safe to use from two threads. A read waits for that thread's
// answer, so it belongs on a worker, never on the interface thread; reads from several
// threads are answered one after another.
class AtspiAccessibilityReader : public AccessibilityReader {
public:
    // `primaryTextOwnedBy` gives the PRIMARY selection's text when a window of the given
    // process owns it; empty means no such fallback.
    using PrimarySelectionSource = std::function<std::optional<QString>(qint64 processId)>;

    static constexpr std::chrono::milliseconds defaultLookupBudget{30};

    explicit AtspiAccessibilityReader(PrimarySelectionSource primaryTextOwnedBy = {},
                                      std::chrono::milliseconds lookupBudget = defaultLookupBudget);
    ~AtspiAccessibilityReader() override;

    bool isTrusted() override;
    std::unique_ptr<FocusedElement> focusedElement(const RunningApplication& application) override;

private:
    class Element;
    class BusThread;
    struct FocusTracker;

    PrimarySelectionSource m_primaryTextOwnedBy;
    std::chrono::milliseconds m_lookupBudget;
    // Touched on the bus thread only.
    bool m_initialised = false;
    std::unique_ptr<FocusTracker> m_focus;
    std::unique_ptr<BusThread> m_bus;
};

} // namespace kestrelink::platform
