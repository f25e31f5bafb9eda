#pragma once

#include "platform/accessibility/AccessibilityBus.h"

#include <chrono>

namespace kestrelink::platform {

// Trust as the synthetic copy and paste need it (see InputTrust.h), and the state of the
// session's AT-SPI status object (org.a11y.Bus, org.a11y.Status.IsEnabled), which only says
// whether the faster accessibility read can work.
class AtspiAccessibilityBus : public AccessibilityBus {
public:
    explicit AtspiAccessibilityBus(std::chrono::milliseconds callTimeout = std::chrono::seconds(3));

    bool isTrusted() override;

    // Whether the session's accessibility bus is switched on.
    bool isBusEnabled();

private:
    std::chrono::milliseconds m_callTimeout;
};

} // namespace kestrelink::platform
