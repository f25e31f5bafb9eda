#pragma once

#include "app/library/EntryDetailSlots.h"

#include <functional>

namespace kestrelink {

class SettingsManager;
class UserDefaults;

// The Notes tab of an entry's detail: the meeting notes workspace over the library store, and
// the notes as "Copy text" copies them. None for `defaults` and `settings` is the
// application's own. `openProviderSettings` shows the AI Provider page, where the key that
// automatic notes wait for is added.
EntryNotesSlot meetingNotesSlot(UserDefaults* defaults = nullptr, SettingsManager* settings = nullptr,
                                std::function<void()> openProviderSettings = {});

} // namespace kestrelink
