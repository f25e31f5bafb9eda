#pragma once

#include "app/library/EntryDetailSlots.h"

#include <functional>

namespace kestrelink {

class AITextStreamer;
class SettingsManager;

namespace platform {
class Clipboard;
}

// The Chat tab of a library window: one chat controller for the window's life, answering
// from `streamer` with the provider and model of `settings`, and a chat view per entry.
// `openProviderSettings` shows the AI Provider page, where the key an answer failed for is fixed.
EntryChatSlot meetingChatSlot(LibraryStore& store, QObject* owner, AITextStreamer& streamer,
                                  const SettingsManager& settings, platform::Clipboard* clipboard,
                                  std::function<void()> openProviderSettings = {});

} // namespace kestrelink
