/*
 * Gives each recording mode its settings texts and keeps the chosen mode in the user defaults,
 * falling back to the older on/off switch when no valid mode is stored.
 */
#include "core/meetings/MeetingRecordingMode.h"

#include "core/settings/UserDefaults.h"

namespace kestrelink {

QString displayName(MeetingRecordingMode mode)
{
    switch (mode) {
    case MeetingRecordingMode::manual:
        return QStringLiteral("Manual");
    case MeetingRecordingMode::ask:
        return QStringLiteral("Ask me");
    case MeetingRecordingMode::automatic:
        return QStringLiteral("Automatic");
    }
    // Reached only by a value outside the three cases, such as one cast from an integer; the name
    // is then empty.
    return {};
}

QString modeDescription(MeetingRecordingMode mode)
{
    switch (mode) {
    case MeetingRecordingMode::manual:
        return QStringLiteral("Start recordings yourself from Meetings.");
    case MeetingRecordingMode::ask:
        return QStringLiteral("Show a reminder so you can choose whether to record.");
    case MeetingRecordingMode::automatic:
        return QStringLiteral("Automatically record your microphone and meeting audio when a meeting is detected.");
    }
    return {};
}

namespace MeetingRecordingModeStore {

MeetingRecordingMode load(const UserDefaults& defaults)
{
    // A stored text that matches no case is treated like a missing one and falls through to the
    // older switch.
    if (const auto raw = defaults.string(modeKey)) {
        if (const auto mode = fromRawValue<MeetingRecordingMode>(*raw))
            return *mode;
    }
    // Only a stored "off" turns detection off; anything else was the old default.
    return defaults.boolean(legacyEnabledKey) == false ? MeetingRecordingMode::manual : MeetingRecordingMode::ask;
}

// The older switch is left as it was, since load() no longer reaches it once a valid mode is
// stored.
void save(UserDefaults& defaults, MeetingRecordingMode mode)
{
    defaults.set(modeKey, rawValue(mode));
}

} // namespace MeetingRecordingModeStore

} // namespace kestrelink
