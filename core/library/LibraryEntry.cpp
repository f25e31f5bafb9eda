/*
 * Converts entries to and from JSON, one object at a time or as the whole index text. fromJson and
 * toJson walk the same members in the same order through a reader and a writer that carry the
 * failure, so the outcome is tested once after the last member. Failures come back as text in
 * std::expected, never as a half-filled entry. listFromJson leaves the parsing to LibraryIndex,
 * while listToJson calls toJson for each entry. The key names stand in fromJson, toJson,
 * unknownKeys and the entryNames table of LibraryIndex.cpp, so a new member has to be added to all
 * four.
 */
#include "core/library/LibraryEntry.h"

#include "core/common/JsonObjectReader.h"
#include "core/common/JsonObjectWriter.h"
#include "core/common/JsonText.h"
#include "core/library/LibraryIndex.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrelink {

// These words are what the index stores, so changing one makes entries already written with it
// fail to load. The table `kinds` in LibraryIndex.cpp repeats them and has to stay equal. The
// empty text after the switch is reached only by a value outside the enumerators.
QString LibraryEntry::kindText(Kind kind)
{
    switch (kind) {
    case Kind::meeting: return QStringLiteral("meeting");
    case Kind::dictation: return QStringLiteral("dictation");
    case Kind::rewrite: return QStringLiteral("rewrite");
    }
    return {};
}

// Compares with the output of kindText, so the two directions cannot drift apart. The match is
// exact and case-sensitive: "meeting" is found, "Meeting" gives no value. A new enumerator must
// join the list in the loop, or its text could be written but not read back.
std::optional<LibraryEntry::Kind> LibraryEntry::kindFromText(QStringView text)
{
    for (Kind kind : {Kind::meeting, Kind::dictation, Kind::rewrite}) {
        if (text == kindText(kind))
            return kind;
    }
    return std::nullopt;
}

// Stored words like those of kindText, repeated in the table `statuses` of LibraryIndex.cpp.
QString LibraryEntry::statusText(Status status)
{
    switch (status) {
    case Status::recording: return QStringLiteral("recording");
    case Status::saved: return QStringLiteral("saved");
    case Status::transcribing: return QStringLiteral("transcribing");
    case Status::ready: return QStringLiteral("ready");
    case Status::failed: return QStringLiteral("failed");
    }
    return {};
}

// Works like kindFromText: every status has to be in the list, or entries saved with it are
// refused on reading.
std::optional<LibraryEntry::Status> LibraryEntry::statusFromText(QStringView text)
{
    for (Status status : {Status::recording, Status::saved, Status::transcribing, Status::ready,
                          Status::failed}) {
        if (text == statusText(status))
            return status;
    }
    return std::nullopt;
}

