#pragma once

namespace kestrelink::platform {

// The trust the writing assistant needs to capture and insert text, as the shell's recovery
// checks it at launch. The desktop-wide accessibility setting is the user's: nothing here
// switches it on or off.
class AccessibilityBus {
public:
    virtual ~AccessibilityBus() = default;
    // May block briefly; call it off the UI thread.
    virtual bool isTrusted() = 0;
};

} // namespace kestrelink::platform
