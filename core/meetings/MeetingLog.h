#pragma once

#include "core/common/Logging.h"

namespace kestrelink {

// The log of meeting recording, speech audio and meeting transcription.
inline const QLoggingCategory& meetingLog()
{
    return makeLogger(QStringLiteral("Meeting"));
}

} // namespace kestrelink
