/*
 * Builds each way a capture can end through a named factory around the private constructor, so a
 * picture comes only with `captured` and a message only with `failed`. Both are taken by value and
 * moved in.
 */
#include "app/assistant/ScreenCaptureOutcome.h"

namespace kestrelink {

ScreenCaptureOutcome ScreenCaptureOutcome::captured(CapturedScreenshot screenshot)
{
    ScreenCaptureOutcome outcome(Kind::captured);
    outcome.m_screenshot = std::move(screenshot);
    return outcome;
}

ScreenCaptureOutcome ScreenCaptureOutcome::failed(QString message)
{
    ScreenCaptureOutcome outcome(Kind::failed);
    outcome.m_message = std::move(message);
    return outcome;
}

ScreenCaptureOutcome ScreenCaptureOutcome::cancelled()
{
    return ScreenCaptureOutcome(Kind::cancelled);
}

ScreenCaptureOutcome ScreenCaptureOutcome::needsPermission()
{
    return ScreenCaptureOutcome(Kind::needsPermission);
}

} // namespace kestrelink