// Failures are looked for in a fixed order: members, kind, status, plan, chat. The fast reader in
// LibraryIndex.cpp follows the same order, so that an entry with two faults is reported alike by
// both; moving a check here means moving it there.
std::expected<LibraryEntry, QString> LibraryEntry::fromJson(const QJsonObject& object,
                                                            const QString& what)
{
    JsonObjectReader reader(object, what);
    LibraryEntry entry;
    entry.id = reader.uuid(QLatin1StringView("id"));
    // Kind and status stay plain text until all members are read, because a missing or mistyped
    // member is reported before an unknown word.
    const QString kind = reader.string(QLatin1StringView("kind"));
    entry.title = reader.string(QLatin1StringView("title"));
    entry.date = reader.number(QLatin1StringView("date"));
    entry.duration = reader.number(QLatin1StringView("duration"));
    entry.transcript = reader.string(QLatin1StringView("transcript"));
    entry.notes = reader.string(QLatin1StringView("notes"));
    const QString status = reader.string(QLatin1StringView("status"));
    entry.error = reader.optionalString(QLatin1StringView("error"));
    entry.audioFiles = reader.stringList(QLatin1StringView("audioFiles"));
    entry.completedChunks = reader.integer(QLatin1StringView("completedChunks"));
    entry.transcriptionModel = reader.optionalString(QLatin1StringView("transcriptionModel"));
    // Held as raw JSON for now: its contents are parsed only once the entry's own members are in
    // order. The chat array below waits in the same way.
    const auto plan = reader.optionalObject(QLatin1StringView("transcriptionPlan"));
    entry.meetingContext = reader.optionalString(QLatin1StringView("meetingContext"));
    entry.sourceApp = reader.optionalString(QLatin1StringView("sourceApp"));
    const auto chat = reader.optionalArray(QLatin1StringView("chatMessages"));
    entry.personalNotes = reader.optionalString(QLatin1StringView("personalNotes"));
    entry.proposedNotes = reader.optionalString(QLatin1StringView("proposedNotes"));
    entry.previousNotes = reader.optionalString(QLatin1StringView("previousNotes"));
    entry.noteTemplate = reader.optionalString(QLatin1StringView("noteTemplate"));
    entry.generatedTitle = reader.optionalString(QLatin1StringView("generatedTitle"));
    // The reads above are not checked one by one; this test has to come before any of their values
    // is interpreted.
    if (!reader.ok())
        return std::unexpected(reader.error());

    const auto parsedKind = kindFromText(kind);
    if (!parsedKind)
        return std::unexpected(what + QStringLiteral(": unknown kind \"%1\".").arg(kind));
    entry.kind = *parsedKind;
    const auto parsedStatus = statusFromText(status);
    if (!parsedStatus)
        return std::unexpected(what + QStringLiteral(": unknown status \"%1\".").arg(status));
    entry.status = *parsedStatus;

    if (plan) {
        // The plan's parser is not given `what`, so its message gets the prefix here. Chat
        // messages receive the full name instead and their errors are passed on unchanged.
        auto parsedPlan = MeetingTranscriptionPlan::fromJson(*plan);
        if (!parsedPlan)
            return std::unexpected(what + QStringLiteral(": ") + parsedPlan.error());
        entry.transcriptionPlan = std::move(*parsedPlan);
    }
    // A missing array leaves chatMessages without a value, while an empty array gives an empty
    // list. toJson keeps the two apart, and so does the comparison of entries.
    if (chat) {
        QList<MeetingChatMessage> messages;
        messages.reserve(chat->size());
        for (qsizetype i = 0; i < chat->size(); ++i) {
            // Messages are counted from 1 in failure texts: with the default `what`, index 0
            // becomes "entry, chat message 1".
            const QString messageWhat = what + QStringLiteral(", chat message %1").arg(i + 1);
            if (!chat->at(i).isObject())
                return std::unexpected(messageWhat + QStringLiteral(": not an object."));
            auto message = MeetingChatMessage::fromJson(chat->at(i).toObject(), messageWhat);
            if (!message)
                return std::unexpected(message.error());
            messages.append(std::move(*message));
        }
        entry.chatMessages = std::move(messages);
    }
    return entry;
}

