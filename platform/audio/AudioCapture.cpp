/*
 * Maps each capture error to a fixed English sentence.
 */
#include "platform/audio/AudioCapture.h"

namespace kestrelink::platform {

QString errorDescription(AudioCaptureError error)
{
    // Without a `default`, compilers can warn when a new error lacks its sentence.
    switch (error) {
    case AudioCaptureError::noSource:
        return QStringLiteral("No audio input is available.");
    case AudioCaptureError::accessDenied:
        return QStringLiteral("The sound server refused access to the audio input.");
    case AudioCaptureError::serverUnavailable:
        return QStringLiteral("The sound server is not available.");
    case AudioCaptureError::streamFailed:
        return QStringLiteral("The audio input stream failed.");
    }
    // Reached only by a value outside the enumerators; gives a null string.
    return {};
}

} // namespace kestrelink::platform
