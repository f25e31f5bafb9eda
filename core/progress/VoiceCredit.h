#pragma once

#include <QtGlobal>

namespace kestrelink {

// What one recording has earned towards the voice-progress score.
struct VoiceCredit {
    qint64 words = 0;
    qint64 calls = 0; // meetings: 0 or 1
    double date = 0;  // the recording's date when first credited; seconds since 2001-01-01 UTC

    bool operator==(const VoiceCredit&) const = default;
};

} // namespace kestrelink
