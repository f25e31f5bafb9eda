/*
 * Maps each availability state to a short text: a fixed one when the model can answer, otherwise
 * the platform's own wording for the reason.
 */
#include "core/ai/OnDeviceModelAvailability.h"

#include "core/common/PlatformTexts.h"

namespace kestrelink {

QString statusMessage(OnDeviceModelAvailability availability)
{
    switch (availability) {
    case OnDeviceModelAvailability::available: return QStringLiteral("On-device · No API key · Included");
    case OnDeviceModelAvailability::unsupportedOS: return PlatformTexts::onDeviceModelNotOnSystem();
    case OnDeviceModelAvailability::deviceNotEligible: return PlatformTexts::onDeviceModelDeviceNotEligible();
    case OnDeviceModelAvailability::modelNotEnabled: return PlatformTexts::onDeviceModelNotEnabled();
    case OnDeviceModelAvailability::modelNotReady: return PlatformTexts::onDeviceModelNotReady();
    }
    // Reached only by a value outside the enumerators; it reads as not ready, the state for
    // unknown reasons.
    return PlatformTexts::onDeviceModelNotReady();
}

} // namespace kestrelink
