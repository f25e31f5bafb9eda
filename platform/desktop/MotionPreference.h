#pragma once

namespace kestrelink::platform {

// Whether the desktop asks applications to keep animations to a minimum.
class MotionPreference {
public:
    virtual ~MotionPreference() = default;
    virtual bool reducesMotion() const = 0;
};

} // namespace kestrelink::platform
