/*
 * Connects an entry's detail to the meeting chat through two callbacks, one that builds a chat
 * view and one that sends a question without a view. Both use the same controller, created once
 * per call of the function, while each view gets a view model of its own for its entry.
 */
#include "app/shell/MeetingChatSlot.h"

#include "app/notes/MeetingChatView.h"
#include "core/notes/MeetingChatController.h"

namespace kestrelink {

EntryChatSlot meetingChatSlot(LibraryStore& store, QObject* owner, AITextStreamer& streamer,
                                  const SettingsManager& settings, platform::Clipboard* clipboard,
                                  std::function<void()> openProviderSettings)
{
    // The window owns the controller: going with it, it stops the answers still running.
    auto* controller = new MeetingChatController(store, &streamer, settings, owner);
    EntryChatSlot chat;
    // Captures the controller as a bare pointer, so neither callback may run after `owner` is
    // gone.
    chat.makeView = [controller, clipboard, openProviderSettings](const EntryChatContext& context) -> QWidget* {
        MeetingChatView::Context view;
        view.state = context.state;
        view.openMeeting = context.openMeeting;
        view.reviewNotes = context.reviewNotes;
        view.openProviderSettings = openProviderSettings;
        view.clipboard = clipboard;
        view.surface = context.surface;
        return new MeetingChatView(new MeetingChatViewModel(*controller, context.entryID), std::move(view));
    };
    chat.send = [controller](const QString& question, const QUuid& entryID) {
        return controller->send(question, entryID);
    };
    return chat;
}

} // namespace kestrelink
