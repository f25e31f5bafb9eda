#pragma once

namespace kestrelink::platform {

// Whether other applications' text can be read and keys synthesized: the accessibility bus
// is switched on and the display can synthesize input.
class AccessibilityBus {
public:
    virtual ~AccessibilityBus() = default;
    // May block briefly on the session bus; call it off the UI thread.
    virtual bool isTrusted() = 0;
    // Asks the session to switch the accessibility bus on. Returns at once.
    virtual void requestEnable() = 0;
};

} // namespace kestrelink::platform