// Writes just the members of the struct. Keys that unknownKeys found in the stored object are not
// part of the result, so a caller that wants to keep them has to add them itself.
std::expected<QJsonObject, QString> LibraryEntry::toJson() const
{
    // The entry is named by its id in failure texts, as upper-case digits without braces.
    JsonObjectWriter writer(QStringLiteral("entry %1").arg(id.toString(QUuid::WithoutBraces).toUpper()));
    writer.uuid(QLatin1StringView("id"), id);
    writer.string(QLatin1StringView("kind"), kindText(kind));
    writer.string(QLatin1StringView("title"), title);
    writer.number(QLatin1StringView("date"), date);
    writer.number(QLatin1StringView("duration"), duration);
    writer.string(QLatin1StringView("transcript"), transcript);
    writer.string(QLatin1StringView("notes"), notes);
    writer.string(QLatin1StringView("status"), statusText(status));
    writer.optionalString(QLatin1StringView("error"), error);
    writer.value(QLatin1StringView("audioFiles"), QJsonArray::fromStringList(audioFiles));
    writer.integer(QLatin1StringView("completedChunks"), completedChunks);
    writer.optionalString(QLatin1StringView("transcriptionModel"), transcriptionModel);
    // An absent plan writes no member at all. A plan that fails is noted in the writer and the
    // remaining members are still written; the check at the end turns the note into the result.
    if (transcriptionPlan) {
        const auto plan = transcriptionPlan->toJson();
        if (!plan)
            writer.fail(plan.error());
        else
            writer.value(QLatin1StringView("transcriptionPlan"), *plan);
    }
    writer.optionalString(QLatin1StringView("meetingContext"), meetingContext);
    writer.optionalString(QLatin1StringView("sourceApp"), sourceApp);
    if (chatMessages) {
        QJsonArray messages;
        for (qsizetype i = 0; i < chatMessages->size(); ++i) {
            const auto message = chatMessages->at(i).toJson(QStringLiteral("chat message %1").arg(i + 1));
            if (!message) {
                writer.fail(message.error());
                // The first failing message ends the loop. The shortened array is still handed to
                // the writer, but the failure noted just before keeps the object from being
                // returned.
                break;
            }
            messages.append(*message);
        }
        writer.value(QLatin1StringView("chatMessages"), messages);
    }
    writer.optionalString(QLatin1StringView("personalNotes"), personalNotes);
    writer.optionalString(QLatin1StringView("proposedNotes"), proposedNotes);
    writer.optionalString(QLatin1StringView("previousNotes"), previousNotes);
    writer.optionalString(QLatin1StringView("noteTemplate"), noteTemplate);
    writer.optionalString(QLatin1StringView("generatedTitle"), generatedTitle);
    if (!writer.ok())
        return std::unexpected(writer.error());
    return writer.object();
}

// Works by subtraction: the known names are removed from a copy and the rest is the answer, so
// {"id": …, "title": …, "x": 1} gives {"x": 1}. The caller's object stays as it was.
QJsonObject LibraryEntry::unknownKeys(const QJsonObject& object)
{
    // Has to list every key that fromJson reads. One left out here would be reported as unknown
    // although the entry already holds its value.
    static const QLatin1StringView known[] = {
        QLatin1StringView("id"), QLatin1StringView("kind"), QLatin1StringView("title"),
        QLatin1StringView("date"), QLatin1StringView("duration"), QLatin1StringView("transcript"),
        QLatin1StringView("notes"), QLatin1StringView("status"), QLatin1StringView("error"),
        QLatin1StringView("audioFiles"), QLatin1StringView("completedChunks"),
        QLatin1StringView("transcriptionModel"), QLatin1StringView("transcriptionPlan"),
        QLatin1StringView("meetingContext"), QLatin1StringView("sourceApp"),
        QLatin1StringView("chatMessages"), QLatin1StringView("personalNotes"),
        QLatin1StringView("proposedNotes"), QLatin1StringView("previousNotes"),
        QLatin1StringView("noteTemplate"), QLatin1StringView("generatedTitle"),
    };
    QJsonObject unknown = object;
    for (const QLatin1StringView key : known)
        unknown.remove(key);
    return unknown;
}

// On failure `unknownKeys` is left untouched. On success it has one object per entry, empty where
// nothing was unknown, so both lists can be walked with the same index.
std::expected<QList<LibraryEntry>, QString> LibraryEntry::listFromJson(const QByteArray& data,
                                                                       QList<QJsonObject>* unknownKeys)
{
    auto index = LibraryIndex::fromJson(data);
    if (!index)
        return std::unexpected(index.error());
    if (unknownKeys)
        *unknownKeys = std::move(index->unknownKeys);
    return std::move(index->entries);
}

// All or nothing: the first entry that cannot be written ends the call with its error, and no text
// for the others is returned. An empty list gives an empty array.
std::expected<QByteArray, QString> LibraryEntry::listToJson(const QList<LibraryEntry>& entries)
{
    QJsonArray array;
    for (const LibraryEntry& entry : entries) {
        const auto object = entry.toJson();
        if (!object)
            return std::unexpected(object.error());
        array.append(*object);
    }
    return compactJsonText(QJsonDocument(array));
}

} // namespace kestrelink
