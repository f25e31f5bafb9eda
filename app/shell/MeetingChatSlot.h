#pragma once

#include "app/library/EntryDetailSlots.h"

namespace kestrelink {

class AITextStreamer;
class SettingsManager;

namespace platform {
class Clipboard;
}

// The Chat tab of a library window: one chat controller for the window's life, answering
// from `streamer` with the provider and model of `settings`, and a chat view per entry.
EntryChatSlot meetingChatSlot(LibraryStore& store, QObject* owner, AITextStreamer& streamer,
                                  const SettingsManager& settings, platform::Clipboard* clipboard);

} // namespace kestrelink
