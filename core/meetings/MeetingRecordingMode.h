#pragma once

#include "core/common/RawValueEnum.h"

#include <QString>

#include <array>

namespace kestrelink {

class UserDefaults;

// What happens when a meeting is detected: nothing, an offer to record it, or a recording
// at once. Cases in the order the settings list them.
enum class MeetingRecordingMode { manual, ask, automatic };

template <>
struct RawValueCases<MeetingRecordingMode> {
    static constexpr std::array<std::pair<MeetingRecordingMode, const char*>, 3> cases{{
        {MeetingRecordingMode::manual, "manual"},
        {MeetingRecordingMode::ask, "ask"},
        {MeetingRecordingMode::automatic, "automatic"},
    }};
};

QString displayName(MeetingRecordingMode mode);
// The sentence under the settings picker.
QString modeDescription(MeetingRecordingMode mode);

namespace MeetingRecordingModeStore {

inline const QString modeKey = QStringLiteral("meetingRecordingMode");
// The on/off switch of earlier versions, read only while no valid mode is stored.
inline const QString legacyEnabledKey = QStringLiteral("meetingDetectionEnabled");

MeetingRecordingMode load(const UserDefaults& defaults);
void save(UserDefaults& defaults, MeetingRecordingMode mode);

} // namespace MeetingRecordingModeStore

} // namespace kestrelink
