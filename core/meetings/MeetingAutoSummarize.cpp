/*
 * Stores and reads one Boolean under key(), so what setEnabled writes is what isEnabled looks up.
 */
#include "core/meetings/MeetingAutoSummarize.h"

#include "core/settings/UserDefaults.h"

namespace kestrelink::MeetingAutoSummarize {

bool isEnabled(const UserDefaults& defaults)
{
    return defaults.boolean(key()).value_or(true);
}

void setEnabled(UserDefaults& defaults, bool enabled)
{
    defaults.set(key(), enabled);
}

} // namespace kestrelink::MeetingAutoSummarize
