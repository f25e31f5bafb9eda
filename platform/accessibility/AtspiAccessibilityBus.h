#pragma once

#include "platform/accessibility/AccessibilityBus.h"

#include <chrono>

namespace kestrelink::platform {

// The AT-SPI status object on the session bus (org.a11y.Bus, org.a11y.Status.IsEnabled)
// and the X display's XTEST extension.
class AtspiAccessibilityBus : public AccessibilityBus {
public:
    explicit AtspiAccessibilityBus(std::chrono::milliseconds callTimeout = std::chrono::seconds(3));

    bool isTrusted() override;
    void requestEnable() override;

    // The bus's own flag alone.
    bool isBusEnabled();
    // Whether the X display offers XTEST (false without an X display).
    static bool displayHasXTest();

private:
    std::chrono::milliseconds m_callTimeout;
};

} // namespace kestrelink::platform
