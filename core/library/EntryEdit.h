#pragma once

#include "core/library/LibraryEntry.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <utility>

namespace kestrelink {

// A change of some members of one entry: what a flow sets (a title, notes, a transcript with
// its plan, a status, a chat message), not the whole entry. The library store lays it on the
// entry as it stands, and lays it again, in order with the others not written yet, on the
// entry as the index holds it should another program change library.json first: members the
// change does not set stay the other program's. `apply` runs on the main thread, once for
// each laying, and must give the same result each time for the same entry.
struct EntryEdit {
    // What the change sets ("title", "chat message <id>"). Edits that name the same members set
    // them whole, so a later one replaces an earlier one right before it (each keystroke of
    // typed notes is an edit); none: an edit that is never replaced.
    QString what;
    std::function<void(LibraryEntry&)> apply;
    bool replacesSame = false;

    EntryEdit() = default;
    EntryEdit(QString what, std::function<void(LibraryEntry&)> apply, bool replacesSame = false)
        : what(std::move(what)), apply(std::move(apply)), replacesSame(replacesSame)
    {
    }

    static EntryEdit title(const QString& title)
    {
        return {QStringLiteral("title"), [title](LibraryEntry& entry) { entry.title = title; }, true};
    }
    static EntryEdit notes(const QString& notes)
    {
        return {QStringLiteral("notes"), [notes](LibraryEntry& entry) { entry.notes = notes; }, true};
    }
    static EntryEdit personalNotes(const QString& notes)
    {
        return {QStringLiteral("personal notes"), [notes](LibraryEntry& entry) { entry.personalNotes = notes; }, true};
    }
    static EntryEdit proposedNotes(const std::optional<QString>& notes)
    {
        return {QStringLiteral("proposed notes"), [notes](LibraryEntry& entry) { entry.proposedNotes = notes; }, true};
    }
    static EntryEdit status(LibraryEntry::Status status, const std::optional<QString>& error)
    {
        return {QStringLiteral("status"), [status, error](LibraryEntry& entry) {
                    entry.status = status;
                    entry.error = error;
                }, true};
    }
    // The message with the same id replaced, or added at the end of the chat.
    static EntryEdit chatMessage(const MeetingChatMessage& message)
    {
        return {QStringLiteral("chat message ") + message.id.toString(QUuid::WithoutBraces), [message](LibraryEntry& entry) {
                    QList<MeetingChatMessage> messages = entry.chatMessages.value_or(QList<MeetingChatMessage>());
                    const auto same = std::find_if(messages.begin(), messages.end(),
                                                   [&](const MeetingChatMessage& kept) { return kept.id == message.id; });
                    if (same != messages.end())
                        *same = message;
                    else
                        messages.append(message);
                    entry.chatMessages = std::move(messages);
                }, true};
    }
    static EntryEdit removeChatMessage(const QUuid& messageID)
    {
        return {QStringLiteral("chat message removed"), [messageID](LibraryEntry& entry) {
                    if (entry.chatMessages)
                        entry.chatMessages->removeIf([&](const MeetingChatMessage& kept) { return kept.id == messageID; });
                }};
    }
    // The whole entry, every member but its id: what replacing an entry means.
    static EntryEdit whole(const LibraryEntry& replacement)
    {
        return {QStringLiteral("whole entry"), [replacement](LibraryEntry& entry) {
                    const QUuid id = entry.id;
                    entry = replacement;
                    entry.id = id;
                }, true};
    }
};

} // namespace kestrelink
