#pragma once

#include <QString>

namespace kestrelink {

// Whether the system's on-device text model can answer right now, and why not.
enum class OnDeviceModelAvailability {
    available,
    // The system has no on-device text model at all.
    unsupportedOS,
    deviceNotEligible,
    modelNotEnabled,
    // Any other reason: still downloading or preparing, or one we do not know.
    modelNotReady,
};

// The short text the settings and the on-device service show for it.
QString statusMessage(OnDeviceModelAvailability availability);
inline bool isAvailable(OnDeviceModelAvailability availability)
{
    return availability == OnDeviceModelAvailability::available;
}

} // namespace kestrelink
