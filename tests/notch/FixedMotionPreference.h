#pragma once

#include "platform/desktop/MotionPreference.h"

namespace kestrelink::test {

// A desktop whose reduce-motion answer the test sets.
class FixedMotionPreference : public platform::MotionPreference {
public:
    bool reduces = false;
    bool reducesMotion() const override { return reduces; }
};

} // namespace kestrelink::test
